# The root class oo::object under another name before the file's first
# class is defined: the declared variables of precompiled methods still
# reach the object's variables, and looking for the root class leaves no
# trace in the error state that the file's code sees afterwards.
catch {error before {} {BEFORE CODE}}
rename ::oo::object ::oo::root
oo::class create Account {
    variable balance history
    constructor {} { set balance 0; set history {} }
    method deposit {n} { incr balance $n; lappend history +$n; return $balance }
    method report {} { return "$balance after [join $history {, }]" }
}
puts $::errorCode
set a [Account new]
$a deposit 5
puts [$a deposit 7]
puts [$a report]
puts [lsort [info object vars $a]]
puts [info object class $a]
oo::define Account method withdraw {n} {
    if {$n > $balance} { return -code error -errorcode {ACCOUNT SHORT} "short by [expr {$n - $balance}]" }
    incr balance -$n
}
puts [list [catch {$a withdraw 100} m o] $m [dict get $o -errorcode]]
puts [$a withdraw 2]
puts [::oo::root create plain]
