namespace eval counter {
    variable n 0
}

proc counter::next {} {
    variable n
    incr n
}

package provide counter 1.0
