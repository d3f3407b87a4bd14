# Procedures that method, constructor and destructor bodies define when
# they run, precompiled for any namespace: relative names (the object's
# namespace), absolute and qualified ones, procedures that call global
# commands and the commands Tcl compiles inline, oo::define'd classes and
# oo::objdefine'd objects, a second object, procedures defined by
# procedures of a method, and errors. (Commands of the object's namespace
# named as Tcl's own are in tests/tcl/script_words.test: a file that
# defines one compiles that name as a call throughout.)
set ::trace {}
proc ::helper {x} { return helper($x) }
oo::class create Parser {
    variable name
    constructor {n} {
	set name $n
	proc note {msg} {
	    lappend ::trace [string toupper $msg]
	    return [llength $::trace]
	}
	proc pair {a b} { set r [list $a $b]; incr ::pairs; return $r }
	proc call {x} { return [::helper $x]/[helper $x] }
	proc ::parser_global {} { return [string repeat ab 2] }
	proc where {} { return [namespace tail [namespace current]] }
    }
    method run {x} {
	set n [note $x]
	return [list $name $n [pair $x $n] [call $x] [::parser_global] [expr {[where] eq [namespace tail [self namespace]]}]]
    }
    method nested {} {
	proc maker {} {
	    proc made {} { return [string tolower MADE] }
	    return [made]
	}
	return [maker]
    }
    method bad {} {
	proc sub::p {} { return p }
    }
    method failing {} {
	proc fails {x} { error "failed: [string trim $x]" {} {PARSER FAIL} }
	return [list [catch {fails " y "} m opts] $m]
    }
    destructor {
	proc goodbye {o} { lappend ::trace bye-[string length $o] }
	goodbye [self]
    }
}
set ::pairs 0
set p [Parser new first]
set q [Parser new second]
puts [$p run hello]
puts [$q run world]
puts [$p run again]
puts [list $::pairs $::trace]
puts [$q nested]
puts [list [catch {$p bad} m] $m]
puts [$p failing]
puts [list [catch {[info object namespace $p]::fails " z "} m] $m $::errorCode]
puts [lsort [lmap c [info commands [info object namespace $p]::*] {namespace tail $c}]]
$q destroy
puts $::trace

oo::class create Counter
oo::define Counter {
    constructor {start} {
	proc bump {by} { variable count; incr count $by; return $count }
	namespace eval [self namespace] [list variable count $start]
    }
    method step {} { return [bump 2] }
}
oo::define Counter method twice {} { proc double {x} { return [expr {$x * 2}] }; return [double [bump 1]] }
set c [Counter new 10]
puts [list [$c step] [$c step] [$c twice]]

set o [oo::object new]
oo::objdefine $o method setup {} {
    proc greet {who} { return "[string totitle $who] from [namespace tail [namespace current]]" }
    return [greet world]
}
puts [expr {[$o setup] eq "World from [namespace tail [info object namespace $o]]"}]
