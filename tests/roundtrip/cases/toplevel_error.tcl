# An error at the top level of a script: the output before it, the
# message and the -errorcode must be the same from the bytecode file.
puts "before the error"
proc check {v} { if {$v > 2} { error "value $v too large" "" {APP RANGE} } }
foreach v {1 2 3 4} {
    check $v
    puts "checked $v"
}
puts "never printed"
