# Regular expressions and glob patterns that are literals of the code
# (Tcl compiles the simple ones to a string match), against a long value
# built at the top level and against many short ones.
set long [string repeat "abcefghij" 1000]x
proc findIn {text} {
    expr {[regexp "bcd" $text] + [regexp {b.d} $text] + [string match "*jx" $text]}
}
proc countLines {lines} {
    set n 0
    foreach line $lines {
	if {[regexp {9.9} $line]} { incr n }
	if {[string match "*7*" $line]} { incr n }
	if {[regexp {^line (\d+)} $line -> number]} { incr n [expr {$number % 2}] }
    }
    return $n
}
set lines {}
for {set i 0} {$i < 2000} {incr i} { lappend lines "line $i of a short text" }
set total 0
for {set i 0} {$i < 4000} {incr i} {
    incr total [findIn $long]
    if {[regexp "bcd" $long]} { incr total }
}
for {set i 0} {$i < 60} {incr i} {
    incr total [countLines $lines]
}
puts $total
