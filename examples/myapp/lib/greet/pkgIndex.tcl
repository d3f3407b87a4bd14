package ifneeded greet 1.0 [list source [file join $dir greet.tcl]]
