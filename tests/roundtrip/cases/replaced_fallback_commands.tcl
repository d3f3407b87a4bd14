# A file that replaces switch or while by an alias: their invocations in
# the forms Tcl leaves as calls stay calls of whatever command has the
# name when they run, as from source, before the alias and after it.

namespace eval ::rep {
    proc f {x} {
	switch -regexp -matchvar m -- $x a { return A } default { return D }
    }
    proc g {x} {
	switch -nocase -exact -- $x {A { return "list A" } default { return "list D" }}
    }
    proc h {} {
	set test {$n < 2}
	set n 0
	while $test { incr n }
	return "while ran $n"
    }
    proc mine {args} { return "mine: [llength $args] words" }
}
puts "[::rep::f a] [::rep::g a] [::rep::h]"
interp alias {} ::rep::switch {} ::rep::mine
interp alias {} ::rep::while {} ::rep::mine
puts "[::rep::f a] [::rep::g a] [::rep::h]"
