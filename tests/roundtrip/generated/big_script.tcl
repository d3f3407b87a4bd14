# Writes a script of more than 1 MB: many procedures and commands, long
# literal strings, and a check of the result at the end.
set out [open [lindex $argv 0] w]
puts $out "# generated: a script over one megabyte"
puts $out "set total 0"
for {set i 0} {$i < 4000} {incr i} {
    puts $out "proc p$i {x} { return \[expr {\$x + $i}\] }"
    puts $out "incr total \[p$i 1\]"
    puts $out "set s$i \"[string repeat [format %04d $i] 50]\""
}
puts $out {puts "total $total"}
puts $out {puts [string length $s3999]}
puts $out {puts [llength [info procs {p[0-9]*}]]}
close $out
