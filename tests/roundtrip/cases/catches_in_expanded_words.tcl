# Catches inside the words of an expanded command, where the stack falls
# below the depth a catch began at (dict for inside catch or try) and where
# inner expanded commands begin inside those catches: the expansion marks
# stay as the engine keeps them, on the paths that catch and those that
# do not.
proc words {args} { return $args }
proc p1 {b c e} {
    lappend f {*}$c {*}[lmap d $b { dict for {k v} {a b} { lappend b {*}$e x } }]
}
proc p2 {b c e} {
    lappend f {*}$c {*}[lmap d $b { catch {dict for {k v} {a b} { lappend b {*}$e x }} }]
}
proc p3 {b c e} {
    lappend f {*}$c {*}[lmap d $b {
	try {
	    for {set i 0} {$i < 3} {incr i} {
		catch {uplevel 1 {}} b
		dict for {k v} {a b c} {lappend b {*}$e {*}1e400}
	    }
	} on error {m o} {list err $m} finally {}
    }]
}
proc p4 {b c e} {
    lappend f {*}$c {*}[lmap d $b {
	catch {try {dict for {k v} {a b c} {words {*}$e [error $k]}} on error {m o} {error again$m} finally {}} m
	set m
    }]
}
puts [p1 {1 2} {c1 c2} {e1}]
puts [p2 {1 2} {c1 c2} {e1}]
puts [p3 {1 2} {c1 c2} {e1}]
puts [p4 {1 2} {c1 c2} {e1}]
puts [p4 {1} {} {}]
proc gen {} {
    set total 0
    while 1 { set x [yield $total]; incr total $x; if {$x == 0} break }
    while 1 { set x [yield $total]; incr total -$x; if {$x == 0} break }
    return done$total
}
coroutine g gen
puts [list [g 5] [g 6] [g 0] [g 2] [g 0]]

# A loop inside an expanded first word that holds both a catch (so the
# word runs over a placeholder item) and a nested ensemble's subcommand,
# whose break and continue get a guard: the guard's cleanup counts the
# placeholder as part of the loop's depth.
namespace eval ns {}
set ::out {}
puts [{*}[for {set j 0} {$j < 4} {incr j} {
    namespace ev ns {if {$::j == 1} continue; if {$::j == 3} break}
    lappend ::out $j [catch {error e$j}]
}] list end]
puts $::out
proc p5 {} {
    set out {}
    set r [{*}[foreach j {0 1 2 3} {
	namespace ev ::ns {if {[uplevel 1 {set j}] == 2} continue}
	lappend out $j [catch {error e$j} m] $m
    }] list [llength $out]]
    return [list $r $out]
}
puts [p5]
