# Nested counting loops and integer arithmetic inside a procedure.
proc loops {n} {
    set sum 0
    for {set i 0} {$i < $n} {incr i} {
	for {set j 0} {$j < 100} {incr j} {
	    incr sum [expr {($i ^ $j) & 7}]
	}
    }
    return $sum
}
puts [loops 30000]
