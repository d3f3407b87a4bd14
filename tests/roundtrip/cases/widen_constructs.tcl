# Procedure definitions behind more than 255 literals: the loader's
# procedure word and the bodies' private copies get literal indexes that
# need four-byte pushes, so every rewritten proc command grows and the
# code around it moves. The definitions stand where Tcl compiles them
# inline at the top level: in if, while, for, switch, catch, subst and
# command substitutions, before and after jumps.
proc early {} {return same}
proc pad args {}
pad w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17 w18 \
    w19 w20 w21 w22 w23 w24 w25 w26 w27 w28 w29 w30 w31 w32 w33 w34 w35 \
    w36 w37 w38 w39 w40 w41 w42 w43 w44 w45 w46 w47 w48 w49 w50 w51 w52 \
    w53 w54 w55 w56 w57 w58 w59 w60 w61 w62 w63 w64 w65 w66 w67 w68 w69 \
    w70 w71 w72 w73 w74 w75 w76 w77 w78 w79 w80 w81 w82 w83 w84 w85 w86 \
    w87 w88 w89 w90 w91 w92 w93 w94 w95 w96 w97 w98 w99 w100 w101 w102 \
    w103 w104 w105 w106 w107 w108 w109 w110 w111 w112 w113 w114 w115 \
    w116 w117 w118 w119 w120 w121 w122 w123 w124 w125 w126 w127 w128 \
    w129 w130 w131 w132 w133 w134 w135 w136 w137 w138 w139 w140 w141 \
    w142 w143 w144 w145 w146 w147 w148 w149 w150 w151 w152 w153 w154 \
    w155 w156 w157 w158 w159 w160 w161 w162 w163 w164 w165 w166 w167 \
    w168 w169 w170 w171 w172 w173 w174 w175 w176 w177 w178 w179 w180 \
    w181 w182 w183 w184 w185 w186 w187 w188 w189 w190 w191 w192 w193 \
    w194 w195 w196 w197 w198 w199 w200 w201 w202 w203 w204 w205 w206 \
    w207 w208 w209 w210 w211 w212 w213 w214 w215 w216 w217 w218 w219 \
    w220 w221 w222 w223 w224 w225 w226 w227 w228 w229 w230 w231 w232 \
    w233 w234 w235 w236 w237 w238 w239 w240 w241 w242 w243 w244 w245 \
    w246 w247 w248 w249 w250 w251 w252 w253 w254 w255 w256 w257 w258 \
    w259 w260 w261 w262 w263 w264 w265 w266 w267 w268 w269 w270 w271 \
    w272 w273 w274 w275 w276 w277 w278 w279 w280 w281 w282 w283 w284 \
    w285 w286 w287 w288 w289 w290 w291 w292 w293 w294 w295 w296 w297 \
    w298 w299
set c 1
if {$c} {
    proc thenBranch {x} {return then$x}
    puts [thenBranch 1]
} else {
    puts never
}
if {!$c} {
    puts never
} elseif {$c == 1} {
    proc elseifBranch {x} {return elseif$x}
    puts [elseifBranch 2]
} else {
    puts never
}
puts [thenBranch 3][elseifBranch 4]

set i 0
while {$i < 4} {
    incr i
    if {$i == 2} continue
    proc inWhile {} {return while}
    puts "[inWhile] $i"
    if {$i == 3} break
}

for {set i 0} {$i < 5} {incr i} {
    if {$i == 1} continue
    proc inFor {n} {expr {$n * 2}}
    puts "for [inFor $i]"
    if {$i == 3} break
}

for {set i 0} {$i < 4} {incr i} {
    switch -- [lindex {b a zz c} $i] {
	a { proc armA {} {return A}; puts [armA] }
	b { proc armB {} {return B}; puts [armB] }
	c { puts C }
	default { proc armD {} {return D}; puts [armD] }
    }
    switch -glob -- [lindex {ab xy q z} $i] {
	a* { proc globA {} {return globA}; puts [globA] }
	default { puts other }
    }
}

set r [catch {
    proc inCatch {} {error "from inCatch"}
    puts before
    inCatch
    puts never
}]
puts "catch $r"

puts [subst {<[proc inSubst {} {return subst}][inSubst]>}]
puts [list [proc inSubstitution {} {return cs}] [inSubstitution]]

for {set i 1} {$i <= 2} {incr i} {
    set j 0
    while {$j < 3} {
	incr j
	catch {
	    proc nested {a b} {return $a.$b}
	    puts [nested $i $j]
	    if {$j == 1} continue
	    break
	}
    }
}

# Same body text as early: each gets a private copy, so both the command
# word push and the body push grow.
proc sameA {} {return same}
proc sameB {x} {return same}
for {set i 0} {$i < 2} {incr i} {
    proc sameC {} {return same}
}
set text {return same}
puts [list [early] [sameA] [sameB 1] [sameC] $text]

proc lastOne {} {return last}
puts [lastOne]
