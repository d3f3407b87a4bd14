# Runs leaks.tcl under valgrind's memcheck, two rounds, and fails on any
# memcheck error: invalid reads or writes, uses of uninitialised values,
# and definite leaks.
#
#   tclsh memcheck.tcl VALGRIND WORKDIR
#
# The second round does everything again with Tcl's caches filled by the
# first. An earlier version also compared the memory in use at exit after
# more and fewer rounds: Tcl's threaded allocator keeps objects and small
# blocks in 16 KB chunks that memcheck sees only whole, and how many of
# them a run holds depends on how the objects fall into them, so that
# comparison failed now and then without a leak. What memcheck reports
# here does not depend on chance: the cases are compiled first, by tclsh
# outside the checker, and the checked process starts no other (output
# read from a child comes in pieces whose sizes depend on timing), so it
# makes the same allocations on every run. Blocks inside Tcl's chunks are
# checked in the sanitizer build, where every test runs under
# LeakSanitizer. The lines that leaks.tcl prints after each round are
# passed on as they come (ctest -V shows them).

lassign $argv valgrind work
set here [file dirname [file normalize [info script]]]
set tclsh [info nameofexecutable]
set rounds 2
file mkdir $work

proc compileCases {} {
    global here work tclsh
    set compiled {}
    foreach case [lsort [glob [file join $here cases *.tcl]]] {
	set zvb [file join $work leak_[file rootname [file tail $case]].zvb]
	exec $tclsh [file join $here compile_case.tcl] $case $zvb
	lappend compiled $zvb
    }
    return $compiled
}

# Runs the checked tclsh, printing its lines as they come; the result is
# its exit status.
proc runChecked {log compiled} {
    global valgrind here tclsh rounds
    set command [list $valgrind --error-exitcode=99 \
	--leak-check=full --errors-for-leak-kinds=definite --show-leak-kinds=definite \
	--log-file=$log $tclsh [file join $here leaks.tcl] $rounds {*}$compiled]
    set chan [open |[concat $command [list 2>@1]] r]
    while {[gets $chan line] >= 0} {
	puts $line
	flush stdout
    }
    try {
	close $chan
    } trap CHILDSTATUS {- options} {
	return [lindex [dict get $options -errorcode] 2]
    }
    return 0
}

set compiled [compileCases]
puts "compiled [llength $compiled] cases; $rounds rounds under memcheck follow"
flush stdout
set log [file join $work memcheck.log]
set status [runChecked $log $compiled]
set chan [open $log]
set text [read $chan]
close $chan
if {$status != 0} {
    puts "memcheck reported errors (exit status $status):\n$text"
    exit 1
}
if {![regexp {ERROR SUMMARY: 0 errors} $text]} {
    puts "no error summary of memcheck in $log"
    exit 1
}
puts "no memcheck errors and no definite leaks"
