# Namespaces, variables, imports, ensembles, apply, uplevel and upvar.
namespace eval ::geo {
    variable count 0
    namespace export area perimeter
    proc area {w h} { variable count; incr count; expr {$w * $h} }
    proc perimeter {w h} { expr {2 * ($w + $h)} }
    namespace eval inner { proc where {} { namespace current } }
}
puts [geo::area 3 4]
puts $geo::count
puts [geo::inner::where]
namespace eval ::app { namespace import ::geo::* }
puts [app::perimeter 3 4]
namespace eval ::shape {
    namespace export square circle
    proc square {s} { expr {$s * $s} }
    proc circle {r} { format %.2f [expr {3.14159 * $r * $r}] }
    namespace ensemble create
}
puts [shape square 5]
puts [shape circle 1]
puts [catch {shape hexagon 1} m]: $m
namespace ensemble create -command ::str -map {up {string toupper} len {string length}}
puts [str up hello]
puts [str len hello]
set add {{a b} { expr {$a + $b} }}
puts [apply $add 2 3]
puts [apply {{x {y 10}} { list $x $y }} 1]
puts [apply {{} { namespace current } ::geo}]
proc setInCaller {name value} { upvar 1 $name v; set v $value }
proc counter {} { setInCaller x 5; return $x }
puts [counter]
proc evalUp {} { uplevel 1 { set fromBelow yes } }
evalUp
puts $fromBelow
proc level2 {} { uplevel #0 { set globalSet 1 } ; info level }
puts [level2]
puts $globalSet
namespace eval ::geo { puts [namespace current]; puts [info exists count] }
puts [namespace which -command area]
puts [lsort [namespace children ::geo]]
puts [namespace eval ::geo { area 2 2 }]
