# catch and eval as Tcl's own benchmarks use them: errors thrown and
# caught in procedures, caught at the top level, and scripts evaluated
# from strings and from lists.
proc risky {i} {
    if {$i % 3 == 0} { error "bad $i" {} {APP BAD} }
    return $i
}
proc guarded {i} {
    if {[catch {risky $i} result]} { return -1 }
    return $result
}
proc tryIt {i} {
    try { risky $i } on error {message} { return 0 }
}
set total 0
set script {incr total}
for {set i 0} {$i < 100000} {incr i} {
    incr total [guarded $i]
    incr total [tryIt $i]
    if {[catch {risky $i}]} { incr total }
    eval $script
    eval [list incr total 2]
}
puts $total
