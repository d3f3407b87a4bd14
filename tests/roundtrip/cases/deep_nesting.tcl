# Deeply nested control structures, scripts and procedures.
set depth 0
if 1 { if 1 { if 1 { if 1 { if 1 { if 1 { if 1 { if 1 { if 1 { if 1 {
if 1 { if 1 { if 1 { if 1 { if 1 { if 1 { if 1 { if 1 { if 1 { if 1 {
    set depth 20
} } } } } } } } } }
} } } } } } } } } }
puts $depth
set r [catch { catch { catch { catch { catch { error x } ; error y } ; error z } } } m]
puts "$r $m"
proc p0 {} { return [p1] }
proc p1 {} { return [p2] }
proc p2 {} { return [p3] }
proc p3 {} { foreach a {1} { foreach b {2} { foreach c {3} { switch $c { 3 { while 1 { return "$a$b$c" } } } } } } }
puts [p0]
set s [string repeat "\[list " 40]x[string repeat "\]" 40]
puts [eval $s]
puts [expr {((((((((((1+2)*3)-4)/5)+6)*7)-8)+9)*10))}]
