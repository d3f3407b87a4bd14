# From tcllib's clay.tcl (clay::tree::_sanitizeb): an argument expansion
# inside the body of a `dict for` in a procedure, where the loop can also
# be left by `continue` before the expansion starts.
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
proc joinAll {lists} {
    set all {}
    foreach l $lists {
	if {$l eq ""} continue
	lappend all {*}$l
    }
    return $all
}
puts [joinAll {{1 2} {} {3 4 5}}]
