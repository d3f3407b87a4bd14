# after with a literal script (after ms {...}, after idle {...}): its script
# is compiled ahead of time, kept by after and run at the top level when
# the event comes, as from source: global variables, procedures defined
# inside, in the order of the events, from a procedure or a namespace as
# well; after info and cancel by id; an error goes to the background
# error handler with its errorInfo (roundtrip::errorShape); a script that
# does not compile, and after's other forms, behave as from source.

set order {}
after 20 { lappend order timer-20 }
after 0 { lappend order timer-0 }
after idle { lappend order idle; proc definedLater {} { return later } }
proc fromProc {x} {
    set local $x
    after 0 { lappend order [info exists local] [info level] }
}
fromProc 1
namespace eval ::app {
    proc schedule {} { after idle { lappend order [namespace current] } }
}
::app::schedule
set cancelled [after 10 { lappend order cancelled }]
after cancel $cancelled
set kept [after 5000 { lappend order never }]
puts [list [llength [after info $kept]] [lindex [after info $kept] 1]]
after cancel $kept

proc handler {message options} {
    lappend ::order "bgerror: $message [dict get $options -errorcode]"
    lappend ::order [roundtrip::errorShape [dict get $options -errorinfo]]
}
interp bgerror {} handler
after 30 { set y 1; error "late failure" {} {AFTER ERR} }
after 40 { expr {(} }
after 50 { set done 1 }
vwait done
puts [join $order \n]
puts [definedLater]
puts [catch {after i {set x 1}} msg]:$msg
puts [catch {after idle} msg]:$msg
