# From tcllib's ldap.tcl (namespace import ::asn::*), page's parsers
# (::grammar::me::tcl::*) and valtype (::valtype::common::*): imports by
# pattern, at the top level, in namespace bodies, with -force and inside a
# catch, of commands that Tcl does not compile inline. The code around
# them stays compiled inline; the imported commands are called by name.
namespace eval ::asn {
    proc asnSequence {args} { return "seq([join $args ,])" }
    proc asnInteger {n} { return "int($n)" }
    namespace export asn*
}
namespace eval ::valtype::common {
    proc badchar {x} { return "bad $x" }
    namespace export *
}
namespace eval ::ldap {
    namespace import ::asn::*
    proc encode {a b} {
	set parts {}
	foreach n [list $a $b] { lappend parts [asnInteger $n] }
	return [asnSequence {*}$parts [string length $a$b]]
    }
}
puts [::ldap::encode 12 345]
namespace eval ::valtype::luhn {
    namespace import -force ::valtype::common::*
    proc check {x} {
	if {![string is digit $x]} { return [badchar $x] }
	return [expr {[string length $x] % 2}]
    }
}
puts [list [::valtype::luhn::check 123] [::valtype::luhn::check 1a]]
puts [catch {namespace eval ::other { namespace import ::nosuch::* }} message]
puts $message
namespace import ::asn::asnInteger* ::valtype::common::b*
puts [list [asnInteger 7] [badchar q] [lsort [namespace import]]]
proc later {} { dict get {k v} k }
puts [later]
