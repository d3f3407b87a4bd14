# Run time of compiled code against its source: each workload of
# bench/workloads (or those named) compiled, then timed as a whole
# `source` in fresh tclsh processes, source and bytecode interleaved, and
# the medians written as a markdown table with their ratio. Quicker than
# run.tcl, which measures compiling and loading as well. The files are of
# format 2, as compiled by default; with -lines 1 of format 3.
#
#   TCLLIBPATH=BUILD tclsh bench/runtime.tcl ?-runs N? ?-work DIR? ?-lines 0|1? ?WORKLOAD...?

package require compiler
set here [file dirname [file normalize [info script]]]
array set opt [list runs 9 work [file join [pwd] runtime-work] lines 0]
while {[string match -* [lindex $argv 0]]} {
    set argv [lassign $argv name value]
    set opt([string range $name 1 end]) $value
}
set names $argv
if {[llength $names] == 0} {
    foreach file [lsort [glob [file join $here workloads *.tcl]]] {
	lappend names [file rootname [file tail $file]]
    }
}
file mkdir $opt(work)

# Microseconds that one `source` of the file took, and its output.
proc timeOnce {file} {
    set errors [file join $::opt(work) stderr.txt]
    set output [exec [info nameofexecutable] [file join $::here time_script.tcl] \
	    $file 2> $errors]
    set chan [open $errors]
    regexp {elapsed-us (\d+)} [read $chan] -> elapsed
    close $chan
    list $output $elapsed
}

proc median {values} {
    set sorted [lsort -integer $values]
    lindex $sorted [expr {[llength $sorted] / 2}]
}

puts "| workload | source ms | compiled ms | compiled / source | same output |"
puts "|---|---|---|---|---|"
foreach name $names {
    set source [file join $here workloads $name.tcl]
    set compiled [file join $opt(work) $name.zvb]
    compiler::compile {*}[expr {$opt(lines) ? "-lines" : ""}] $source $compiled
    set times [dict create source {} compiled {}]
    set outputs [dict create]
    for {set i 0} {$i < $opt(runs)} {incr i} {
	# Alternate which goes first, so that neither always runs warm.
	foreach kind [expr {$i % 2 ? {compiled source} : {source compiled}}] {
	    lassign [timeOnce [expr {$kind eq "source" ? $source : $compiled}]] output elapsed
	    dict lappend times $kind $elapsed
	    dict set outputs $kind $output
	}
    }
    set s [median [dict get $times source]]
    set c [median [dict get $times compiled]]
    puts [format "| %s | %.1f | %.1f | %.2f | %s |" $name [expr {$s / 1000.0}] \
	    [expr {$c / 1000.0}] [expr {double($c) / $s}] \
	    [expr {[dict get $outputs source] eq [dict get $outputs compiled] ? "yes" : "**no**"}]]
}
