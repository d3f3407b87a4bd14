# Loads, runs and deletes under a memory checker: every round-trip case,
# compiled, is sourced in a fresh interpreter that is then deleted; a
# compiled file cut at every line is refused by the reader; copies whose
# stack depth is too small are refused by the verifier after everything
# of them was built (the top level, and each procedure body in turn); and
# the whole image runs twice in one interpreter. So the paths that build
# everything and the paths that give up part way must both free what they
# made.
#
#   valgrind ... tclsh leaks.tcl ROUNDS FILE.zvb...
#
# The cases are compiled beforehand, outside the checker (memcheck.tcl):
# output read from a child process comes in pieces of sizes that depend
# on timing, which would make what this process allocates differ from run
# to run. Everything is done ROUNDS times; a line after each round tells
# how far it got.

set compiled [lassign $argv rounds]

package require mervane 1.4

proc imageOf {zvb} {
    set chan [open $zvb rb]
    set text [read $chan]
    close $chan
    set start [expr {[string first "mervane::bceval \{" $text] + 17}]
    return [string range $text $start [string last "\n\}" $text]]
}

# Each case in an interpreter of its own; its output is not of interest.
proc runCases {compiled} {
    foreach zvb $compiled {
	interp create runner
	runner eval {proc puts args {}}
	catch {runner eval [list source $zvb]}
	interp delete runner
    }
}

proc refuseTruncated {lines} {
    set refused 0
    for {set n 1} {$n < [llength $lines]} {incr n} {
	if {[catch {mervane::bceval [join [lrange $lines 0 $n-1] \n]\n}]} {
	    incr refused
	}
    }
    return $refused
}

# The header at line index i with a stack depth of 0.
proc withoutStack {lines i} {
    lset lines $i [lreplace [lindex $lines $i] 8 8 0]
    return [join $lines \n]\n
}

proc refuseUnverifiable {lines} {
    set refused 0
    # Line 2 is the top-level header; a body's header follows its "p".
    set headers [list 2]
    foreach i [lsearch -all -exact $lines p] { lappend headers [expr {$i + 1}] }
    foreach i $headers {
	if {[catch {mervane::bceval [withoutStack $lines $i]} message options]
		&& [lrange [dict get $options -errorcode] 0 1] eq {MERVANE VERIFY}} {
	    incr refused
	}
    }
    return "$refused of [llength $headers]"
}

proc runTwice {image} {
    interp create runner
    runner eval {proc puts args {}; package require mervane}
    runner eval [list mervane::bceval $image]
    runner eval [list mervane::bceval $image]
    interp delete runner
}

proc round {compiled} {
    runCases $compiled
    set image [imageOf [lindex $compiled 0]]
    set lines [split [string trimright $image \n] \n]
    set truncated [refuseTruncated $lines]
    set unverifiable [refuseUnverifiable $lines]
    runTwice $image
    return "ran [llength $compiled] files, refused $truncated of\
	    [expr {[llength $lines] - 1}] truncated images and $unverifiable\
	    without stack"
}

for {set i 1} {$i <= $rounds} {incr i} {
    puts "round $i of $rounds: [round $compiled]"
    flush stdout
}
