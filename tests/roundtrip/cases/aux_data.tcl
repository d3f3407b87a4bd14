# The aux data kinds: foreach and lmap inside procedures, switch with
# literal patterns (jump tables), dict update and dict with, both inside
# procedures and at the top level.
proc pairs {list} {
    set out {}
    foreach {a b} $list { lappend out "$a:$b" }
    return $out
}
proc zip {xs ys} {
    set out {}
    foreach x $xs y $ys { lappend out [list $x $y] }
    return $out
}
proc squares {n} {
    set r {}
    for {set i 0} {$i < $n} {incr i} { lappend r $i }
    lmap x $r { expr {$x * $x} }
}
proc classify {word} {
    switch -exact -- $word {
	apple - pear { return fruit }
	carrot { return vegetable }
	"" { return empty }
	"\u00e9t\u00e9" { return season }
	default { return unknown }
    }
}
proc counts {words} {
    set d {}
    foreach w $words { dict incr d $w }
    dict update d apple a pear p {
	if {![info exists p]} { set p 0 }
	set a [expr {$a * 10}]
    }
    return $d
}
proc describe {record} {
    dict with record {
	return "$name is $age"
    }
}
puts [pairs {1 2 3 4 5}]
puts [zip {a b c} {1 2}]
puts [squares 6]
foreach w {apple pear carrot {} "\u00e9t\u00e9" stone} { puts [classify $w] }
puts [counts {apple pear apple stone apple}]
puts [describe {name Ann age 31}]
# The same at the top level.
foreach {k v} {x 1 y 2} { puts $k=$v }
puts [lmap {a b} {1 2 3 4} { expr {$a + $b} }]
switch -- [string index "hello" 1] { h { puts H } e { puts E } default { puts ? } }
set cfg {host localhost port 80}
dict update cfg port p { incr p }
puts $cfg
dict with cfg { puts "$host:$port" }
set n 0
foreach i {1 2 3} { foreach j {a b} { incr n } }
puts $n
