puts "a script that starts with a byte-order mark, which source drops"
# and ends at a Ctrl-Z, as source reads it: what follows is not part of it
proc after {} { return "compiled like the rest" }
puts [string length [after]]
puts "last line before the end"
puts "never run"
proc p {} {
