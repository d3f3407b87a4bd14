# Errors of commands nested in the words of other commands ([...] two and
# three deep, over several lines), in every context that compiles them:
# the top level of the file (which `source` compiles whole, so Tcl logs
# only the innermost command there too), procedure bodies, namespace
# bodies, uplevel, catch with and without variables, if and while bodies,
# braced and unbraced expressions, and commands compiled inline (set,
# dict get, string length) or called (puts, lindex, a procedure). From
# compiled code Tcl logs one entry, the innermost command at the error:
# errorInfo, its line and -errorline must be the source's.

proc report {what options} {
    puts "--- $what: -errorline [dict get $options -errorline]"
    puts [roundtrip::errorShape [dict get $options -errorinfo]]
}

proc fail {args} { error "failed $args" {} {APP FAIL} }

# Each script runs in a procedure of its own, inside the catch of a
# namespace body, through uplevel and through eval: every context in which
# Tcl compiles it.
set scripts {
    two-deep {puts [string length [fail a]]}
    three-deep {puts [string length [lindex [fail b]]]}
    inline-outer {set x [string length [lindex [fail c]]]}
    dict-get {dict get [info frame -99] type}
    quoted-word {puts "a [string length [fail d]] b"}
    braced-expr {expr {[string length [fail e]] + 1}}
    unbraced-expr {expr [string length [fail f]] + 1}
    if-body {if {1} {puts [string length [fail g]]}}
    if-condition {if {[string length [fail h]]} {puts x}}
    procedure-inside {puts [string length [fail i]]}
    inline-innermost {set x [string length [lindex {a b} bad]]}
    expr-innermost {puts [string length [expr {1 / 0}]]}
    over-lines {puts [string length [lindex {a
	b} [fail j]]]}
    on-later-line {set y 1
	set z [list a "b
	    [string length [fail k]]"]}
}
set n 0
foreach {name script} $scripts {
    proc case$n {} "set v 1\n$script"
    catch case$n m o
    report "$name in a procedure" $o
    catch [list uplevel #0 $script] m o
    report "$name through uplevel" $o
    catch [list eval $script] m o
    report "$name through eval" $o
    namespace eval ns [list catch $script ::m ::o]
    report "$name in a namespace body" $o
    incr n
}

# The same at the top level of the file, which source compiles with it.
catch {puts [string length [lindex [fail top]]]} m o
report "three deep in a catch of the top level" $o
catch {
    set a 1
    puts [string length \
	[lindex [fail top2]]]
} m o
report "over lines in a catch of the top level" $o
if {1} {
    catch {
	dict get [info frame -99] type
    } m o
    report "dict get in an if body" $o
}
set i 0
while {$i < 1} {
    incr i
    catch {puts [string length [fail while]]} m o
    report "in a while body" $o
}
proc called {} {
    set q 1
    puts [string length [fail called]]
}
catch {puts [string length [called]]} m o
report "a procedure called from nested words" $o

# Uncaught: the file's line is the innermost command's, as source gives it.
set last 1
puts [string length \
    [lindex \
	[fail last]]]
