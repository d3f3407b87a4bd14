# Hand-made bytecode images for the loader's tests: the format's
# encoding written in Tcl, so that a test can build exactly the image it
# needs (damaged, hostile, or code that Tcl would never compile), and a
# runner of scripts in fresh tclsh processes, where a crash shows as an
# exit status instead of ending the test run.
#
# The runner needs ::work (a scratch folder) and ::tclsh (the program)
# set before it is used.

proc digitChar {d} {
    switch -- $d {
	1 { return v } 3 { return w } 58 { return x } 59 { return y } 60 { return | }
    }
    return [format %c [expr {33 + $d}]]
}

# A byte sequence: the count line, then base-85 lines of 72 characters.
proc seq {bytes} {
    set n [string length $bytes]
    set text ""
    for {set i 0} {$i < $n} {incr i 4} {
	set group [string range $bytes $i [expr {$i + 3}]]
	set count [string length $group]
	binary scan $group cu* values
	set word 0
	foreach b $values shift {0 8 16 24} { if {$b ne ""} { incr word [expr {$b << $shift}] } }
	if {$word == 0} { append text z; continue }
	for {set k 0} {$k <= $count} {incr k} {
	    append text [digitChar [expr {$word % 85}]]
	    set word [expr {$word / 85}]
	}
    }
    set out "$n\n"
    while {[string length $text] >= 72} {
	append out [string range $text 0 71] \n
	set text [string range $text 72 end]
    }
    return "$out$text\n"
}

proc xrec {string} { return "x\n[seq [encoding convertto utf-8 $string]]" }

# An image: code bytes, commands as {offset length}, literal records,
# exception range lines, aux records, the stack depth.
proc image {code commands literals {ranges {}} {aux {}} {maxStack 5} {exceptDepth 0}} {
    set deltas ""; set lengths ""; set previous 0
    foreach cmd $commands {
	lassign $cmd offset length
	append deltas [binary format c [expr {$offset - $previous}]]
	append lengths [binary format c $length]
	set previous $offset
    }
    set text "[llength $commands] 0 [llength $code] [llength $literals]\
	    [llength $ranges] [llength $aux] 0 $exceptDepth $maxStack\
	    [string length $deltas] [string length $lengths] -1 -1\n"
    append text [seq [binary format c* $code]] [seq $deltas] [seq $lengths]
    append text [llength $literals] \n [join $literals ""]
    append text [llength $ranges] \n
    foreach r $ranges { append text $r \n }
    append text [llength $aux] \n [join $aux ""]
    return $text
}

# A procedure body record; locals are {name frameIndex flags defaultRecord}.
proc prec {body numArgs locals} {
    set text "p\n$body$numArgs [llength $locals]\n"
    foreach local $locals {
	lassign $local name index flags default
	append text [seq $name] "$index [expr {$default ne {}}] $flags\n" $default
    }
    return $text
}

proc signed {image} { return "\nZelvox ByteCode 2 0 1.4 8.6\n$image" }

# An image whose code hands its own literals to a script, as a file's
# code may hand them to any command: "apply {params script} record...",
# that is one push per word, invokeStk1 and done.
proc handingImage {params script records} {
    set words [list [xrec apply] [xrec [list $params $script]] {*}$records]
    set code {}
    for {set i 0} {$i < [llength $words]} {incr i} { lappend code 1 $i }
    lappend code 6 [llength $words]
    set commands [list [list 0 [llength $code]]]
    return [signed [image [lappend code 0] $commands $words {} {} [llength $words]]]
}

# Runs a script in a fresh tclsh with this build's packages; returns the
# exit status and what the child printed.
proc child {script args} {
    set file [file join $::work child[incr ::childCount].tcl]
    set chan [open $file w]
    puts $chan "package require mervane 1.4\n$script"
    close $chan
    set status 0
    if {[catch {exec $::tclsh $file {*}$args 2>@1} output options]} {
	set errorCode [dict get $options -errorcode]
	set status [expr {[lindex $errorCode 0] eq "CHILDSTATUS"
		? [lindex $errorCode 2] : $errorCode}]
    }
    return [list $status $output]
}

# A child script that first evaluates an image.
proc withImage {image script} {
    return "[list mervane::bceval $image]\n$script"
}

proc writeFile {name text} {
    set path [file join $::work $name]
    set chan [open $path wb]
    puts -nonewline $chan $text
    close $chan
    return $path
}

proc readFile {path} {
    set chan [open $path rb]
    set text [read $chan]
    close $chan
    return $text
}
