# Dictionaries: set, get, incr, lappend, for, update, with, exists.
proc dicts {n} {
    set d {}
    for {set i 0} {$i < $n} {incr i} {
	set key k[expr {$i % 500}]
	dict incr d $key
	dict lappend d list-[expr {$i % 7}] $i
	if {[dict exists $d $key]} {
	    dict set d last $key
	}
	if {$i % 1000 == 0} {
	    dict for {k v} $d {
		if {[string match list-* $k]} {
		    dict set d $k [lrange $v end-5 end]
		}
	    }
	    dict update d last l {
		append l !
	    }
	    dict with d {
		set seen $last
	    }
	}
    }
    return [list [dict size $d] [dict get $d k7] $seen]
}
puts [dicts 300000]
