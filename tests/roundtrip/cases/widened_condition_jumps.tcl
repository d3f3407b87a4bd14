# Conditions compiled into a jump that Tcl widens over a long body: Tcl
# leaves the start of the body's first command inside the widened jump.
proc pad args { return [llength $args] }
set hits {}
if {[info exists nosuch]} {
    pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
} else {
    lappend hits plain
}
if {[info exists nosuch]} {
    lappend hits [pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a]
} elseif {[string equal a b]} {
    lappend hits [pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a]
} else {
    lappend hits else
}
foreach c {1 0 1} {
    if {$c} {
	lappend hits [pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a]
    }
    while {[info exists once]} {
	unset once
	lappend hits [pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a]
    }
    set once 1
}
puts $hits
proc body {c} {
    if {[info exists c] && $c} {
	return [pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a $c]
    }
    if {![string is integer -strict $c]} {
	error "not an integer: $c [pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a]"
    }
    return none
}
puts [body 1]
puts [body 0]
puts [catch {body x} m]
puts [string range $m 0 20]
