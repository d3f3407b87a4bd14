# From tcllib's huddle.tcl (huddle::jsondump): `subst` of a literal with a
# command substitution inside a procedure; Tcl compiles it inline, with the
# code that passes on break, continue and return of the substituted script.
proc quote {key value} {
    return [subst {"$key":[string toupper $value]}]
}
puts [quote name value]
proc stops {items} {
    set out {}
    foreach i $items {
	lappend out [subst {<[if {$i eq "x"} break; set i]>}]
    }
    return $out
}
puts [stops {a b x c}]
