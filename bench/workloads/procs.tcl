# Procedure calls: recursion, default and variadic arguments, upvar.
proc fib {n} {
    if {$n < 2} {
	return $n
    }
    expr {[fib [expr {$n - 1}]] + [fib [expr {$n - 2}]]}
}
proc add {a {b 1} args} {
    expr {$a + $b + [llength $args]}
}
proc bump {varName} {
    upvar 1 $varName v
    incr v
}
proc calls {n} {
    set x 0
    for {set i 0} {$i < $n} {incr i} {
	set x [add $x]
	set x [add $x 2 a b]
	bump x
    }
    return $x
}
puts [fib 24]
puts [calls 150000]
