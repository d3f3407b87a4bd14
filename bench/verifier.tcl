# The verifier's share of starting a compiled file, under callgrind
# (instruction counts are exact where times are not): the file of N
# procedures that bench/startup.tcl writes, sourced and every procedure
# called once in a fresh tclsh, as its "compiled+calls" variant does.
# Prints the instructions of the whole process and of the verifier
# (mervane::VerifyByteCode, inclusive), the verifier's share, the
# bytecode instructions it verified (those of the procedure bodies, and
# those with the top-level script's) and its instructions per bytecode
# instruction.
#
#   tclsh bench/verifier.tcl ?-build DIR? ?-procs N? ?-work DIR?
#
# Needs valgrind. Runs bench/startup.tcl once (one process per variant)
# to write and compile the file in the work folder (default
# BUILD/startup-work).

set here [file dirname [file normalize [info script]]]
source [file join $here common.tcl]
array set opt [list build [file join [file dirname $here] build] procs 3000 work {}]
parseOptions opt $argv
if {$opt(work) eq ""} {
    set opt(work) [file join $opt(build) startup-work]
}
set ::env(TCLLIBPATH) [list $opt(build)]
set tclsh [info nameofexecutable]

exec $tclsh [file join $here startup.tcl] -build $opt(build) -procs $opt(procs) \
	-runs 1 -work $opt(work)
set compiled [file join $opt(work) big$opt(procs).zvb]
set runner [file join $opt(work) runner.tcl]

# The bytecode instructions of the procedure bodies and of the top-level
# script, as Tcl's disassembler lists them for the source (it refuses
# precompiled bodies; the compiler writes Tcl's own code for each body,
# and a top level of the same commands, mervane::bcproc for proc).
set counter [file join $opt(work) count_instructions.tcl]
set chan [open $counter w]
puts $chan {
    lassign $argv file count
    proc count {listing} { regexp -all -line {^\s+\(\d+\) } $listing }
    set chan [open $file]
    set top [count [tcl::unsupported::disassemble script [read $chan]]]
    close $chan
    source $file
    set n 0
    for {set i 0} {$i < $count} {incr i} {
	incr n [count [tcl::unsupported::disassemble proc p$i]]
    }
    puts [list $n $top]
}
close $chan
lassign [exec $tclsh $counter [file rootname $compiled].tcl $opt(procs)] \
	bodyInstructions topInstructions

set out [file join $opt(work) callgrind.out]
exec valgrind --tool=callgrind --callgrind-out-file=$out $tclsh $runner calls \
	$compiled $opt(procs) 2>@1
set report [exec callgrind_annotate --inclusive=yes $out 2>/dev/null]
regexp -line {^\s*([\d,]+) .*PROGRAM TOTALS} $report -> total
regexp -line {^\s*([\d,]+) .*mervane::VerifyByteCode\(} $report -> verifier
set total [string map {, ""} $total]
set verifier [string map {, ""} $verifier]

puts [format "whole process            %12d instructions" $total]
puts [format "verifier                 %12d instructions (%.1f%%)" $verifier \
	[expr {100.0 * $verifier / $total}]]
puts [format "procedure body instructions %9d (the top-level script's are not counted)" \
	$bodyInstructions]
puts [format "verifier per body instruction %8.1f (an upper bound: the top-level\
	script's verification is in the numerator)" [expr {double($verifier) / $bodyInstructions}]]
puts [format "top-level script instructions %8d" $topInstructions]
puts [format "verifier per instruction    %10.1f (bodies and top level)" \
	[expr {double($verifier) / ($bodyInstructions + $topInstructions)}]]
