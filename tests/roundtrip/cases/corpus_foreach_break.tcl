# From tcllib's statistics.tcl (math::statistics::histogram): `break` out of
# an inner foreach, inside an outer foreach over two lists, with an
# unbraced expression before it.
proc histogram {limits values weights} {
    set last [llength $limits]
    for {set index 0} {$index <= $last} {incr index} {
	set buckets($index) 0
    }
    foreach value $values weight $weights {
	if {$value == {}} {
	    continue
	}
	set index 0
	set found 0
	foreach limit $limits {
	    if {$value <= $limit} {
		set found 1
		set buckets($index) [expr $buckets($index)+$weight]
		break
	    }
	    incr index
	}
	if {$found == 0} {
	    set buckets($last) [expr $buckets($last)+$weight]
	}
    }
    set result {}
    for {set index 0} {$index <= $last} {incr index} {
	lappend result $buckets($index)
    }
    return $result
}
puts [histogram {1 5 10} {0 2 3 {} 7 12 20} {1 1 1 1 2 3 4}]
