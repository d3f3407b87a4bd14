# Writes a script whose literals pass 255 before namespace bodies, loops,
# catches and a class: the loader's command word and the compiled scripts
# are pushed with four-byte indexes, and pushes are widened where the
# invocations are rewritten, also inside loops whose jumps cross them.
set out [open [lindex $argv 0] w]
puts $out "# generated: script words behind more than 255 literals"
for {set i 0} {$i < 300} {incr i} {
    puts $out "set v$i w$i"
}
puts $out {
set log {}
for {set round 0} {$round < 3} {incr round} {
    foreach x {a b c} { if {$x eq "b"} continue; lappend log $round$x }
    catch { lappend log caught$round; error stop } message
    namespace eval ::wide { variable count; incr count; proc f {} { return wide } }
    if {$round == 1} { continue }
    try { lappend log tried } on error {m o} { lappend log never }
}
oo::class create Wide { method m {x} { return "m $x [wide::f]" } }
puts $log
puts [list $::wide::count [[Wide new] m 1] $v299 $message]
}
close $out
