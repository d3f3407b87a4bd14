# break and continue out of the substituted body word of a catch inside a
# loop (the [z] of s[catch [z]]), with a word of the enclosing command
# below it. Tcl compiles such code without the stack cleanup of the loop,
# which from bytecode leaves the word on the stack at every exit (many
# rounds of it crash tclsh); the compiled file drops it. The loops here
# run few rounds and keep no state on the stack, so the source runs too.
proc z {} {return -code continue}
proc zb {} {return -code break}
proc p {n} { set k 0; for {set i 0} {$i < $n} {incr i} {list s[catch [z]]; incr k}; return ok$k }
puts [p 3]
proc q {n} { set k 0; for {set i 0} {$i < $n} {incr i} {list s[catch [if {$i == 5} zb else z]]; incr k}; return ok$i.$k }
puts [q 10]
set out {}
for {set i 0} {$i < 3} {incr i} {lappend out s[catch [if {$i == 1} z]]}
puts $out
proc w {} { set out {}; set i 0; while {[incr i] < 5} { lappend out $i[catch "[if {$i == 2} continue][if {$i == 4} break]"] }; return $out }
puts [w]

# Catches and loops in the substituted body word of a catch: their ranges
# come behind the outer catch's range in the code's list, and lie in front
# of it in the code.
puts [catch [catch {error x}] m]:$m
proc cc {} {
    list [catch [catch {error x}] m] $m [catch "[catch {list a}]x" m] $m \
	[catch [foreach x {1 2 3} {if {$x == 2} continue; lappend r $x}] m] $m $r \
	[catch [while 1 {break}]] [catch "[for {set i 0} {$i < 2} {incr i} {}]set i"]
}
puts [cc]
