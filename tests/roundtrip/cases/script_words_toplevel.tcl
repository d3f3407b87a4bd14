# The scripts of foreach, lmap, dict for, dict map, dict update, dict with,
# catch with a variable and try with handler variables at the top level,
# where Tcl leaves these commands as invocations: compiled ahead of time,
# with procedures inside, break and continue, errors and nesting.
set out {}
foreach {a b} {1 2 3 4 5 6} {
    if {$a == 3} continue
    proc pair$a {} [list return $a.$b]
    lappend out [pair$a]
    proc fixed {x} { return "fixed $x" }
}
puts "$out [fixed 1]"
set items {x y z}
foreach item $items i {1 2 3} { lappend out $item$i; if {$i == 2} break }
puts $out
puts [lmap v {1 2 3 4} { if {$v == 3} continue; expr {$v * 10} }]
puts [lmap v {a b c} { if {$v eq "b"} break; string toupper $v }]
set d {k1 1 k2 2 k3 3}
dict for {k v} $d { if {$k eq "k2"} continue; puts "$k=$v" }
puts [dict map {k v} $d { proc dm {x} { return <$x> }; dm $v }]
dict update d k1 one k3 three { set one 100; unset three }
puts $d
dict with d { set k2 200; proc inwith {} { return with } }
puts "$d [inwith]"
set r [catch { proc incatch {} { return caught }; error boom {} {TOP BOOM} } msg opts]
puts [list $r $msg [dict get $opts -errorcode] [incatch]]
puts [list [catch { expr {1 / 0} } msg] $msg]
puts [list [catch { break } m] [catch { continue } m] [catch { return -level 0 -code 7 x } m] $m]
try {
    proc intry {} { return tried }
    error failing {} {TRY FAIL}
} trap {TRY} {m o} {
    puts "trapped $m [dict get $o -errorcode] [intry]"
} finally {
    proc infinally {} { return finally }
    puts [infinally]
}
try { set x 1 } on ok {r o} { puts "ok $r" } on error {m o} - on break {m o} { puts never }
try { error e1 } on ok {r o} - on error {m o} { puts "shared handler $m" }
puts [try { break } on break {r o} { list broke [dict get $o -code] }]
foreach x {1 2} {
    foreach y {a b} {
	catch {
	    if {$y eq "b"} { error "in $x" }
	    lappend out $x$y
	} err
    }
}
puts "$out $err"
set total 0
foreach n {1 2 3} { dict for {k v} {a 1 b 2} { incr total [expr {$n * $v}] } }
puts $total
set code [catch { foreach z {1 2} { error "from loop $z" } } m]
puts "$code $m"
set script { lappend out text }
foreach q {1} $script
puts [lindex $out end]
