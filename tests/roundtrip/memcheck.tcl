# Runs leaks.tcl under valgrind's memcheck twice, with 3 and with 6
# rounds of loading, running and deleting, and fails on any memcheck error
# (invalid reads or writes, uninitialised values, definite leaks) or when
# the memory still in use at exit grows with the number of rounds.
#
#   tclsh memcheck.tcl VALGRIND WORKDIR
#
# Why growth and not "possibly lost": Tcl's threaded allocator carves
# objects and small blocks out of 16 KB chunks that it keeps in per-thread
# caches for the life of the process. Memcheck sees those chunks as
# "possibly lost" or "still reachable" whatever the program does, and
# cannot see a single object that was never freed inside them. What it can
# see is that a round that leaks needs more chunks than the one before:
# the first rounds fill the caches, later rounds must not add to them.
# Filling them can take more than two rounds (the files' own objects and
# the loader's compiled values fall differently into the chunks, with the
# work folder's name), so the comparison starts at the third.

lassign $argv valgrind work
set here [file dirname [file normalize [info script]]]
file mkdir $work
set tclsh [info nameofexecutable]

proc inUseAtExit {rounds} {
    global valgrind here work tclsh
    set log [file join $work memcheck-$rounds.log]
    set status 0
    if {[catch {exec $valgrind --error-exitcode=99 --leak-check=full \
	    --errors-for-leak-kinds=definite --show-leak-kinds=definite \
	    --log-file=$log $tclsh [file join $here leaks.tcl] $work $rounds} \
	    output options]} {
	set status [lindex [dict get $options -errorcode] 2]
    }
    set chan [open $log]
    set text [read $chan]
    close $chan
    if {$status != 0} {
	puts "memcheck reported errors (exit status $status) with $rounds rounds:\n$text"
	exit 1
    }
    if {![regexp {in use at exit: ([0-9,]+) bytes} $text -> bytes]} {
	puts "no heap summary in $log"
	exit 1
    }
    puts "$rounds rounds: $output; $bytes bytes in use at exit"
    return [string map {, {}} $bytes]
}

set three [inUseAtExit 3]
set six [inUseAtExit 6]
if {$six > $three} {
    puts "memory in use at exit grew by [expr {$six - $three}] bytes over three more rounds"
    exit 1
}
puts "no memcheck errors and no growth"
