# Helpers shared by the tests of the command line program.
package require tcltest 2

set ::tool $::env(DREMLIN_TOOL)
set ::tclsh $::env(TCLSH)
set ::work [file normalize [file join [tcltest::temporaryDirectory] \
	dremlin-tool-[pid]-[file rootname [file tail [info script]]]]]
file delete -force $::work
file mkdir $::work

# Runs the program with args in directory dir; the result is the list of
# its exit status, its stdout and its stderr (both without the last line
# feed).
proc dremlinIn {dir args} {
    set errFile [file join $::work stderr.txt]
    set here [pwd]
    cd $dir
    try {
	set chan [open |[list $::tool {*}$args 2> $errFile] r]
	set out [read $chan]
	set status 0
	try {
	    close $chan
	} trap CHILDSTATUS {- opts} {
	    set status [lindex [dict get $opts -errorcode] 2]
	}
    } finally {
	cd $here
    }
    list $status [string trimright $out \n] [string trimright [readFile $errFile] \n]
}
proc dremlin {args} {
    dremlinIn $::work {*}$args
}

proc readFile {path} {
    set f [open $path rb]
    set data [read $f]
    close $f
    return $data
}

proc writeFile {path text} {
    file mkdir [file dirname $path]
    set f [open $path w]
    puts -nonewline $f $text
    close $f
}

# Writes a tree of files below root from a list of relative names and
# contents, after removing whatever root held.
proc makeTree {root files} {
    file delete -force $root
    file mkdir $root
    foreach {name text} $files {
	writeFile [file join $root $name] $text
    }
    return $root
}

# Every file below root, as sorted paths relative to root.
proc listTree {root} {
    set found {}
    set pending [list {}]
    while {[llength $pending]} {
	set pending [lassign $pending rel]
	foreach path [lsort [glob -nocomplain -directory [file join $root $rel] *]] {
	    set name [expr {$rel eq "" ? [file tail $path] : "$rel/[file tail $path]"}]
	    if {[file isdirectory $path]} {
		lappend pending $name
	    } else {
		lappend found $name
	    }
	}
    }
    lsort $found
}

# Runs a script file in a fresh tclsh (which finds the packages of this
# build through TCLLIBPATH) and returns its output and error text.
proc runTclsh {path} {
    set status [catch {exec $::tclsh $path 2>@1} out]
    list $status $out
}

proc cleanupWork {} {
    file delete -force $::work
}
