# namespace eval bodies compiled ahead of time: nested and relative
# namespaces, procedures inside, a command defined and used in the same
# body, frames and levels, codes that leave the body, errors inside.
namespace eval ::shop {
    variable stock 3
    proc take {} { variable stock; incr stock -1 }
    proc helper {} { return "helper in [namespace current]" }
    puts [helper]
    namespace eval cart {
	variable items {}
	proc add {x} { variable items; lappend items $x; llength $items }
	namespace eval deep { proc where {} { namespace current } }
	puts "cart: [namespace current] [namespace parent]"
    }
    puts [cart::add apple]
}
puts [list [shop::take] [shop::cart::add pear] [shop::cart::deep::where]]
namespace eval shop { namespace eval cart { puts "again: [namespace current] $items" } }
namespace eval ::a { namespace eval b { namespace eval c { proc f {} { return [namespace current] } } } }
puts [a::b::c::f]
proc inside {} { namespace eval ::a::b { return [list [namespace current] [info level]] } }
puts [inside]
puts "level at top: [namespace eval lv { info level }]"
set outer 5
namespace eval vars {
    variable inner 7
    set ::outer [expr {$::outer + $inner}]
    puts "uplevel sees [uplevel 1 {set outer}]"
}
puts $outer
puts [namespace eval result { expr {6 * 7} }]
foreach n {1 2 3 4} {
    namespace eval loop {
	if {$n == 2} continue
	if {$n == 4} break
	puts "loop $n"
    }
}
proc ret {} { namespace eval r { return from-namespace }; return after }
puts [ret]
puts [list [catch {namespace eval bad { error "inner failure" {} {SHOP BAD} }} m o] $m [dict get $o -errorcode]]
puts [list [catch {namespace eval bad2 { nosuchcommand 1 2 }} m] $m]
namespace eval defs {
    proc later {} { return "later works" }
    set v [later]
    puts $v
}
namespace eval ::shop { proc take {} { return replaced } }
puts [shop::take]
set ns dyn
namespace eval $ns { proc p {} { return dynamic } }
puts [dyn::p]
set body { set x "text body" }
puts [namespace eval plain $body]
namespace eval multi {set a 1} {; set b 2}
puts "$multi::a $multi::b"
# The file replaces namespace itself: its later namespace eval keeps the
# text, which the replacement gets as from source.
rename namespace _namespace
proc namespace {args} { lappend ::nscalls [lindex $args 0]; uplevel 1 [list _namespace {*}$args] }
namespace eval replacedns { variable z 5 }
puts "$::nscalls $replacedns::z"
