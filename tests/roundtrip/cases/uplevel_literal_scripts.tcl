# uplevel with a literal script (uplevel 1 {...}, uplevel {...}, uplevel
# #0 {...}, uplevel 2 {...}): its script is compiled ahead of time and runs
# as from source in the frame it names: that frame's variables and
# namespace, info level and info frame, break, continue and return of the
# code there, procedures defined inside, and errors with their errorInfo
# (roundtrip::errorShape); a word that reads as a level, a bad level and a
# script that does not compile behave as from source.

proc setInCaller {} {
    uplevel 1 { set fromBelow [expr {$base * 2}] }
    uplevel { lappend trail one }
    uplevel #0 { set ::atTop [info level] }
}
proc caller {} {
    set base 21
    set trail start
    setInCaller
    list $fromBelow $trail $::atTop
}
puts [caller]
set base 5
setInCaller
puts [list $fromBelow $trail $atTop]

namespace eval ::app {
    proc helper {} { return app-helper }
    proc run {} { ::lib::inCaller }
}
namespace eval ::lib {
    proc helper {} { return lib-helper }
    proc inCaller {} {
	uplevel 1 { list [namespace current] [helper] [info level] }
    }
    proc twoUp {} { inner }
    proc inner {} { uplevel 2 { set deep [info level] } }
}
puts [::app::run]
proc outer {} { ::lib::twoUp; return $deep }
puts [outer]

proc defineAbove {} {
    uplevel #0 { proc definedAbove {x} { return "defined $x" } }
}
defineAbove
puts [definedAbove 1]

proc looping {} {
    set out {}
    foreach v {1 2 3 4 5} { uplevel 0 { if {$v == 2} continue; if {$v == 4} break; lappend out $v } }
    return $out
}
puts [looping]
proc returnAbove {} { uplevel 1 { return "returned early" } }
proc returning {} { returnAbove; return late }
puts [returning]

proc framesBelow {} { uplevel 1 { list [info level] [info frame] } }
proc frames {} { list [info level] [info frame] [framesBelow] }
puts [frames]

proc failAbove {} {
    uplevel 1 {
	set y 1
	error "failed above" {} {UPLEVEL ERR}
    }
}
proc failing {} { failAbove }
puts [catch failing msg opts]:$msg:[dict get $opts -errorcode]
puts [roundtrip::errorShape $::errorInfo]
proc badCommand {} { uplevel 1 { lindex } }
puts [catch badCommand msg]:$msg
puts [roundtrip::errorShape $::errorInfo]
proc badSyntax {} { uplevel 1 { expr {(} } }
puts [catch badSyntax msg]:$msg
proc badLevel {} { uplevel 7 { set x 1 } }
puts [catch badLevel msg opts]:$msg:[dict get $opts -errorcode]
proc levelOnly {} { uplevel {#1 set x 1} }
puts [catch levelOnly msg]:$msg
proc digitScript {} { uplevel {1} }
puts [catch digitScript msg]:$msg
puts [list [uplevel #0 {}] [uplevel #0 {# only a comment}]]
proc nested {} { uplevel 1 { uplevel #0 { string toupper nested } } }
puts [nested]
