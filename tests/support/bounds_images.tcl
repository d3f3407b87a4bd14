# Hand-made images whose cost to the loader could grow faster than their
# size: many instructions naming one aux item (a jump table, a foreach
# item, a dict update item), and command tables whose lines reach far
# beyond what the image holds. Each generator takes a size n and returns
# the text that mervane::bceval receives. The tests (tests/tcl/bounds.test)
# use them small; bench/loader_bounds.tcl times them at doubling sizes.
#
# Needs images.tcl (seq, xrec, image, prec, handingImage).

namespace eval bounds {}

# One value of a command-location array: a byte up to 127, else 0xFF and
# four bytes, big-endian.
proc bounds::cmdLoc {value} {
    if {$value >= 0 && $value <= 127} { return [binary format c $value] }
    return [binary format cI 255 $value]
}

# An image of format version 3: as images.tcl's image, with every command
# starting at offset 0 and spanning the code, and a command table of
# {line nameLiteral} pairs, one per command.
proc bounds::image3 {code literals table {aux {}} {maxStack 5}} {
    set n [llength $table]
    set deltas [cmdLoc 0][string repeat [cmdLoc 0] [expr {$n - 1}]]
    set lengths [string repeat [cmdLoc [llength $code]] $n]
    set text "$n 0 [llength $code] [llength $literals] 0 [llength $aux] 0 0 $maxStack\
	    [string length $deltas] [string length $lengths] -1 -1\n"
    append text [seq [binary format c* $code]] [seq $deltas] [seq $lengths]
    append text [llength $literals] \n [join $literals ""]
    append text 0\n [llength $aux] \n [join $aux ""]
    append text $n \n
    if {$n > 0} {
	append text [join [lmap entry $table {lindex $entry 0}]] \n
	append text [join [lmap entry $table {lindex $entry 1}]] \n
    }
    return $text
}

proc bounds::signed3 {image} { return "\nZelvox ByteCode 3 0 1.4 8.6\n$image" }

# Big-endian four-byte operand.
proc bounds::int4 {value} {
    return [list [expr {($value >> 24) & 255}] [expr {($value >> 16) & 255}] \
	    [expr {($value >> 8) & 255}] [expr {$value & 255}]]
}

# A jump table record of the given keys, every target `target`.
proc bounds::jumptable {keys target} {
    set text "J\n[llength $keys]\n"
    foreach key $keys { append text [seq $key] $target \n }
    return $text
}

# users jumpTable instructions naming one table of entries keys: each
# "push1 0; jumpTable 0" (7 bytes), every entry jumping to the next push,
# then "push1 0; done". With users 1 the table is the switch's own.
proc bounds::sharedJumptable {users entries} {
    set code {}
    for {set i 0} {$i < $users} {incr i} {
	lappend code 1 0 121 {*}[int4 0]
    }
    lappend code 1 0 0
    set keys {}
    for {set i 0} {$i < $entries} {incr i} { lappend keys k$i }
    return [signed [image $code {{0 2}} [list [xrec x]] {} \
	    [list [jumptable $keys 5]] 1]]
}

# A file that defines f with the given body record and calls it.
proc bounds::calling {bodyRecord} {
    return [handingImage {p} {mervane::bcproc f {} $p; f} [list $bodyRecord]]
}

# A procedure body of one local, v, whose loops name foreach items of
# variables variables each (all v): users loops "push1 0 (the empty
# list); foreach_start item; nop; foreach_step; foreach_end" (10 bytes),
# all naming item 0 when shared, else each its own.
proc bounds::foreachLoops {users variables {shared 1}} {
    set code {}
    for {set i 0} {$i < $users} {incr i} {
	lappend code 1 0 166 {*}[int4 [expr {$shared ? 0 : $i}]] 132 167 168
    }
    lappend code 1 0 0
    set item "N\n1 0 -1\n$variables\n[join [lrepeat $variables 0]]\n"
    set aux [lrepeat [expr {$shared ? 1 : $users}] $item]
    set body [image $code {{0 2}} [list [xrec {}]] {} $aux 3]
    return [calling [prec $body 0 {{v 0 0 {}}}]]
}

# A procedure body of locals d and v naming one dict update item of
# length variables (all v) from starts dictUpdateStart and ends
# dictUpdateEnd instructions: the keys pushed and made a list, the
# starts, the ends, "push1 0; done". Tcl gives an item one start and two
# ends (of the normal and of the exceptional exit); one of each runs.
proc bounds::sharedDictUpdate {starts ends variables} {
    set code [concat {*}[lrepeat $variables {1 0}]]
    lappend code 79 {*}[int4 $variables]
    for {set i 0} {$i < $starts} {incr i} { lappend code 119 0 0 0 0 0 0 0 0 }
    for {set i 0} {$i < $ends} {incr i} { lappend code 120 0 0 0 0 0 0 0 0 }
    lappend code 1 0 0
    set item "D\n$variables\n[join [lrepeat $variables 1]]\n"
    set body [image $code {{0 2}} [list [xrec k]] {} [list $item] [expr {$variables + 1}]]
    return [calling [prec $body 0 {{d 0 0 {}} {v 1 0 {}}}]]
}

# The script "error boom" compiled to version 3 with its one command on
# the given line: push1 0 ("error"), push1 1 ("boom"), invokeStk1 2, done;
# an unused literal of pad bytes makes the image larger.
proc bounds::commandOnLine {line {pad 0}} {
    set literals [list [xrec error] [xrec boom]]
    if {$pad > 0} { lappend literals [xrec [string repeat p $pad]] }
    return [signed3 [image3 {1 0 1 1 6 2 0} $literals [list [list $line 0]]]]
}

# count commands, one per line from first on: the same code, the table
# naming literal 0 for each.
proc bounds::commandsFrom {first count} {
    set table {}
    for {set i 0} {$i < $count} {incr i} { lappend table [list [expr {$first + $i}] 0] }
    return [signed3 [image3 {1 0 1 1 6 2 0} [list [xrec error] [xrec boom]] $table]]
}
