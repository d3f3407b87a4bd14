# Variables in procedures: arrays, links made by upvar, global and
# variable, namespace variables, unset and existence tests, incr and
# append on locals, dict and array traversal, temporaries of loops.
namespace eval store { variable count 0; variable items; array set items {} }
proc store::add {key value} {
    variable count
    variable items
    incr count
    set items($key) $value
    return $count
}
proc store::dump {} {
    variable items
    set out {}
    foreach key [lsort [array names items]] { lappend out $key=$items($key) }
    return $out
}
store::add b 2; store::add a 1; store::add c 3
puts [store::dump]
puts $store::count
set total 10
proc addToGlobal {n} { global total; incr total $n; return $total }
puts [addToGlobal 5]
proc linked {} {
    upvar #0 total t
    upvar 0 t alias
    set alias [expr {$alias * 2}]
    return [list $t [info exists alias]]
}
puts [linked]
proc arrays {} {
    array set a {x 1 y 2}
    set a(z) 3
    incr a(x)
    append a(y) !
    lappend a(w) p q
    set r [list [array size a] [lsort [array names a]] $a(x) $a(y) $a(w)]
    unset a(z)
    lappend r [info exists a(z)] [array exists a]
    unset a
    lappend r [info exists a]
    return $r
}
puts [arrays]
proc locals {} {
    set s abc
    append s def
    set n 0
    incr n 5
    set l {}
    lappend l 1 2
    lset l 0 x
    unset s
    set r [list [info exists s] $n $l]
    catch {set s} m
    lappend r $m
    foreach {k v} {a 1 b 2} { lappend r $k$v }
    dict for {k v} {c 3 d 4} { lappend r $k$v }
    lappend r [info locals]
    return $r
}
puts [locals]
proc counter {} {
    upvar 1 calls c
    if {![info exists c]} { set c 0 }
    incr c
}
proc caller {} { counter; counter; counter; return $calls }
puts [caller]
proc nsvar {} { namespace upvar ::store count c; return $c }
puts [nsvar]
proc deep {level} {
    if {$level == 0} { upvar 3 marker m; return $m }
    deep [expr {$level - 1}]
}
proc top {} { set marker found; deep 2 }
puts [top]
