# Start-up of the same bytecode file under two builds of the loader, side
# by side: the file of N procedures that bench/startup.tcl writes and
# compiles (with -build), loaded and every procedure called once in a
# fresh tclsh, as startup.tcl's "compiled+calls" variant does, under the
# loader of -build and of -other in turn, with the source + first calls
# as the base of the ratios. Each variant also runs with the loader
# required before the clock starts. Prints the median time, the ratio to
# source + first calls and the median peak resident memory (VmHWM).
#
#   tclsh bench/startup_builds.tcl -other DIR ?-build DIR? ?-procs N? ?-runs N? ?-work DIR?
#
# -other  the build tree to compare with (for example one of main before
#         a change: git archive COMMIT | tar -x -C SRC, then cmake)
# Runs one round of startup.tcl first, to write the files in the work
# folder (default BUILD/startup-work).

set here [file dirname [file normalize [info script]]]
source [file join $here common.tcl]
array set opt [list build [file join [file dirname $here] build] other {} \
	procs 3000 runs 21 work {}]
parseOptions opt $argv
if {$opt(other) eq ""} {
    puts stderr "usage: tclsh bench/startup_builds.tcl -other DIR ?-build DIR?\
	    ?-procs N? ?-runs N? ?-work DIR?"
    exit 2
}
set opt(other) [file normalize $opt(other)]
if {$opt(work) eq ""} {
    set opt(work) [file join $opt(build) startup-work]
}
set tclsh [info nameofexecutable]
exec $tclsh [file join $here startup.tcl] -build $opt(build) -procs $opt(procs) \
	-runs 1 -work $opt(work)
set source [file join $opt(work) big$opt(procs).tcl]
set compiled [file rootname $source].zvb
set runner [file join $opt(work) runner.tcl]

set variants [list \
    source+calls [list $opt(build) calls $source] \
    "compiled+calls, -other" [list $opt(other) calls $compiled] \
    "compiled+calls, -build" [list $opt(build) calls $compiled] \
    "loader loaded, -other" [list $opt(other) loaded $compiled] \
    "loader loaded, -build" [list $opt(build) loaded $compiled]]
foreach {name spec} $variants {
    set times($name) {}
    set peaks($name) {}
}
for {set run 0} {$run < $opt(runs)} {incr run} {
    foreach {name spec} $variants {
	lassign $spec build variant file
	set ::env(TCLLIBPATH) [list $build]
	lassign [exec $tclsh $runner $variant $file $opt(procs)] us kb
	lappend times($name) $us
	lappend peaks($name) $kb
    }
}
printStartupTable $variants times peaks
