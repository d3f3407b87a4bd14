# Procedure definitions that fail or replace each other, and a proc
# command that the script itself has wrapped.
foreach name {nosuch::foo ::also::missing::bar} {
    catch {proc $name {} { return 1 }} m o
    puts "$m | [dict get $o -errorcode]"
}
catch {proc nosuch::literal {} { return 1 }} m o
puts "$m | [dict get $o -errorcode]"
for {set i 0} {$i < 3} {incr i} {
    proc again {} { return "defined in a loop" }
}
puts [again]
namespace eval wrapped {
    proc proc {name args body} {
	lappend ::defined $name
	uplevel 1 [list ::proc $name $args $body]
    }
    proc inner {x} { return "inner $x" }
    puts [inner 1]
}
puts $::defined
rename ::wrapped::proc {}
namespace eval wrapped { proc inner2 {} { return plain } }
puts [wrapped::inner2]
