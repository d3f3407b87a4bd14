# Writes a script with more than 2^16 distinct literals at the top level
# and in one procedure body, so that literal indexes need four bytes
# everywhere, and a procedure defined after them, whose body literal and
# rewritten definition sit beyond index 65535.
set n 70000
set out [open [lindex $argv 0] w]
puts $out "# generated: $n literals at the top level and in a body"
puts $out "set sum 0"
for {set i 0} {$i < $n} {incr i} {
    puts $out "set v$i $i"
}
puts $out "proc late {x} { return \[expr {\$x * 2}\] }"
puts -nonewline $out "proc wide {} {\n    set l {}\n"
for {set i 0} {$i < $n} {incr i} {
    puts $out "    lappend l w$i"
}
puts $out "    return \[list \[llength \$l\] \[lindex \$l end\]\]\n}"
puts $out {puts [list $v0 $v65535 $v69999 [late 21] [wide]]}
puts $out {puts [llength [info vars v*]]}
close $out
