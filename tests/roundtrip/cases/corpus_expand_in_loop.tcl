# From tcllib's clay.tcl (clay::tree::_sanitizeb): an argument expansion
# inside the body of a `dict for` in a procedure. The loop runs under a
# catch that began with the dictionary on the stack, and the body runs
# below that depth, so an error raised while the expansion is being built
# reaches the catch's handler with the expansion's mark still in place
# (Tcl drops only marks made at or above the catch's depth); the handler
# only rethrows, and the engine clears the mark when the procedure ends.
proc flatten {path varname dict} {
    upvar 1 $varname result
    dict for {field value} $dict {
	if {$field eq "."} continue
	if {[llength $value] > 1 && [llength $value] % 2 == 0} {
	    flatten [list {*}$path $field] result $value
	} else {
	    dict set result {*}$path $field $value
	}
    }
}
set out {}
flatten {} out {a {b 1 c 2} . skipped d 3}
puts $out
proc flattenUnset {dict} {
    dict for {field value} $dict {
	dict set result {*}$missing $field $value
    }
}
puts [catch {flattenUnset {a 1}} msg]:$msg
proc joinAll {lists} {
    set all {}
    foreach l $lists {
	if {$l eq ""} continue
	lappend all {*}$l
    }
    return $all
}
puts [joinAll {{1 2} {} {3 4 5}}]
