# if and while left as calls whose condition word holds code that Tcl
# compiles with jumps: a catch compiled inline ("if [catch {...} r] {...}"
# in a procedure body), an expr with && or ?: in a command substitution.
# Their bodies are compiled ahead of time and run as from source, with
# the catch's variable, break and continue, and errors with their
# errorInfo (roundtrip::errorShape).

proc tryIt {script} {
    if [catch $script result] {
	return "failed: $result"
    } elseif [expr {$result eq "" || [string is space $result]}] {
	return empty
    } else {
	return "ok: $result"
    }
}
puts [tryIt {expr {1 + 1}}]
puts [tryIt {error boom}]
puts [tryIt {list}]
# The condition's word is substituted once, before while runs.
proc once {go} {
    set out {}
    while [catch {if {!$go} { error stop }} message] {
	lappend out "caught $message"
	break
    }
    while [expr {$go && [llength $out] == 0}] {
	lappend out ran
	if {$go == 2} continue
	break
    }
    return $out
}
puts "[once 0] / [once 1]"
proc pick {a b} {
    if [expr {$a > $b ? 1 : 0}] then { return first } else { return second }
}
puts "[pick 2 1] [pick 1 2]"
set a 1
set b 0
if [expr {$a && !$b}] { puts "top level and" } else { puts "top level not" }
proc failing {} {
    if [catch {set x 1} r] { return never } else { error "in else $r" {} {IF ERR} }
}
puts [catch failing m o]:$m:[dict get $o -errorcode]
puts [roundtrip::errorShape $::errorInfo]
# In a loop, Tcl gives a command substitution inside the words of if a
# break and continue handler of its own; such an if, and one whose
# condition catches inline, run as from source there too.
proc lines {text} {
    set out {}
    foreach line [split $text \n] {
	if [regexp {^/(\w+)} $line -> command] {
	    lappend out "command $command"
	    continue
	}
	if [catch {expr {1 / [string length $line]}} message] {
	    lappend out "empty: $message"
	    continue
	}
	if {$line eq "stop"} break
	lappend out "text $line"
    }
    return $out
}
puts [join [lines "/me\nhello\n\n/nick\nstop\nafter"] \n]
