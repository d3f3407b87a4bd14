# Loops whose break or continue comes out of a call, an eval, a script
# word or a return -code inside the body, beside loops whose bodies
# cannot break at all, in procedure bodies and at the top level.
proc stop {} { return -code break }
proc skip {} { return -code continue }
proc pass {x} { return $x }

proc eachCall {list} {
    set out {}
    foreach x $list {
	if {$x == 3} { skip }
	if {$x == 5} { stop }
	lappend out [pass $x]
    }
    return $out
}
proc whileCall {} {
    set i 0
    set out {}
    while {1} {
	incr i
	if {$i % 2} { skip }
	if {$i > 8} { stop }
	lappend out $i
    }
    return $out
}
proc forEval {} {
    set out {}
    for {set i 0} {$i < 10} {incr i} {
	if {$i == 2} { eval continue }
	if {$i == 6} { eval [list break] }
	lappend out $i
    }
    return $out
}
proc inlineOnly {list} {
    set sum 0
    foreach x $list { incr sum $x }
    set i 0
    while {$i < 5} { incr i; set sum [expr {$sum + $i}] }
    return $sum
}
proc returnCodes {} {
    set out {}
    foreach x {a b c d} {
	if {$x eq "b"} { return -level 0 -code continue }
	if {$x eq "d"} { return -level 0 -code break }
	lappend out $x
    }
    return $out
}
proc nested {} {
    set out {}
    foreach a {1 2 3} {
	foreach b {x y z} {
	    if {$b eq "y"} { skip }
	    if {$a == 2} { stop }
	    lappend out $a$b
	}
	lappend out /
    }
    return $out
}
proc mapped {} {
    lmap x {1 2 3 4 5} {
	if {$x == 2} { skip }
	if {$x == 4} { stop }
	pass $x
    }
}
proc dictLoop {} {
    set out {}
    dict for {k v} {a 1 b 2 c 3} {
	if {$k eq "b"} { skip }
	lappend out $k=$v
	if {$v == 3} { stop }
    }
    return $out
}
proc breakOutsideLoop {} { stop; return unreached }

puts [eachCall {1 2 3 4 5 6}]
puts [whileCall]
puts [forEval]
puts [inlineOnly {1 2 3}]
puts [returnCodes]
puts [nested]
puts [mapped]
puts [dictLoop]
puts [list [catch breakOutsideLoop r] $r]

set top {}
foreach x {1 2 3 4} {
    if {$x == 2} { skip }
    if {$x == 4} { stop }
    lappend top $x
}
puts $top
