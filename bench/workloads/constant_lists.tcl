# Constant lists: [list ...] of constant words, which Tcl compiles to one
# list literal, handed to commands that take a fast path for pure lists
# (eval, concat, {*}, foreach), at the top level and in procedures.
set letters [list a b c d e f g h i j k l m n o p q r s t u v w x y z]
proc viaEval {l} { eval [list list] $l }
proc viaConcat {} {
    set l [list alpha beta gamma delta]
    concat $l $l
}
proc viaExpand {} {
    set l [list 1 2 3 4 5 6 7 8]
    tcl::mathfunc::max {*}$l
}
proc overList {} {
    set n 0
    foreach w [list one two three four five six] { incr n [string length $w] }
    return $n
}
set total 0
for {set i 0} {$i < 60000} {incr i} {
    incr total [llength [viaEval $letters]]
    incr total [llength [viaConcat]]
    incr total [viaExpand]
    incr total [overList]
    incr total [llength [eval [list list] $letters]]
}
puts $total
