# A seed for the loader fuzzer: procedure bodies with every kind of hidden
# state the verifier tracks (loops, catches, try, switch, subst, dict
# for/with/update, lmap, expansion, upvar, lset, a coroutine).
proc hidden {d l args} {
    set r [lmap x $l { expr {$x + 1} }]
    dict update d k v { set v 1 }
    dict for {k v} $d { lappend r $k }
    foreach y $l { if {$y > 2} continue; lappend r $y }
    lappend r {*}$args
    catch { error boom } m
    switch -- $m { boom { lappend r b } default { lappend r ? } }
    lset r 0 first
    return $r
}
proc more {n} {
    upvar 1 total t
    set i 0
    while {$i < $n} {
	incr i
	if {$i == 2} continue
	lappend t [format %d [expr {$i * 2}]]
	if {$i > 4} break
    }
    try { set x [subst {a[string is digit $n]b}] } on error {m} { set x $m } finally { incr i }
    switch -- $x { a1b { set y one } a0b { set y zero } }
    dict with ::cfg { set w $width }
    set c [coroutine gen apply {{} { yield 1; yield 2 }}]
    array set a {p 1 q 2}
    unset -nocomplain c
    return [list $i $x $y $w [lsort $t] [array size a]]
}
set ::cfg {width 3}
puts [hidden {a 1 k 2} {1 2 3} x y]
puts [more 6]
