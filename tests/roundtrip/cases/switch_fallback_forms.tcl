# switch in the forms that Tcl leaves as invocations (-matchvar, -indexvar,
# -nocase with -exact, options without "--" in front of a literal string),
# with separate pattern and body words: their bodies are compiled ahead of
# time, at the top level and in procedure bodies, and behave as from
# source: fall-through bodies, locals reached by name, break, continue and
# return, procedures defined inside, nesting, and errors with their
# errorInfo (roundtrip::errorShape).

namespace eval ::sw {
    proc helper {x} { return "helper $x" }
    proc classify {x} {
	set local "seen"
	switch -regexp -matchvar m -- $x ^a(.) {
	    return "a then [lindex $m 1], $local"
	} ^b - ^c {
	    return "b or c: [helper $x]"
	} default {
	    return "other $x"
	}
    }
    proc indices {x} {
	switch -regexp -indexvar where -- $x {(\d+)} { return $where } default { return none }
    }
}
foreach {input} {a1 b2 c3 zz} {
    puts "classify $input: [::sw::classify $input]"
}
puts "indices: [::sw::indices ab12] [::sw::indices ab]"

proc nocaseExact {x} {
    set out {}
    switch -nocase -exact -- $x ABC { lappend out abc } Def - GHI { lappend out def/ghi } default {
	lappend out "miss $x"
    }
    switch -exact -nocase -- $x abc { lappend out again }
    return $out
}
foreach input {abc aBc def ghi xyz} {
    puts "nocaseExact $input: [nocaseExact $input]"
}

proc loops {} {
    set out {}
    foreach v {1 2 3 4 5} {
	switch -regexp -matchvar m -- $v {^2$} continue {^4$} break default { lappend out $v:$m }
    }
    set n 0
    while {$n < 10} {
	incr n
	switch -nocase -exact -- $n 3 { return "returned at $n, $out" }
    }
    return unreachable
}
puts [loops]

proc nested {x y} {
    switch -regexp -matchvar outer -- $x {^o} {
	switch -nocase -exact -- $y IN {
	    proc madeInside {} { return "made inside" }
	    return "[lindex $outer 0]/in [madeInside]"
	} default { return "[lindex $outer 0]/other" }
    } default { return neither }
}
puts "[nested out in] [nested oo x] [nested q q]"

proc levels {x} {
    switch -regexp -matchvar m -- $x . { return "[info level] [lindex [info level 0] 0]" }
}
puts [levels x]

proc upvars {name} {
    upvar 1 $name target
    switch -regexp -matchvar m -- $target {^(\w+)$} { set target "<[lindex $m 1]>" }
}
set word hello
upvars word
puts $word

# Errors inside the bodies.
proc failing {x} {
    switch -regexp -matchvar m -- $x a {
	set y 1
	error "boom $x" {} {MY BOOM}
    } default { return fine }
}
puts [catch {failing abc} msg opts]:$msg:[dict get $opts -errorcode]
puts [roundtrip::errorShape $::errorInfo]
proc wrongArgs {x} {
    switch -nocase -exact -- $x A {
	lindex
    }
}
puts [catch {wrongArgs a} msg]:$msg
puts [roundtrip::errorShape $::errorInfo]

# At the top level.
set caught [catch {
    switch -nocase -exact -- X x {
	set z 2
	error top
    }
} msg]
puts $caught:$msg
puts [roundtrip::errorShape $::errorInfo]
set out {}
foreach v {a b c} {
    switch -regexp -matchvar m -- $v b continue default { lappend out $v }
}
puts $out
switch -nocase -exact -- Q q {
    proc atTop {} { return "defined at the top" }
}
puts [atTop]
# A body that is empty or a comment stays as it is.
puts [list [switch -nocase -exact -- a A {}] [switch -regexp -matchvar m -- a a {# nothing}]]
# The results of the bodies are the command's.
puts [switch -regexp -matchvar m -- abc {b(c)} { string toupper [lindex $m 1] }]

# The form with the patterns and bodies in one list word: written out as
# separate words, its bodies compiled.
proc markdown {text} {
    set out {}
    foreach line [split $text \n] {
	switch -regexp -matchvar m -- $line {
	    {^#+ (.*)$} {
		lappend out "heading [lindex $m 1]"
	    }
	    {^\* (.*)$} - {^- (.*)$} {
		lappend out "item [lindex $m 1]"
	    }
	    {^$} { continue }
	    {^stop} { break }
	    "^quoted \\{(.)\\}" { lappend out "escaped [lindex $m 1]" }
	    default {
		lappend out "text $line"
	    }
	}
    }
    return $out
}
puts [markdown "# Title\n* one\n- two\n\nquoted {x}\nplain\nstop\nafter"]
# No "--" in front of a string that starts with "-".
proc dashes {x} {
    switch -regexp -matchvar m $x {
	{^-(.*)} { return "option-like [lindex $m 1]" }
	default { return plain }
    }
}
puts "[dashes -exact] [dashes --] [dashes x]"
# A body whose code does not compile raises its error only when it runs.
proc badArm {x} {
    switch -regexp -matchvar m -- $x {
	a { proc inner {} { expr {(1} }; inner }
	default { return ok:$x }
    }
}
puts "[badArm b] [catch {badArm a} m]:$m"
# Errors in a body of the list form, and at the top level.
proc listFailing {x} {
    switch -nocase -exact -- $x {
	A {
	    set y 1
	    error "list boom" {} {LIST BOOM}
	}
    }
}
puts [catch {listFailing a} msg opts]:$msg:[dict get $opts -errorcode]
puts [roundtrip::errorShape $::errorInfo]
set r {}
foreach v {abc Abd xyz} {
    switch -regexp -nocase -matchvar q -- $v {
	^a(b)c { lappend r "[lindex $q 1] first" }
	^a(b) { lappend r "[lindex $q 1] second"; continue }
	default { lappend r other }
    }
    lappend r after
}
puts $r
# A switch in the string word of another.
puts [switch -regexp -matchvar outer -- [switch -nocase -exact -- K {k { string cat inner }}] {
    ^in(.*) { list matched [lindex $outer 1] }
}]
