# Every way a procedure body can be reached before it has ever run: a
# compiled file builds each body only at its first call, so the first call
# must behave as every later one, and a body that never runs must still be
# seen by introspection, renamed, shared and deleted as from source.

proc show {what args} {
    if {[catch {uplevel 1 $args} result options]} {
	set code [dict get $options -code]
	if {$code == 1} {
	    append code " " [dict get $options -errorcode]
	}
	puts "$what: code $code: $result"
	# The lines that say where: a compiled file quotes no command text.
	foreach line [split [dict get [dict merge {-errorinfo {}} $options] -errorinfo] \n] {
	    if {[string match {    (*} $line]} {
		puts $line
	    }
	}
    } else {
	puts "$what: $result"
    }
}

# Introspection before the first call.
proc intro {a {b 2} args} { return [list $a $b $args] }
show args info args intro
show default eval {list [info default intro b d] $d}
show procs lsort [info procs intro*]
show call intro 1

# Renamed, moved to another namespace, then called for the first time.
proc moved {} { return "moved runs in [namespace current]" }
namespace eval elsewhere {}
rename moved ::elsewhere::moved
show moved elsewhere::moved

# Deleted before it ever runs, and redefined under the same name.
proc gone {} { return never }
rename gone {}
show gone-call gone
proc gone {} { return "the second gone" }
show gone-again gone

# One body definition run three times: three commands share one body; the
# first call of any of them builds it for all.
for {set i 0} {$i < 3} {incr i} {
    proc shared$i {x} { return "shared [expr {$x * 2}]" }
}
show shared2 shared2 5
show shared0 shared0 6
rename shared1 {}
show shared0-again shared0 7

# Recursion during the first call: the inner calls meet the built body.
proc fact {n} { expr {$n <= 1 ? 1 : $n * [fact [expr {$n - 1}]]} }
show fact fact 10

# An error during the first call, and the same call again.
proc fails {x} {
    set y [expr {$x + 1}]
    error "fails with $y" {} {APP FAIL}
}
show fails-1 fails 1
show fails-2 fails 2

# What the first call sees of its frames and levels.
proc levels {} { list [info level] [info level 0] [expr {[info frame] - [info frame]}] }
show levels levels
proc inner {} { set f [info frame -1]; list [dict get $f proc] [dict get $f level] }
proc outer {} { inner }
show frame outer
proc upper {} { upvar 1 target t; set t "set by upper"; uplevel 1 {set seen [info level]} }
set target unset
show upvar upper
show target set target
show seen set seen

# Return codes out of a first call.
proc breaks {} { return -code break }
show break-outside breaks
proc loops {} { foreach x {1 2 3} { if {$x == 2} { return -level 0 -code break } }; return done }
show loops loops
proc returns {} { return -code error -errorcode {APP RET} "returned error" }
show returns returns
proc levels2 {} { return -level 2 "from two levels up" }
proc caller {} { levels2; return "not reached" }
show return-level caller

# Tailcall and coroutines in a first call.
proc target {x} { return "tail $x [info level]" }
proc tails {x} { tailcall target $x }
show tailcall tails 4
proc gen {} { yield [info coroutine]; foreach i {1 2 3} { yield $i }; return end }
coroutine co gen
show co-1 co
show co-2 co
show co-3 co

# A body that defines and calls another procedure on its first run.
proc maker {} {
    proc made {} { return "made runs" }
    made
}
show maker maker
show made made

# TclOO: methods, constructor and destructor, first reached through
# introspection, forwarding and inheritance.
oo::class create Base {
    variable count
    constructor {start} { set count $start }
    method bump {{by 1}} { incr count $by }
    method count {} { return $count }
    destructor { puts "destroyed with $count" }
}
oo::class create Derived {
    superclass Base
    method bump {{by 1}} { next [expr {$by * 10}] }
}
show methods lsort [info class methods Base]
show method-args lindex [info class definition Base bump] 0
set o [Derived new 5]
show derived-bump $o bump 2
show derived-count $o count
$o destroy
oo::define Base method late {} { return "late [my count]" }
set b [Base new 1]
show late $b late
$b destroy

# apply and a namespace body around a first call.
namespace eval ns {
    variable v "ns value"
    proc get {} { variable v; return $v }
}
show ns-get ns::get
show apply apply {{x} { ns::get }} 1

# Deleting the namespace of a procedure that never ran.
namespace eval doomed { proc never {} { return never } }
namespace delete doomed
show doomed doomed::never

puts done
