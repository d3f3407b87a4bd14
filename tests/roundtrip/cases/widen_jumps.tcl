# One-byte jumps over a proc command that grows: each if below jumps over
# a definition and a command of a different length, so that for some of
# them the jump distance crosses the one-byte limit when the definition
# grows, and the jump itself has to grow as well.
proc pad args {}
set seen {}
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
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump36 {} {return 36}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump36]
    } else {
	lappend seen else36
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump37 {} {return 37}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump37]
    } else {
	lappend seen else37
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump38 {} {return 38}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump38]
    } else {
	lappend seen else38
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump39 {} {return 39}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump39]
    } else {
	lappend seen else39
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump40 {} {return 40}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump40]
    } else {
	lappend seen else40
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump41 {} {return 41}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump41]
    } else {
	lappend seen else41
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump42 {} {return 42}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump42]
    } else {
	lappend seen else42
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump43 {} {return 43}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump43]
    } else {
	lappend seen else43
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump44 {} {return 44}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump44]
    } else {
	lappend seen else44
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump45 {} {return 45}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump45]
    } else {
	lappend seen else45
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump46 {} {return 46}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump46]
    } else {
	lappend seen else46
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump47 {} {return 47}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump47]
    } else {
	lappend seen else47
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump48 {} {return 48}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump48]
    } else {
	lappend seen else48
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump49 {} {return 49}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump49]
    } else {
	lappend seen else49
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump50 {} {return 50}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump50]
    } else {
	lappend seen else50
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump51 {} {return 51}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump51]
    } else {
	lappend seen else51
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump52 {} {return 52}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump52]
    } else {
	lappend seen else52
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump53 {} {return 53}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump53]
    } else {
	lappend seen else53
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump54 {} {return 54}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump54]
    } else {
	lappend seen else54
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump55 {} {return 55}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump55]
    } else {
	lappend seen else55
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump56 {} {return 56}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump56]
    } else {
	lappend seen else56
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump57 {} {return 57}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump57]
    } else {
	lappend seen else57
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump58 {} {return 58}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump58]
    } else {
	lappend seen else58
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump59 {} {return 59}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump59]
    } else {
	lappend seen else59
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump60 {} {return 60}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump60]
    } else {
	lappend seen else60
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump61 {} {return 61}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump61]
    } else {
	lappend seen else61
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump62 {} {return 62}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump62]
    } else {
	lappend seen else62
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump63 {} {return 63}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump63]
    } else {
	lappend seen else63
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump64 {} {return 64}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump64]
    } else {
	lappend seen else64
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump65 {} {return 65}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump65]
    } else {
	lappend seen else65
    }
}
for {set c 1} {$c >= 0} {incr c -1} {
    if {$c} {
	proc jump66 {} {return 66}
	pad a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a a
	lappend seen [jump66]
    } else {
	lappend seen else66
    }
}
puts $seen
puts [llength [info procs jump*]]
