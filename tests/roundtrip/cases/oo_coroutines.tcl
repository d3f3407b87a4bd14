# TclOO classes and coroutines, generators and tailcall.
oo::class create Account {
    variable balance owner
    constructor {who {initial 0}} { set owner $who; set balance $initial }
    method deposit {amount} { incr balance $amount; return $balance }
    method withdraw {amount} {
	if {$amount > $balance} { error "insufficient funds" "" {BANK FUNDS} }
	incr balance -$amount
    }
    method describe {} { return "$owner has $balance" }
    destructor { puts "closing $owner" }
}
oo::class create Savings {
    superclass Account
    variable rate
    constructor {who initial r} { next $who $initial; set rate $r }
    method describe {} { return "[next] at $rate%" }
}
set a [Account new Ann 10]
puts [$a deposit 5]
puts [catch {$a withdraw 100} m o]: $m [dict get $o -errorcode]
puts [$a describe]
Savings create s Bob 100 3
puts [s describe]
puts [info object class s]
$a destroy
s destroy
oo::object create single
oo::objdefine single method hi {} { return "hi from [self]" }
puts [single hi]
proc gen {n} {
    yield [info coroutine]
    for {set i 0} {$i < $n} {incr i} { yield $i }
    return done
}
coroutine g gen 3
set r {}
while {[llength [info commands g]]} { lappend r [g] }
puts $r
coroutine acc apply {{} {
    set total 0
    while 1 { set x [yield $total]; incr total $x }
}}
foreach x {1 2 3 4} { set t [acc $x] }
puts $t
rename acc {}
proc countdown {n} {
    if {$n == 0} { return liftoff }
    tailcall countdown [expr {$n - 1}]
}
puts [countdown 1000]
proc producer {} { yieldto consumer [info coroutine]; return p-done }
proc consumer {} { set who [yield]; return c-done }
coroutine consumer consumer
puts [coroutine producer producer]
