# Calls of small procedures, the kind of helper that a program calls in
# its inner loops: a getter, a one-expression function, a procedure with
# default arguments, and a call through a namespace. (Calls of a procedure
# that only takes args and does nothing are in empty_procs.tcl.)
namespace eval util {}
proc util::square {x} { expr {$x * $x} }
proc get {name} { set ::config($name) }
proc clamp {x {low 0} {high 100}} { expr {$x < $low ? $low : $x > $high ? $high : $x} }
proc step {i} {
    expr {[util::square $i] % 7 + [clamp $i 10] + [get size]}
}
set config(size) 3
set total 0
for {set i 0} {$i < 250000} {incr i} {
    incr total [step $i]
}
puts $total
