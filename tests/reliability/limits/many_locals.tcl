# Writes procedures with thousands of compiled locals: one with 3000
# arguments (half with defaults) and one whose body sets 5000 variables.
set out [open [lindex $argv 0] w]
puts $out "# generated: procedures with thousands of locals"
set args {}
for {set i 0} {$i < 3000} {incr i} {
    lappend args [expr {$i < 1500 ? "a$i" : [list a$i d$i]}]
}
puts $out [list proc manyArgs $args {return [list [llength [info locals]] $a0 $a1499 $a1500 $a2999]}]
set call "manyArgs"
for {set i 0} {$i < 1500} {incr i} { append call " x$i" }
puts $out "puts \[$call\]"
puts $out "puts \[$call y1500 y1501\]"
puts $out "puts \[catch {manyArgs 1 2} m\]; puts \$m"
puts -nonewline $out "proc manyLocals {} {\n"
for {set i 0} {$i < 5000} {incr i} {
    puts $out "    set l$i $i"
}
puts $out "    set s 0\n    foreach name \[info locals l*\] { incr s \[set \$name\] }"
puts $out "    return \[list \[llength \[info locals\]\] \$s \$l4999\]\n}"
puts $out {puts [manyLocals]}
close $out
