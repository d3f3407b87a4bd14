namespace eval greet {}
source [file join [file dirname [info script]] helper.tcl]

proc greet::hello {name} {
    return "Hello, [shout $name]!"
}

proc greet::broken {} {
    error "broken on purpose"
}

package provide greet 1.0
