# Scripts that stay text because no code compiled ahead of time can stand
# for them: a trace's command prefix, to which Tcl appends the trace's
# words before it evaluates it, and the script of interp eval, which runs
# in the child. They run as from source, next to an after script that is
# compiled.

set log {}
trace add variable watched write {lappend ::log}
set watched 1
trace add variable watched read {set ::seen [list read];#}
set v $watched
proc target {} {}
trace add command target rename {lappend ::log renamed}
rename target moved
trace add execution moved enter {lappend ::log entered}
moved
puts $log
puts $seen
interp create child
puts [child eval { set x 20; proc twice {v} { expr {$v * 2} }; twice $x }]
puts [child eval {info level}]
interp delete child
after 0 { lappend ::log after }
after 10 { set ::done 1 }
vwait done
puts [lindex $log end]
