# Writes a script of the least and greatest forms that Tcl's compiler
# emits for the instructions whose counts and operands the loader accepts
# only in Tcl's forms: strcat, concatStk, tailcall, yieldToInvoke, syntax,
# returnImm, invokeReplace, regexp, clockRead and the least counts of
# lindex, lset, dict and next. The long words are written out so that the
# bodies stay literal, and so precompiled.
set parts300 [string repeat {$x-} 300]
set words300 [string repeat {$x } 300]
set args253 [join [lrepeat 253 x]]
set out [open [lindex $argv 0] w]
puts $out [string map [list @PARTS300@ $parts300 @WORDS300@ $words300 @ARGS253@ $args253] {
# generated: the edge forms of the instructions the loader narrows
proc show {args} { puts [join $args " "] }
set a A; set b B

# strcat of two parts and of 300 (255, then the rest); string cat, format,
# subst and dict append of several parts
proc parts {x} { return "@PARTS300@" }
proc two {} { return "$::a$::b" }
proc cats {x} { string cat @WORDS300@ }
proc fmt {x} { format %s-%s-%s $x $x $x }
proc sub {x} { subst {$x[set x]$x} }
proc dapp {} { set d {}; dict append d k $::a $::b x; dict append d k $::a $::b; set d }
show strcat [string length [parts x]] [two] [string length [cats y]] [fmt q] [sub s] [dapp]

# concat of one runtime word and of several
proc cc {x} { concat $x }
proc cc2 {x} { concat $x $x a $x }
show concat [cc {a b}] [cc2 {c d}]

# tailcall of the command alone, of 254 words, and expanded
proc target args { llength $args }
proc t1 {} { tailcall target }
proc t254 {} { tailcall target @ARGS253@ }
proc texp {} { set l {1 2 3}; tailcall target {*}$l }
show tailcall [t1] [t254] [texp]

# yieldto of the command alone and of several words, inside loops and a
# catch, with items below it, and expanded
proc zero {} { return z }
proc producer {} {
    set l {}
    lappend l [yieldto list one]
    lappend l [yieldto zero]
    foreach x {a b} { lappend l [yieldto list loop $x] }
    while 1 { lappend l [string cat < [yieldto list while] >]; break }
    catch { lappend l [yieldto list caught] }
    lappend l [yieldto list {*}[list exp anded]]
    return $l
}
set all {}
set r [coroutine p1 producer]
while {[info commands p1] ne ""} { lappend all $r; set r [p1 resumed[llength $all]] }
show yieldto $all $r

# syntax: errors Tcl finds while compiling and raises when the code runs
proc divide {} { expr {1/0} }
proc badFormat {} { format %z 1 }
show syntax [catch divide m] $m [catch badFormat m] $m

# returnImm: codes of every kind, levels from 0 to the greatest
proc r0 {} { return -code 7 -level 0 seven }
proc rBreak {} { foreach i {1 2 3} { return -code 3 -level 0 }; return afterBreak }
proc r5 {} { return -code error -level 5 deep }
proc rBig {} { return -level 2147483647 -code 9 big }
proc up5 {} { list [catch r5 m] $m }
show returnImm [catch r0 m] $m [rBreak] [up5] [catch rBig m] $m

# invokeReplace: subcommands of Tcl's ensembles and of nested ones
proc enc {x} { binary encode base64 $x }
proc isInt {x} { string is integer -strict $x }
proc which {} { namespace which -command set }
proc exists {} { info exists ::a }
namespace eval ens {
    namespace export *
    namespace ensemble create
    namespace eval sub {
	namespace export *
	namespace ensemble create
	proc leaf args { llength $args }
    }
    namespace ensemble configure ::ens -map {sub ::ens::sub}
}
proc deep {} { ens sub leaf 1 2 3 }
show invokeReplace [enc hello] [isInt 12] [which] [exists] [deep]

# regexp: advanced, and with -nocase, from regexp and from switch
proc re {x} { list [regexp {^a+b$} $x] [regexp -nocase {^a+b$} $x] }
proc sw {x} { switch -regexp -nocase -- $x {^A+ {return up} default {return other}} }
show regexp [re aab] [re AAB] [sw aaa] [sw b]

# clockRead: the four clocks
proc clocks {} {
    lmap v [list [clock clicks] [clock clicks -milliseconds] [clock clicks -microseconds] \
	    [clock seconds] [clock milliseconds] [clock microseconds]] {string is wide $v}
}
show clock [clocks]

# the least counts of lindex, lset, dict get, exists, set and unset, next
# and nextto
proc counts {} {
    set l {{a b} {c d}}
    set d {k {j v}}
    lset l 0 0 X
    lset l {Y Z}
    dict set d k j w
    dict set d k2 v2
    dict unset d k j
    dict unset d k2
    list [lindex $l 0 0] [lindex $l] [dict get $d k] [dict exists $d k] $l $d
}
oo::class create A { method m args { return A:$args } }
oo::class create B { superclass A; method m args { list [next] [next 1 2] [nextto A x] } }
show counts [counts] [[B new] m]
}]
close $out
