# switch with literal (jump table), glob and regexp patterns.
proc classify {n} {
    set counts [dict create]
    set words {alpha beta gamma delta epsilon zeta eta theta}
    for {set i 0} {$i < $n} {incr i} {
	set w [lindex $words [expr {$i % 8}]]
	switch -- $w {
	    alpha - beta { set k ab }
	    gamma { set k g }
	    delta { set k d }
	    default { set k other }
	}
	switch -glob -- $w {
	    *ta { append k t }
	    e* { append k e }
	}
	if {$i % 16 == 0} {
	    switch -regexp -- $w {
		{^[a-d]} { append k r }
	    }
	}
	dict incr counts $k
    }
    return [lsort -stride 2 $counts]
}
puts [classify 300000]
