# tkcon's start, from source and compiled: wish sources tkcon.tcl (or its
# bytecode file) under Xvfb, and the time from before the source to the
# first idle after it (tkcon built its windows and waits for input) is
# printed. Fresh wish processes, the variants interleaved; the fastest and
# the median of each, and the ratios against source. The third variant
# requires the loader before the clock starts: what is left once the
# process has found mervane (`package require` of a package not yet known
# makes Tcl read the package index of every folder of auto_path, which a
# source tkcon, requiring nothing, never pays).
#
#   tclsh bench/tkcon_start.tcl ?-build DIR? ?-tkcon FILE? ?-runs N? ?-display :N?
#                               ?-work DIR?
#
# -build    build tree holding bin/dremlin and mervane1.4/ (default: build)
# -tkcon    tkcon.tcl to start (default: Debian's, package tkcon)
# -runs     processes per variant (default 11)
# -display  the X display Xvfb serves (default :77)
# -work     where the compiled tkcon and the runner go (default: BUILD/tkcon-start)
#
# Needs wish, Xvfb and tkcon (apt-get install -y xvfb tkcon). A benchmark
# only: never part of the test suite.

set here [file dirname [file normalize [info script]]]
source [file join $here common.tcl]
array set opt [list build build tkcon /usr/share/tcltk/tkcon2.7.10/tkcon.tcl runs 11 \
	display :77 work {}]
parseOptions opt $argv
if {$opt(work) eq ""} {
    set opt(work) [file join $opt(build) tkcon-start]
}
set work [file normalize $opt(work)]
file mkdir $work

set source [file join $work tkcon.tcl]
file copy -force $opt(tkcon) $source
set compiled [file join $work tkcon.zvb]
exec [file join $opt(build) bin dremlin] -q -o $compiled $source

# The runner: wish runner.tcl FILE PRELOAD.
set runner [file join $work runner.tcl]
writeFile $runner [string map [list @BUILD@ [list $opt(build)]] {
    set auto_path [linsert $auto_path 0 @BUILD@]
    lassign $argv file preload
    set argv {}
    set argc 0
    if {$preload} {
	package require mervane
    }
    set t0 [clock microseconds]
    if {[catch {uplevel #0 [list source $file]} message]} {
	puts stderr "tkcon failed: $message"
	exit 1
    }
    after idle {puts [expr {[clock microseconds] - $::t0}]; exit}
}]

set xvfb [exec Xvfb $opt(display) -screen 0 1024x768x24 >/dev/null 2>@1 &]
after 1000
set variants [list source [list $source 0] compiled [list $compiled 0] \
	"compiled, loader loaded" [list $compiled 1]]
try {
    for {set run 0} {$run < $opt(runs)} {incr run} {
	foreach {name args} $variants {
	    dict lappend times $name [exec env DISPLAY=$opt(display) wish $runner {*}$args]
	}
    }
} finally {
    exec kill $xvfb
}
set sourceMedian [median [dict get $times source]]
puts "variant\tfastest ms\tmedian ms\tmedian / source"
dict for {name values} $times {
    set fastest [lindex [lsort -integer $values] 0]
    set middle [median $values]
    puts [format "%s\t%.1f\t%.1f\t%.2f" $name [expr {$fastest / 1000.0}] \
	    [expr {$middle / 1000.0}] [expr {double($middle) / $sourceMedian}]]
}
