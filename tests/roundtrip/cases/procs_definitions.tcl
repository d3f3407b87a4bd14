# Procedure definitions of every literal shape, defined from precompiled
# bodies, next to definitions whose words are substituted and stay plain
# proc calls.
proc none {} { return none }
proc one {a} { return $a }
proc defaults {a {b 2} {c {x y}} {d {}}} { list $a $b $c $d }
proc rest {a args} { list $a $args }
proc onlyArgs {args} { llength $args }
proc argsNotLast {args b} { list $args $b }
proc empty {} {}
proc {name with spaces} {x} { return "spaced $x" }
proc ünïcödé {x} { return "ü$x" }
proc a( {x} { return "paren $x" }
proc x) {} { return "close" }
proc a(1)b {} { return "inner parens" }
proc [string repeat n 60] {} { return long }
puts [none]|[one 1]|[defaults 1]|[defaults 1 b c d]|[rest 1]|[rest 1 2 3]
puts [onlyArgs]|[onlyArgs 1 2]|[argsNotLast 1 2]|[empty]|[{name with spaces} 1]
puts [ünïcödé 2]|[a( 3]|[x)]|[a(1)b]|[[string repeat n 60]]
puts [info args defaults]|[info default defaults c v]:$v|[info default defaults a v]
foreach call {{one} {one 1 2} {defaults} {rest}} {
    puts [catch $call msg]:$msg
}

# Shared body texts: every procedure gets its own copy.
proc twinA {x} { return "twin $x" }
proc twinB {x y} { return "twin $x" }
proc twinC {} { return "twin $x" }
set literal { return "twin $x" }
puts [twinA 1]|[twinB 2 3]|[catch twinC m]:$m|$literal

# Substituted words: plain proc calls.
set name dynamic
proc $name {} { return dyn }
proc fromVar {} "return $name"
proc dynArgs [list a {b 9}] { list $a $b }
puts [dynamic]|[fromVar]|[dynArgs 1]

# Redefinition, rename, deletion, recursion, a procedure defining another.
proc again {} { return first }
puts [again]
proc again {} { return second }
puts [again]
rename again renamed
puts [renamed]|[llength [info procs again]]
proc fact {n} { expr {$n <= 1 ? 1 : $n * [fact [expr {$n - 1}]]} }
puts [fact 10]
proc maker {name} { proc $name {} "return made-$name"; return ok }
puts [maker made1]|[made1]
proc outer {} { proc inner {} { return inner }; inner }
puts [outer]|[inner]

# Locals beyond the arguments, upvar, uplevel, global, errors.
proc locals {a} { set b [expr {$a * 2}]; set c $b$b; list $a $b $c }
proc setCaller {name} { upvar 1 $name v; set v set-by-proc }
proc levels {} { uplevel 1 {set fromUplevel yes} }
set g 10
proc useGlobal {} { global g; incr g }
puts [locals 3]
setCaller viaUpvar; levels; useGlobal
puts $viaUpvar|$fromUplevel|$g
proc fails {} { error "failure" "" {APP FAIL} }
puts [catch fails m o]:$m:[dict get $o -errorcode]
proc returnsCode {} { return -code break }
puts [catch returnsCode]

# A procedure that replaces a command Tcl compiles inline, defined after a
# body that uses the command: the body calls the replacement, as from
# source, where it compiles when first called.
proc collect {} { set l {}; lappend l a b; return $l }
rename lappend tclLappend
proc lappend {name args} { upvar 1 $name v; tclLappend v <$args> }
puts [collect]
