# The same kind of loop written at the top level, where variables are
# global and the code is the file's own compiled image.
set sum 0
for {set i 0} {$i < 400000} {incr i} {
    if {$i % 3 == 0} {
	incr sum $i
    } else {
	incr sum -1
    }
}
puts $sum
