# A command invoked with many words already on the stack, inside a loop,
# that ends with break or continue: Tcl unwinds the stack through handlers
# behind the invocation, and the jump over those handlers is long enough
# to be widened.
proc pad args { lappend ::out [llength $args] }
proc step {i} {
    if {$i == 2} { return -code continue }
    if {$i == 4} { return -code break }
    return $i
}

set out {}
for {set i 1} {$i <= 5} {incr i} {
    pad w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21 w22 w23 w24 w25 w26 w27 w28 w29 w30 w31 w32 w33 w34 w35 w36 w37 w38 w39 w40 w41 w42 w43 w44 w45 w46 w47 w48 w49 w50 w51 w52 w53 w54 w55 w56 w57 w58 w59 w60 w61 w62 w63 w64 w65 w66 w67 w68 w69 [step $i]
    lappend out done$i
}
puts "for: $out"

set out {}
set i 0
while {[incr i] <= 5} {
    pad w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21 w22 w23 w24 w25 w26 w27 w28 w29 w30 w31 w32 w33 w34 w35 w36 w37 w38 w39 w40 w41 w42 w43 w44 w45 w46 w47 w48 w49 w50 w51 w52 w53 w54 w55 w56 w57 w58 w59 w60 w61 w62 w63 w64 w65 w66 w67 w68 w69 [step $i]
    lappend out done$i
}
puts "while: $out"

proc inBody {} {
    set ::out {}
    foreach i {1 2 3 4 5} {
	pad w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21 w22 w23 w24 w25 w26 w27 w28 w29 w30 w31 w32 w33 w34 w35 w36 w37 w38 w39 w40 w41 w42 w43 w44 w45 w46 w47 w48 w49 w50 w51 w52 w53 w54 w55 w56 w57 w58 w59 w60 w61 w62 w63 w64 w65 w66 w67 w68 w69 [step $i]
	lappend ::out done$i
    }
    set j 0
    while {[incr j] <= 5} {
	pad w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21 w22 w23 w24 w25 w26 w27 w28 w29 w30 w31 w32 w33 w34 w35 w36 w37 w38 w39 w40 w41 w42 w43 w44 w45 w46 w47 w48 w49 w50 w51 w52 w53 w54 w55 w56 w57 w58 w59 w60 w61 w62 w63 w64 w65 w66 w67 w68 w69 [step $j]
	lappend ::out again$j
    }
    return $::out
}
puts "proc: [inBody]"
