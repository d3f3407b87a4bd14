# eval with one literal word: its script is compiled ahead of time, at the
# top level and in procedure bodies, and runs as from source: in the frame
# of the code that runs it, with break, continue and return, procedures
# defined inside, nesting, and errors with their errorInfo
# (roundtrip::errorShape).

eval {
    proc fromEval {x} { return "from eval $x" }
    set atTop [fromEval 1]
}
puts $atTop
proc locals {a} {
    set b 2
    eval {
	set c [expr {$a + $b}]
	lappend result $a $b $c
    }
    return "$result [info exists c]"
}
puts [locals 1]
namespace eval ::ev {
    proc helper {} { return helped }
    proc inNamespace {} {
	eval { list [helper] [namespace current] }
    }
}
puts [::ev::inNamespace]
proc loops {} {
    set out {}
    foreach v {1 2 3 4} {
	eval {
	    if {$v == 2} continue
	    if {$v == 4} break
	    lappend out $v
	}
    }
    eval { return "returned $out" }
    return unreachable
}
puts [loops]
puts [eval { eval { string toupper nested } }]
proc failing {} {
    eval {
	set x 1
	error "in eval" {} {EVAL ERR}
    }
}
puts [catch failing msg opts]:$msg:[dict get $opts -errorcode]
puts [roundtrip::errorShape $::errorInfo]
set caught [catch {
    eval {
	lindex
    }
} msg]
puts $caught:$msg
puts [roundtrip::errorShape $::errorInfo]
proc badScript {} {
    eval { expr {(} }
}
puts [catch badScript msg]:$msg
puts [list [eval {}] [eval {# only a comment}]]
