# Runs leaks.tcl under valgrind's memcheck three times, with 2, 4 and 8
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
# the first round fills the caches, later rounds must not add to them.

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

# A leak grows the memory at every doubling of the rounds. One chunk more
# at a single step is not one: where the chunks' boundaries fall depends
# on the lengths of the names the run handles (the work directory's path
# among them), so one more round may just cross a boundary once.
set chunk 16384
set two [inUseAtExit 2]
set four [inUseAtExit 4]
set eight [inUseAtExit 8]
if {($four > $two && $eight > $four) || $eight - $two > $chunk} {
    puts "memory in use at exit grew from $two bytes (2 rounds) to $four (4) and $eight (8)"
    exit 1
}
puts "no memcheck errors and no growth beyond one chunk"
