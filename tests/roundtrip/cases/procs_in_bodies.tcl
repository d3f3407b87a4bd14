# Procedures that procedure bodies define when they run, precompiled with
# the body: relative names (the procedure's namespace), absolute and
# qualified ones, definitions in loops and branches of the body, a second
# run that defines them again, two levels deep, defaults, upvar and
# namespace variables, and errors raised inside them.
namespace eval ::svc { variable calls 0 }
proc ::svc::install {prefix} {
    proc greet {who {greeting hello}} {
	variable calls
	incr calls
	return "$greeting $who from [namespace current] ($calls)"
    }
    proc ::svc_global {a b} { return [expr {$a * $b}] }
    foreach kind {up down} {
	if {$kind eq "up"} {
	    proc ${prefix}_$kind {s} { return [string toupper $s] }
	    proc up {s} { return [string toupper $s] }
	} else {
	    proc down {s} { return [string tolower $s] }
	}
    }
    proc maker {} {
	proc made {} { return "made in [namespace current]" }
	return [made]
    }
    proc counter {varName} {
	upvar 1 $varName v
	incr v
	return $v
    }
    proc failing {x} {
	if {$x > 1} { error "too big: $x" {} {SVC BIG} }
	return ok
    }
    return [greet world]
}
puts [svc::install p]
puts [svc::install q]
puts [list [svc::greet you hi] [svc_global 6 7] [svc::up abc] [svc::down XYZ] [svc::p_up q]]
puts [list [svc::maker] [svc::made] [info args svc::greet] [info default svc::greet greeting d] $d]
set n 5
puts [list [svc::counter n] $n]
puts [list [catch {svc::failing 1} m] $m [catch {svc::failing 2} m] $m $::errorCode]
proc top {} {
    proc top_inner {} { return [info level] }
    return [list [top_inner] [namespace current]]
}
puts [top]
