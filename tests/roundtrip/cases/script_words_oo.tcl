# TclOO definition scripts and method, constructor and destructor bodies
# compiled ahead of time: class bodies, oo::define and oo::objdefine in
# both forms, declared variables, next, self, errors inside methods.
oo::class create Counter {
    variable count step
    constructor {{start 0} args} {
	set count $start
	set step [expr {[llength $args] ? [lindex $args 0] : 1}]
    }
    method bump {} { incr count $step }
    method get {} { return $count }
    method fail {} { error "counter failed" {} {COUNTER FAIL} }
    destructor { puts "destroying at $count" }
}
set c [Counter new 10 5]
$c bump
puts [$c bump]
puts [list [catch {$c fail} m o] $m [dict get $o -errorcode]]
oo::define Counter method twice {} { my bump; my bump }
oo::define Counter {
    method reset {{to 0}} { set count $to; return [self] }
    export twice
}
puts [$c twice]
puts [[$c reset 3] get]
oo::class create Limited {
    superclass Counter
    variable limit
    constructor {lim} { next 0 2; set limit $lim }
    method bump {} {
	if {[my get] >= $limit} { return -code error "limit $limit" }
	next
    }
}
Limited create lim 4
puts [list [lim bump] [lim bump] [catch {lim bump} m] $m]
puts [info object class lim]
oo::object create solo
oo::objdefine solo {
    method hi {who} { return "hi $who from [self]" }
    variable seen
    method see {} { lappend seen x; llength $seen }
}
oo::objdefine solo method bye {} { return bye }
puts [list [solo hi you] [solo see] [solo see] [solo bye]]
oo::define Counter constructor {} { set count 100; set step 10 }
set d [Counter new]
puts [$d bump]
oo::define Counter destructor { puts "gone at $count" }
$d destroy
$c destroy
lim destroy
namespace eval zoo {
    oo::class create Animal {
	method speak {} { return "[namespace tail [self class]] speaks" }
	method where {} { return [namespace current] }
    }
    puts [[Animal new] speak]
}
puts [string match ::oo::Obj* [[zoo::Animal new] where]]
foreach name {Red Blue} {
    oo::class create $name { method color {} { return [namespace tail [self class]] } }
}
puts "[[Red new] color] [[Blue new] color]"
