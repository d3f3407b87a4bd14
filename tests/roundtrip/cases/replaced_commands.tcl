# Commands that Tcl compiles inline, replaced by the file itself: defined
# with proc (at the top level, in a namespace body, inside a loop), renamed
# away and defined again, aliased, imported. From source Tcl notices the
# replacement and compiles the commands again; the compiled file calls
# them by name, so every call reaches the file's own command as from
# source.

rename dict _dict
proc dict {args} { return "own dict: $args" }
puts [dict get {a 1} a]
proc usesDict {} { dict create k v }
puts [usesDict]
rename dict {}
rename _dict dict
puts [dict get {a 1} a]

namespace eval ns {
    proc incr {args} { return "ns incr $args" }
    proc useIncr {} { set i 0; return [incr i] }
}
puts [ns::useIncr]
proc ns::qualified {} { set i 0; incr i 5 }
puts [ns::qualified]
proc globalIncr {} { set i 0; incr i 5 }
puts [globalIncr]

proc loop {} {
    set r {}
    for {set i 0} {$i < 3} {incr i} {
	if {$i == 1} { proc ::llength args { return 99 } }
	lappend r [llength {a b}]
    }
    return $r
}
puts [loop]
rename llength {}

interp alias {} lindex {} string toupper
puts [lindex abc]
proc usesLindex {} { lindex {a b} 1 }
puts [usesLindex]

namespace eval other {
    namespace export str*
    proc strlen {s} { return "other strlen $s" }
    proc string {args} { return "other string $args" }
}
namespace eval importer {
    namespace import ::other::*
    proc useString {} { string length abc }
}
puts [importer::useString]

proc set {args} { return "own set: $args" }
puts [set x 1]
