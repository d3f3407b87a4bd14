# Expanded commands with a catch in the words in front of their first
# expansion, or behind expanded words alone. The compiled file raises the
# stack over such words by one item while they run, so that a catch there
# cannot take the expansion's mark with it; these catches begin above the
# mark already, so the source runs them too and the two runs must agree.
# (Catches that begin at the mark's depth crash Tcl's engine when it runs
# them from bytecode, as source does; tests/tcl/expansion_catch.test runs
# those with tclsh's own evaluation of a file's top level.)
proc x args { return "x $args" }
set y {b c}
set e {}

puts [x {*}[catch {error x}]]
puts [x [catch {error x}] {*}$y]
puts [concat {*}[list a [catch {error x}]] {*}$y]
puts [list {*}$y [catch {error x} m] $m {*}$e [catch {list ok} m] $m]
puts [x {*}[list [catch {error x}] {*}[list q [catch {error y}]]]]
puts [x {*}[try {error x} on error m {list [catch {error $m}] $m}] z]

# Loops in the words, with break and continue and a catch in them.
puts [x {*}[set n 0; foreach i {1 2 3 4} {
    if {$i == 2} continue
    if {$i == 4} break
    incr n [catch {error $i}]
}; set n] more]
puts [x {*}[catch {foreach i {1 2} {break}; error x}] end]
puts [x {*}[catch {while 1 {error in-loop}} m] $m]
puts [x {*}[catch {break}] {*}[catch {continue}]]

# break and continue out of a word to a loop around the command: the words
# begun are dropped with the mark.
set seen {}
foreach i {1 2 3 4} {
    lappend seen [concat {*}[if {$i == 2} continue; list $i [catch {error x}]] {*}$y]
    if {$i == 3} {
	lappend seen [concat {*}[list [catch {error x}]] {*}[if {$i == 3} break]]
    }
}
puts $seen
set seen {}
for {set i 0} {$i < 3} {incr i} {
    lappend seen [list {*}$y [catch {if {$i == 1} continue; error x} m] $m]
}
puts $seen
set seen {}
while {[llength $seen] < 3} {
    lappend seen [x {*}[catch {error x}] {*}[if {[llength $seen] == 1} {
	lappend seen skipped
	continue
    }]]
}
puts $seen

# The list to expand is no list: the catch around sees the error, and the
# mark goes with it.
puts [catch {list {*}"\{"} m]:$m
puts [x {*}[catch {list {*}"\{"} m] $m]
puts [catch {x {*}[catch {error x}] {*}"\{"} m]:$m
