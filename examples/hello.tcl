# A small script to show the compiler at work: two procedures, a loop,
# a switch with literal patterns and a caught error.

proc greet {name {greeting Hello}} {
    return "$greeting, $name!"
}

proc describe {n} {
    switch -- [expr {$n % 3}] {
	0 { return "$n is a multiple of three" }
	1 { return "$n leaves one" }
	default { return "$n leaves two" }
    }
}

puts [greet world]
puts [greet Tcl Goodbye]

set total 0
foreach n {1 2 3 4 5 6} {
    incr total $n
    puts [describe $n]
}
puts "total: $total"

if {[catch {expr {$total / 0}} message]} {
    puts "caught: $message"
}
