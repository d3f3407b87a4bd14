# What scripts do with procedures: introspection, rename, redefinition,
# deletion, wrong argument counts, errors inside, uplevel/upvar, traces,
# coroutines and tailcall.
proc greet {name {greeting hello} args} { return "$greeting $name $args" }
puts [info args greet]
puts [info default greet greeting d]:$d
puts [info default greet name d]
puts [greet Ann]
puts [greet Ann hi a b]
foreach call {{greet} {fixed} {fixed 1 2 3} {opt} {opt 1 2 3} {many}} {
    catch $call m o
    puts "$m | [dict get $o -errorcode]"
}
proc fixed {a b} { list $a $b }
proc opt {a {b 2}} { list $a $b }
proc many {a args} { list $a $args }
foreach call {{fixed} {fixed 1 2 3} {opt} {opt 1 2 3} {many}} {
    catch $call m o
    puts "$m | [dict get $o -errorcode]"
}
rename fixed fixed2
puts [fixed2 x y]
puts [catch {fixed x y} m]:$m
proc fixed2 {a} { return "redefined $a" }
puts [fixed2 z]
rename fixed2 {}
puts [llength [info procs fixed2]]
proc fails {} { error "deep failure" "" {APP DEEP} }
proc outer {} { fails }
puts [catch outer m o]:$m:[dict get $o -errorcode]
puts [lindex [split [dict get $o -errorinfo] \n] 0]
proc incrCaller {var} { upvar 1 $var v; incr v }
set x 1; incrCaller x; puts $x
proc runUp {} { uplevel 1 {set y [expr {$x * 10}]} }
runUp; puts $y
proc traced {a} { return [expr {$a * 2}] }
set log {}
trace add execution traced enter {apply {{cmd op} { lappend ::log "enter $cmd" }}}
trace add execution traced leave {apply {{cmd code result op} { lappend ::log "leave $result" }}}
traced 21
puts $log
trace add command traced rename {apply {{old new op} { puts "renamed [namespace tail $old] to [namespace tail $new]" }}}
rename traced traced3
proc watch {} { set v 1; trace add variable v write {apply {{n1 n2 op} { puts "write $n1" }}}; set v 2; return $v }
puts [watch]
proc co {} { set a [yield first]; set b [yield "got $a"]; return "end $b" }
puts [coroutine c co]
puts [c one]
puts [c two]
proc tc {n} { if {$n} { tailcall tc [incr n -1] }; return bottom }
puts [tc 50]
proc recursive {n} { if {$n == 0} { return 0 }; expr {$n + [recursive [expr {$n - 1}]]} }
puts [recursive 200]
puts [info procs greet]
puts [llength [info commands greet]]
