# From tcllib's logger.tcl (namespace eval ::logger inside a procedure)
# and uevent.tcl (nested namespace bodies inside one): namespace eval,
# oo::class create, oo::define and namespace import with literal words,
# run from inside procedure bodies. Their scripts run in frames of their
# own and are compiled as at the top level, with the procedures inside;
# the procedure's locals stay out of them, as from source.
namespace eval ::lib {
    proc greet {who} { return "hello $who" }
    namespace export greet
}
proc setup {tag} {
    set local "not seen"
    namespace eval ::conn {
	variable count 0
	set sawLocal [info exists local]
	proc next {} { variable count; incr count }
	namespace eval inner { proc where {} { namespace current } }
	namespace import ::lib::*
    }
    oo::class create ::Counter {
	variable n
	constructor {} { set n 10 }
	method bump {{by 1}} { incr n $by }
    }
    oo::define ::Counter method twice {} { my bump; my bump }
    return [list $tag [::conn::next] $::conn::sawLocal [::conn::inner::where]]
}
puts [setup first]
puts [list [::conn::next] [::conn::greet you]]
set c [Counter new]
puts [list [$c bump] [$c twice] [$c bump 5]]
proc failing {} {
    namespace eval ::conn {
	proc broken {} {
	    error "broken inside"
	}
    }
    ::conn::broken
}
puts [catch failing message]:$message
proc looping {} {
    foreach i {1 2} {
	namespace eval ::conn::n$i {}
	namespace eval ::conn::loop { variable v; lappend v x }
    }
    return [list [namespace children ::conn] $::conn::loop::v]
}
puts [looping]
