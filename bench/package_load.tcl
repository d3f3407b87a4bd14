# What a process pays to load the packages, for one or more builds side by
# side: each measurement a fresh tclsh, the builds and variants interleaved.
# Prints the median and the fastest time of each, and the peak resident
# memory (VmHWM) of the processes that load the loader.
#
#   tclsh bench/package_load.tcl ?-builds {DIR ...}? ?-runs N?
#
# -builds  build trees holding dremlin1.4/ and mervane1.4/ (default: build)
# -runs    processes per variant and build (default 41)
#
# Variants: "load mervane" and "load compiler" (Tcl's load of the module
# file, the dynamic linking and the package's init function), and "package
# require mervane" with the build on TCLLIBPATH (the same, after Tcl's scan
# of auto_path for package indexes, which the first bytecode file of a
# process pays). "nothing" times an empty script: the clock's own cost.

set here [file dirname [file normalize [info script]]]
source [file join $here common.tcl]
array set opt [list build {} builds build runs 41]
parseOptions opt $argv
set builds [lmap dir $opt(builds) {file normalize $dir}]

set runner [file join [pwd] [file tail [info script]].runner-[pid].tcl]
writeFile $runner {
    set start [clock microseconds]
    eval [lindex $argv 0]
    set elapsed [expr {[clock microseconds] - $start}]
    set chan [open /proc/self/status]
    regexp {VmHWM:\s+(\d+)} [read $chan] -> peak
    close $chan
    puts "$elapsed $peak"
}

proc variants {build} {
    list \
	nothing {} \
	{load mervane} [list load [file join $build mervane1.4 libmervane.so] Mervane] \
	{load compiler} [list load [file join $build dremlin1.4 libdremlin.so] Dremlin] \
	{package require mervane} {package require mervane}
}

foreach build $builds {
    foreach {name script} [variants $build] {
	set times($build,$name) {}
	set peaks($build,$name) {}
    }
}
try {
    for {set run 0} {$run < $opt(runs)} {incr run} {
	foreach build $builds {
	    set ::env(TCLLIBPATH) [list $build]
	    foreach {name script} [variants $build] {
		lassign [exec [info nameofexecutable] $runner $script] us kb
		lappend times($build,$name) $us
		lappend peaks($build,$name) $kb
	    }
	}
    }
} finally {
    file delete $runner
}
puts [format "%-26s %10s %10s %10s  %s" variant "median µs" "min µs" "peak kB" build]
foreach build $builds {
    foreach {name script} [variants $build] {
	puts [format "%-26s %10d %10d %10d  %s" $name \
		[expr {int([median $times($build,$name)])}] \
		[tcl::mathfunc::min {*}$times($build,$name)] \
		[expr {int([median $peaks($build,$name)])}] $build]
    }
}
