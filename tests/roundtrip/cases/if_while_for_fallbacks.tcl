# if, while and for in the forms Tcl leaves as invocations (a word that is
# not a simple word: "if $x {...}", "while $running {...}"): their literal
# bodies are compiled ahead of time, at the top level and in procedure
# bodies, and behave as from source: keywords, locals reached by name,
# break, continue and return, procedures defined inside, nesting, and
# errors with their errorInfo (roundtrip::errorShape).

set debug 1
if $debug {
    proc dbg {} { return "debug on" }
    puts [dbg]
} else {
    puts off
}
set off 0
if $off { puts never } elseif $debug then { puts "elseif then" }
if $off { puts never } "puts {quoted \"else\" body}"

proc conditions {c} {
    set out {}
    if $c then { lappend out yes } elseif {$c == 0} { lappend out zero } else { lappend out no }
    if $c { lappend out implicit } { lappend out "implicit else" }
    set i 0
    set test {$c}
    while $test {
	incr i
	if {$i > 3} break
	if {$i == 2} continue
	lappend out w$i
    }
    for {set j 0} $c {incr j} {
	if {$j >= 2} { return "$out j=$j" }
    }
    for {set k 0} {$k < 3} "incr k" { lappend out k$k }
    return $out
}
foreach c {1 0 -1} {
    puts "conditions $c: [conditions $c]"
}

namespace eval ::fb {
    proc helper {} { return helped }
    proc nested {flag} {
	variable seen
	set test {$flag}
	if $flag {
	    while $test {
		proc madeInside {} { return "made inside" }
		set seen [helper]
		set flag 0
	    }
	    return "[madeInside] $seen"
	}
	return none
    }
}
puts "[::fb::nested 1] [::fb::nested 0]"

proc upvars {name} {
    upvar 1 $name target
    set yes 1
    if $yes { append target " changed" }
}
set word hello
upvars word
puts $word

# Errors inside the bodies.
proc inIf {c} {
    if $c {
	set x 1
	error "in if" {} {IF ERR}
    }
}
puts [catch {inIf 1} msg opts]:$msg:[dict get $opts -errorcode]
puts [roundtrip::errorShape $::errorInfo]
proc inWhile {c} {
    while $c {
	error "in while"
    }
}
puts [catch {inWhile 1} msg]:$msg
puts [roundtrip::errorShape $::errorInfo]
proc inFor {c} {
    for {set i 0} $c {incr i} {
	lindex
    }
}
puts [catch {inFor 1} msg]:$msg
puts [roundtrip::errorShape $::errorInfo]
set test {$debug}
set caught [catch {
    while $test {
	set z 2
	error "top while"
    }
} msg]
puts $caught:$msg
puts [roundtrip::errorShape $::errorInfo]

# At the top level, loops with break and continue.
set out {}
set n 0
while $test {
    incr n
    if {$n == 2} continue
    if {$n > 4} break
    lappend out $n
}
for {set m 0} $test {incr m} { if {$m == 3} break; lappend out m$m }
puts $out
# A body whose code does not compile raises its error only when it runs.
if $debug { proc bad {} { expr {(} } }
puts [catch bad msg]:$msg
if $off { proc neverDefined {} { expr {(} } }
puts [info commands neverDefined]
# A body that is empty stays as it is.
puts [list [if $debug {}] [while $off {}]]
# elseif: each of its expressions stays an expression, braced or not.
foreach {first second} {1 0 0 1 0 0} {
    if $first { puts first } elseif {$second} { puts second } else { puts neither }
    if $first then { puts first } elseif $second then { puts second } elseif {1} { puts third }
}
