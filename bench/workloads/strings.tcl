# String building, searching, mapping and formatting.
proc strings {n} {
    set out {}
    set count 0
    for {set i 0} {$i < $n} {incr i} {
	set word [format "item-%05d-%s" $i [string repeat x [expr {$i % 7}]]]
	append out [string toupper [string range $word 0 9]]
	if {[string match *x* $word]} {
	    incr count [string length [string map {x yz - {}} $word]]
	}
	if {[string first 99 $word] >= 0} {
	    incr count [string compare $word item]
	}
	if {[string length $out] > 10000} {
	    set out [string range $out end-100 end]
	}
    }
    return [list $count [string length $out]]
}
puts [strings 60000]
