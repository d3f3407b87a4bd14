# Calls of a procedure that only takes args and does nothing, as programs
# use for disabled logging or debugging hooks. From source Tcl compiles
# such calls away when the procedure exists before its callers are
# compiled; a compiled file's callers were compiled before any procedure
# existed, so they make the call (see README).
proc debug {args} {}
proc work {i} {
    debug "step" $i
    expr {$i % 7}
}
set total 0
for {set i 0} {$i < 250000} {incr i} {
    incr total [work $i]
}
puts $total
