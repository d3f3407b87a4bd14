# Floating point and integer expressions, math functions, big integers.
proc series {n} {
    set s 0.0
    set k 1
    for {set i 1} {$i <= $n} {incr i} {
	set s [expr {$s + sin($i) * cos($i / 3.0) / sqrt($i) + ($i % 5 == 0 ? 1 : -0.5)}]
	set k [expr {($k * 31 + $i) % 1000003}]
    }
    set big [expr {2 ** 200 + $k}]
    return [list [format %.6f $s] $k [expr {$big % 97}]]
}
puts [series 400000]
