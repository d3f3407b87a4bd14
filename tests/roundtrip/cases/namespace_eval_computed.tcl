# namespace eval whose namespace word is no literal, its script compiled
# for any namespace: one namespace per connection made by a procedure
# (irc's connections, multiplexer's instances), names relative to the
# procedure's namespace and absolute, a namespace evaluated into again
# after it gained commands of the names of Tcl's own that the script
# does not call (logger's "info" and "error" levels), procedures with
# relative names inside, codes and errors that leave the script.
namespace eval ::net { variable next 0 }
proc ::net::connect {host} {
    variable next
    set name [format "%s::conn%s" [namespace current] [incr next]]
    namespace eval $name {
	variable host
	variable sent {}
	proc send {msg} {
	    variable sent
	    lappend sent $msg
	    return "[namespace tail [namespace current]] sent [llength $sent]"
	}
	proc peer {} { variable host; return $host }
    }
    set ${name}::host $host
    return $name
}
set a [net::connect alpha]
set b [net::connect beta]
puts [list $a [${a}::send hi] [${a}::send there] [${b}::send x] [${b}::peer]]

proc ::net::service {svc} {
    namespace eval tree::$svc {
	variable level notice
	proc setlevel {l} { variable level $l; return [namespace current]=$l }
    }
    foreach lvl {info error} {
	interp alias {} [namespace current]::tree::${svc}::$lvl {} ::apply {{args} {return logged}}
    }
    namespace eval tree::$svc {
	variable count [llength [lsort [list c b a]]]
	puts "again in [namespace current]: $count [setlevel debug] [::info exists level]"
    }
    return [namespace eval tree::$svc { namespace which setlevel }]
}
puts [net::service one]
puts [net::service two::deeper]

set where ::top
namespace eval $where {
    namespace eval sub {}
    proc sub::f {} { return [namespace current] }
    set v [string toupper abc]
}
puts [list [::top::sub::f] $::top::v]
foreach ns {:: ::g1 g2} {
    puts [namespace eval $ns { list [namespace current] [info level] [string length $ns] }]
}
proc leave {ns code} {
    set r [catch {namespace eval $ns [list return -code $code out]} m]
    lappend r $m [catch { namespace eval $ns { error "inside [namespace current]" } } m] $m
    lappend r [catch { namespace eval $ns { expr {1 + "a"} } } m] $m
    return $r
}
puts [leave ::l1 ok]
puts [leave ::l2 break]
proc loops {} {
    set r {}
    foreach n {1 2 3 4} {
	namespace eval [list ::loop$n] {
	    if {[namespace tail [namespace current]] eq "loop2"} continue
	    if {[namespace tail [namespace current]] eq "loop4"} break
	    lappend r ok
	}
	lappend r $n
    }
    return $r
}
puts [loops]
