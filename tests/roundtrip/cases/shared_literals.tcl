# Literals of the same text in many procedures and at the top level: the
# loader makes one object of each, as Tcl's literal table does, so every
# command that changes a value taken from a literal must leave the other
# uses alone, and a literal used as a list, a number, a script and a
# command name in different places must keep behaving as each. A list
# that Tcl compiled as a list ([list a b c]) stays a list of its own.
proc grow {} { set l {a b c}; lappend l d; return $l }
proc again {} { set l {a b c}; lset l 0 z; return $l }
proc words {} { set s {a b c}; append s " tail"; return $s }
proc asDict {} { set d {a b c d}; dict set d a 9; return $d }
proc count {} { set n 41; incr n; return $n }
proc countAgain {} { set n 41; incr n 10; return $n }
proc asNumber {} { expr {{41} + 1} }
proc asScript {} { set s {a b c}; return [llength $s] }
proc a {args} { return "a called with $args" }
proc asCommand {} { a b c }
proc upper {} { string toupper {a b c} }
proc asList {} { set l [list a b c]; lappend l d; return $l }
set results {}
foreach p {grow again words asDict count countAgain asNumber asScript asCommand upper asList grow again} {
    lappend results $p [$p]
}
set top {a b c}
lappend top e
lappend results top $top [grow] [string length {a b c}]
set n 41
incr n -41
lappend results n $n [count]
puts $results
