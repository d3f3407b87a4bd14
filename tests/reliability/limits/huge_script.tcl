# Writes a script of 64 MB: a few thousand procedures and commands and a
# literal string that makes up the rest.
set size [expr {64 * 1024 * 1024}]
set out [open [lindex $argv 0] w]
fconfigure $out -translation lf
puts $out "# generated: a script of 64 MB"
for {set i 0} {$i < 2000} {incr i} {
    puts $out "proc p$i {x} { return \[expr {\$x + $i}\] }"
}
puts $out {set total 0; for {set i 0} {$i < 2000} {incr i} { incr total [p$i 1] }}
set chunk [string repeat "0123456789abcdef" 4096]
puts -nonewline $out "set big \{"
while {[tell $out] < $size - [string length $chunk] - 100} {
    puts -nonewline $out $chunk
}
puts $out "\}"
puts $out {puts [list $total [string length $big] [string range $big end-5 end]]}
close $out
