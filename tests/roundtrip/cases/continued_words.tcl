# From tcllib's fileutil.tcl (touch, defined inside an `if` on the Tcl
# version, its usage message continued over two lines) and textutil's
# split.tcl: braced words of if, while, for and expr that hold a
# backslash-newline. The commands compile inline and the procedures inside
# them are precompiled; every value, line and error is as from source.
if {[package vsatisfies [package provide Tcl] 8.3]} {
    proc touch {args} {
	set usage ": [lindex [info level 0] 0]\
		      \[options] filename ...\noptions:"
	return $usage
    }
}
puts [touch a b]
set n 0
while {$n < \
       3} {
    incr n
}
puts $n
for {set i 0} {$i < 2} {incr i} {
    puts "i $i \
	  continued"
}
puts [expr {1 + \
	    2}]
if {1} {
    # a comment continued \
    puts "never printed"
    set l {a \
	   b}
    puts [list [llength $l] $l]
    set q "x\
	   y"
    puts $q
} else {
    puts "no \
	  else"
}
proc failing {} {
    if {1} {
	set x "a\
	    b"
	error "failed here"
    }
}
catch failing m o
regexp {procedure "failing" line (\d+)} [dict get $o -errorinfo] -> line
puts "$m at line $line, errorline [dict get $o -errorline]"
if {1} {
    puts [catch {if {[string length \
	    abc] > "x"} { puts yes }} m]:$m
}
