# Loading tcllib packages from a tree of source or compiled module files:
# each measurement in a fresh tclsh, the trees interleaved, the median
# printed per tree. What is timed is `package require` of the packages and
# a first use of each (what an application pays before its own work).
#
#   tclsh bench/tcllib_load.tcl ?-runs N? NAME=TREE=BUILD ...
#
# Each NAME=TREE=BUILD names a variant: a copy of tcllib (its modules/
# directory goes first on auto_path) and the build tree whose loader it
# uses (TCLLIBPATH). The corpus run makes such trees (BUILD/corpus/
# tcllib-source and tcllib-bytecode).

set runs 11
if {[lindex $argv 0] eq "-runs"} {
    set runs [lindex $argv 1]
    set argv [lrange $argv 2 end]
}

set workload {
    set t0 [clock microseconds]
    set auto_path [linsert $auto_path 0 [lindex $argv 0]]
    foreach package {tepam struct::tree struct::graph fileutil mime ncgi
	    math::statistics textutil htmlparse des json csv uri} {
	package require $package
    }
    json::json2dict {{"a": [1, 2.5, {"b": null}]}}
    struct::tree t
    t insert root end n1
    struct::graph g
    g node insert a b
    math::statistics::mean {1 2 3 4}
    textutil::adjust "some text to adjust" -length 8
    csv::split {a,"b,c",d}
    uri::split http://example.com/a?b=c
    ncgi::encode "a b&c"
    fileutil::stripPath /a/b /a/b/c
    tepam::procedure bench_p {-args {{-x -default 1}}} { return $x }
    bench_p -x 2
    puts [expr {[clock microseconds] - $t0}]
}

proc median {values} {
    set sorted [lsort -integer $values]
    return [lindex $sorted [expr {[llength $sorted] / 2}]]
}

set variants {}
foreach spec $argv {
    lassign [split $spec =] name tree build
    lappend variants $name [file normalize $tree] [file normalize $build]
}
set script [file join [pwd] tcllib_load_workload.tcl]
set chan [open $script w]
puts $chan $workload
close $chan

array set times {}
for {set i 0} {$i < $runs} {incr i} {
    foreach {name tree build} $variants {
	set env(TCLLIBPATH) [list $build]
	lappend times($name) [exec [info nameofexecutable] $script [file join $tree modules]]
    }
}
file delete $script
foreach {name tree build} $variants {
    puts [format "%-20s median %7.1f ms over %d runs" $name \
	    [expr {[median $times($name)] / 1000.0}] $runs]
}
