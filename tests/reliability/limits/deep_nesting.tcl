# Writes procedure bodies nested 1000 levels deep: ifs, catches (1000
# nested exception ranges), foreach loops, command substitutions and
# parentheses of an expression, and the same ifs at the top level.
set depth 1000
set out [open [lindex $argv 0] w]
puts $out "# generated: bodies nested $depth levels deep"
proc nest {open inner close} {
    return [string repeat $open $::depth]$inner[string repeat $close $::depth]
}
set lb "\{"; set rb "\}"
puts $out "proc ifs {} $lb set d 0; [nest "if 1 $lb incr d; " {} $rb]; return \$d $rb"
puts $out "proc catches {} $lb [nest "catch $lb " {error deep} " $rb"]; return caught $rb"
puts $out "proc loops {} $lb set n 0; [nest "foreach x {1} $lb " {incr n} " $rb"]; return \$n $rb"
puts $out "proc substs {} $lb return [nest {[list } x {]}] $rb"
puts $out "proc exprs {x} $lb return \[expr $lb[nest {(1+} {$x} {)}]$rb\] $rb"
puts $out "set top 0; [nest "if 1 $lb incr top; " {} $rb]"
puts $out {puts [list [ifs] [catches] [loops] [string length [substs]] [exprs 1] $top]}
close $out
