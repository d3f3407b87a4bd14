# The depth of `info frame` and the level of each frame, from the top
# level of the file, procedures, nested procedures, namespace bodies,
# TclOO methods, uplevel, coroutines and a file sourced from this one. A
# compiled file runs its image in place of its own frame, so the numbers
# are those of the source.

proc frames {where} {
    set depth [info frame]
    set levels {}
    for {set k 1} {$k < $depth} {incr k} {
	set frame [info frame $k]
	lappend levels [expr {[dict exists $frame level] ? [dict get $frame level] : "-"}]
    }
    puts "$where: depth $depth, info level [info level], frame levels {$levels}"
}

frames "top level"
puts "top level itself: [info frame]"
proc one {} { frames "in a procedure" }
proc two {} { one }
one
two
if {1} { frames "in an if body" }
foreach x {1} { frames "in a foreach body" }
namespace eval ns { ::frames "in a namespace body" }
proc ns::deeper {} { ::two }
ns::deeper
oo::class create C {
    method m {} { frames "in a method" }
}
[C new] m
proc up {} { uplevel 1 { frames "in uplevel" } }
up
coroutine co apply {{} { frames "in a coroutine"; yield; frames "resumed" }}
co
set f [file join [file dirname [info script]] frame_depth_helper.tcl]
set chan [open $f w]
puts $chan {frames "in a sourced file"}
close $chan
source $f
file delete $f
puts "after: [info frame]"
