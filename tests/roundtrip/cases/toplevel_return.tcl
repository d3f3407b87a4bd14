# return at the top level ends the script with its value.
puts start
set total 0
foreach i {1 2 3} { incr total $i }
if {$total == 6} {
    return "total $total"
}
puts "not reached"
