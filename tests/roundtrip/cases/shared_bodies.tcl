# One literal procedure definition run several times: each command it
# makes must stand on its own when the others are renamed, redefined or
# deleted.
namespace eval ns {}
for {set i 0} {$i < 3} {incr i} {
    proc f {{x 1} args} { return "f $x $args in [namespace current]" }
    rename f ::ns::f$i
}
puts [ns::f0]
rename ns::f2 {}
puts [ns::f1 a b c]
namespace eval other {}
rename ns::f1 ::other::g
# Churn memory so that a command freed too early would show.
for {set k 0} {$k < 50} {incr k} { namespace eval tmp$k { proc p {} {} } ; namespace delete tmp$k }
puts [ns::f0 z]
puts [other::g]
puts [lsort [info procs ns::*]] 
puts [info args other::g]
catch {ns::f0 1 2 3} m; puts $m
proc ns::f0 {} { return replaced }
puts [ns::f0]
puts [other::g y]
set n 0
while {$n < 2} {
    incr n
    proc counter {} [list return $n]
}
puts [counter]
