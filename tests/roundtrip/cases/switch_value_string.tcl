# switch without "--" in front of a string that is no literal ("switch $x
# a {...} b {...}"), and with abbreviated options ("-gl", "-m", "-e -n"):
# Tcl leaves these as invocations and reads options from the string's
# value when they run. Their bodies are compiled ahead of time and run as
# from source for every value: one without a leading "-", and one that
# reads as an option, which switch refuses (a bad option such as "-1", an
# option that leaves an odd number of words) with its own error.

proc classify {x} {
    set local seen
    switch $x a { return "a, $local" } b - c { return "b or c" } default { return "other $x" }
}
proc withOption {x} {
    switch -glob $x {a*} { return "glob a" } default { return "glob other" }
}
proc abbreviated {x} {
    set r {}
    switch -gl -- $x {a*} { lappend r gl } default { lappend r "gl other" }
    switch -r -m m -- $x {^(a)(.)} { lappend r "m [lindex $m 2]" } default { lappend r none }
    switch -e -n -- $x ABC { lappend r "nocase exact" }
    return $r
}
proc indexVarAbbreviated {x} {
    switch -r -i where -- $x {b.} { return $where } default { return none }
}
foreach value {a b c zz -1 -glob -- -exact -x {}} {
    puts "classify {$value}: [catch {classify $value} m] $m"
    puts "withOption {$value}: [catch {withOption $value} m] $m"
}
foreach value {abc xyz ABC} {
    puts "abbreviated $value: [catch {abbreviated $value} m] $m"
    puts "indexVarAbbreviated $value: [indexVarAbbreviated $value]"
}
set top -5
puts [catch { switch $top 1 { puts one } default { puts other } } m]:$m
set top 5
switch $top 5 { puts "top five" } default { puts other }
proc failing {x} {
    switch $x a { error "in body" {} {SWITCH ERR} }
}
puts [catch {failing a} m o]:$m:[dict get $o -errorcode]
puts [roundtrip::errorShape $::errorInfo]
