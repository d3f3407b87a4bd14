# Procedures in namespaces whose own commands shadow Tcl's: a body runs
# with the commands of its namespace, as from source, even where Tcl
# would compile the same word inline.
namespace eval ::fmt {
    variable width 4
}
proc ::fmt::row {args} {
    # string here is ::fmt::string, defined below, not Tcl's.
    set out {}
    foreach a $args { lappend out [string $a] }
    join $out |
}
proc ::fmt::string {value} {
    variable width
    format %-*s $width $value
}
puts [::fmt::row a bb ccc]

namespace eval ::codec {}
proc ::codec::encoding {name} { return "codec:$name" }
proc ::codec::describe {} { encoding utf-8 }
proc ::codec::system {} { ::encoding system }
puts [::codec::describe]
puts [expr {[::codec::system] eq [encoding system]}]

namespace eval ::lists {}
proc ::lists::list {args} { return "L([join $args ,])" }
proc ::lists::make {} { list 1 2 [llength {a b c}] }
proc ::lists::dict {args} { return "D$args" }
proc ::lists::lookup {} { dict get {a 1} a }
puts [::lists::make]
puts [::lists::lookup]

# Relative names from the global namespace, nested namespaces.
namespace eval outer::inner {}
proc outer::inner::incr {varName} { upvar 1 $varName v; append v + }
proc outer::inner::count {} { set x 1; incr x; incr x; return $x }
puts [outer::inner::count]

# Tcl's own commands where nothing shadows them.
namespace eval ::other {}
proc ::other::plain {} { string length abcd }
puts [::other::plain]
puts [catch {::fmt::string a b} msg]:$msg
