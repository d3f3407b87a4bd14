# From Tcl's clock.tcl (UniquePrefixRegexp): any `dict for` inside a
# procedure body. Tcl compiles it with a catch whose handler ends in
# returnStk right before the code that the loop's exit jumps to.
proc unique {data} {
    set counts [dict create]
    dict for {key values} $data {
	if {[llength $values] == 1} {
	    dict set counts $key [lindex $values 0]
	}
    }
    return $counts
}
proc firstBig {data} {
    dict for {key value} $data {
	if {$value < 10} continue
	if {$value > 100} {
	    error "too big: $key"
	}
	return $key
    }
    return none
}
puts [unique {a 1 b {2 3} c 4}]
puts [firstBig {a 1 b 20 c 30}]
puts [firstBig {a 1}]
puts [catch {firstBig {a 1 x 500}} msg]:$msg

# From tcllib's hook.tcl (hook::forget): one `dict for` inside another.
proc forget {sdict object} {
    if {[dict exists $sdict $object]} {
	dict for {hook observers} [dict get $sdict $object] {
	    dict for {observer binding} $observers {
		dict unset sdict $object $hook $observer
	    }
	}
    }
    return $sdict
}
puts [forget {o {h1 {a 1 b 2} h2 {c 3}} p {h3 {}}} o]
