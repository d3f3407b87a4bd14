# Procedures whose code keeps many temporaries and nests loops, catches
# and exceptions deeply: try/finally 17 deep inside a loop (more than 64
# temporaries), and 24 loops of four kinds nested inside each other, each
# body wrapped in try, catch or dict for, with break and continue inside.

proc deep_try {} {
    set r {}
    foreach x {1 2 3} {
	try {try {try {try {try {try {try {try {try {try {try {try {try {try {try {try {try {
	    if {$x > 1} continue
	    lappend r body$x
	    if {$x == 1} {error early}
	} on error {m o} {lappend r e1} finally {lappend r f1}
	} on error {m o} {lappend r e2} finally {lappend r f2}
	} on error {m o} {lappend r e3} finally {lappend r f3}
	} on error {m o} {lappend r e4} finally {lappend r f4}
	} on error {m o} {lappend r e5} finally {lappend r f5}
	} on error {m o} {lappend r e6} finally {lappend r f6}
	} on error {m o} {lappend r e7} finally {lappend r f7}
	} on error {m o} {lappend r e8} finally {lappend r f8}
	} on error {m o} {lappend r e9} finally {lappend r f9}
	} on error {m o} {lappend r e10} finally {lappend r f10}
	} on error {m o} {lappend r e11} finally {lappend r f11}
	} on error {m o} {lappend r e12} finally {lappend r f12}
	} on error {m o} {lappend r e13} finally {lappend r f13}
	} on error {m o} {lappend r e14} finally {lappend r f14}
	} on error {m o} {lappend r e15} finally {lappend r f15}
	} on error {m o} {lappend r e16} finally {lappend r f16}
	} on error {m o} {lappend r e17} finally {lappend r f17}
    }
    return $r
}
puts [deep_try]

proc nest {} {
    set t 0
    lmap y23 {1 2 3} {try {for {set i 0} {$i < 9} {incr i} {catch {while {[incr w21] < 3} {try {foreach x20 {1 2} {try {lmap y19 {1 2 3} {try {for {set i 0} {$i < 9} {incr i} {catch {while {[incr w17] < 3} {try {foreach x16 {1 2} {try {lmap y15 {1 2 3} {try {for {set i 0} {$i < 9} {incr i} {catch {while {[incr w13] < 3} {try {foreach x12 {1 2} {try {lmap y11 {1 2 3} {try {for {set i 0} {$i < 9} {incr i} {catch {while {[incr w9] < 3} {try {foreach x8 {1 2} {try {lmap y7 {1 2 3} {try {for {set i 0} {$i < 9} {incr i} {catch {while {[incr w5] < 3} {try {foreach x4 {1 2} {try {lmap y3 {1 2 3} {try {for {set i 0} {$i < 9} {incr i} {catch {while {[incr w1] < 3} {try {foreach x0 {1 2} {try {if {$i % 3 == 0} continue; if {$i == 7} break; incr t; dict for {k v} {a 1} {incr t $v}} on error {m o} {incr t 100} finally {incr t}}} finally {unset -nocomplain zz}}} r; dict for {a b} {x y} {continue}}; set y3} on break {} {} on continue {} {}}} on error {m o} {incr t 100} finally {incr t}}} finally {unset -nocomplain zz}}} r; dict for {a b} {x y} {continue}}; set y7} on break {} {} on continue {} {}}} on error {m o} {incr t 100} finally {incr t}}} finally {unset -nocomplain zz}}} r; dict for {a b} {x y} {continue}}; set y11} on break {} {} on continue {} {}}} on error {m o} {incr t 100} finally {incr t}}} finally {unset -nocomplain zz}}} r; dict for {a b} {x y} {continue}}; set y15} on break {} {} on continue {} {}}} on error {m o} {incr t 100} finally {incr t}}} finally {unset -nocomplain zz}}} r; dict for {a b} {x y} {continue}}; set y19} on break {} {} on continue {} {}}} on error {m o} {incr t 100} finally {incr t}}} finally {unset -nocomplain zz}}} r; dict for {a b} {x y} {continue}}; set y23} on break {} {} on continue {} {}}
    return $t
}
puts [nest]
