# Literal scripts handed to Tcl's own commands that run them when they
# run (eval, uplevel, namespace eval), called in loops: the compiled file
# runs each through the loader's script command.
proc helper {} { uplevel 1 {incr x} }
proc evals {n} { set x 0; for {set i 0} {$i < $n} {incr i} { eval {incr x} }; return $x }
proc uplevels {n} { set x 0; for {set i 0} {$i < $n} {incr i} { uplevel 0 {incr x} }; return $x }
proc callers {n} { set x 0; for {set i 0} {$i < $n} {incr i} { helper }; return $x }
namespace eval ::counter { variable v 0 }
proc namespaces {n} {
    for {set i 0} {$i < $n} {incr i} { namespace eval ::counter {incr v} }
    return $::counter::v
}
puts [list [evals 50000] [uplevels 50000] [callers 50000] [namespaces 50000]]
