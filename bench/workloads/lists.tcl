# List construction, indexing, sorting, searching and foreach.
proc lists {rounds} {
    set total 0
    for {set r 0} {$r < $rounds} {incr r} {
	set l {}
	for {set i 0} {$i < 200} {incr i} {
	    lappend l [expr {($i * 7919 + $r) % 1000}]
	}
	set sorted [lsort -integer $l]
	incr total [lindex $sorted 100]
	incr total [lsearch -exact $l 500]
	foreach {a b} $l {
	    incr total [expr {$a > $b}]
	}
	set l [lreplace $l 0 9]
	incr total [llength [lrange $l 10 end-10]]
	incr total [llength [lmap x $l {expr {$x % 2 ? $x : [continue]}}]]
    }
    return $total
}
puts [lists 3000]
