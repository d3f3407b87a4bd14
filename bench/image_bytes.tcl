# Where the bytes of bytecode files go: every line of each file's image
# (docs/format.md) counted under what it holds, summed over all files.
#
#   tclsh bench/image_bytes.tcl FILE|DIR ...
#
# A directory stands for every .tcl and .zvb file below it (a compiled tree
# holds its bytecode files under their source names); files that are not
# bytecode files are passed over. Prints bytes and share per kind: the
# wrapper (loader preamble, signature, closing brace), each image's header
# line, instruction bytes, command-location arrays, the command table,
# literal strings (x, l) with their letter and count lines, raw literals
# (i, d, b), compiled locals and their names, exception ranges and aux data;
# then how many bytes of literal strings repeat a string that the same
# file has written before, in another image.

set here [file dirname [file normalize [info script]]]
source [file join $here common.tcl]

proc filesOf {paths} {
    set files {}
    foreach path $paths {
	if {[file isdirectory $path]} {
	    lappend files {*}[lsort [split [string trim [exec find $path -type f \
		    ( -name *.tcl -o -name *.zvb )]] \n]]
	} else {
	    lappend files $path
	}
    }
    return $files
}

# The image reader: ::lines holds the lines of one file, ::at the next.
proc take {kind} {
    set line [lindex $::lines $::at]
    incr ::at
    dict incr ::bytes $kind [expr {[string length $line] + 1}]
    return $line
}

# A byte sequence: its count line, then lines of 72 characters up to one
# that is shorter. Returns its lines.
proc byteSequence {kind} {
    take $kind:count
    set text {}
    while {[string length [lindex [lappend text [take $kind]] end]] == 72} {}
    return $text
}

# A literal string: also counted as repeated when the same file has
# written the same string before (in another image: each image has its
# own literals).
proc literalString {kind} {
    set first $::at
    set text [byteSequence $kind]
    if {[dict exists $::written $text]} {
	dict incr ::repeated bytes [expr {[string length [join $text \n]] + 1
		+ [string length [lindex $::lines $first]] + 1}]
    }
    dict set ::written $text 1
}

proc image {} {
    take header
    byteSequence code
    byteSequence cmdloc
    byteSequence cmdloc
    set count [take literal:count]
    for {set i 0} {$i < $count} {incr i} {
	object
    }
    set count [take except]
    for {set i 0} {$i < $count} {incr i} {
	take except
    }
    set count [take aux]
    for {set i 0} {$i < $count} {incr i} {
	auxItem
    }
    if {[take cmdtable] > 0} {
	take cmdtable
	take cmdtable
    }
}

proc object {} {
    set letter [take literal:letter]
    dict incr ::records $letter
    switch -- $letter {
	x - l { literalString literal:$letter }
	i - d - b { take literal:raw }
	c { image }
	p {
	    image
	    lassign [take locals] numArgs numLocals
	    for {set i 0} {$i < $numLocals} {incr i} {
		byteSequence locals:name
		if {[lindex [take locals] 1] eq "1"} {
		    object
		}
	    }
	}
	default { error "unknown record letter \"$letter\" at line $::at" }
    }
}

proc auxItem {} {
    switch -- [take aux] {
	N - F {
	    set numLists [lindex [take aux] 0]
	    for {set i 0} {$i < $numLists} {incr i} {
		if {[take aux] > 0} {
		    take aux
		}
	    }
	}
	J {
	    set count [take aux]
	    for {set i 0} {$i < $count} {incr i} {
		byteSequence aux
		take aux
	    }
	}
	D {
	    if {[take aux] > 0} {
		take aux
	    }
	}
    }
}

set bytes {}
set records {}
set repeated {bytes 0}
set files 0
set total 0
foreach file [filesOf $argv] {
    set text [readFile $file]
    set lines [split $text \n]
    set start [lsearch -exact $lines "mervane::bceval \{"]
    if {$start < 0} {
	continue
    }
    incr files
    set written {}
    incr total [string length $text]
    set at 0
    for {set i 0} {$i <= $start + 1} {incr i} {
	take wrapper
    }
    image
    # The closing brace and what follows it belong to the wrapper too.
    dict incr bytes wrapper [expr {$total - [tcl::mathop::+ {*}[dict values $bytes]]}]
}
puts "$files bytecode files, $total bytes"
foreach {kind count} [lsort -stride 2 -index 1 -integer -decreasing $bytes] {
    puts [format "%-20s %10d %6.1f%%" $kind $count [expr {100.0 * $count / $total}]]
}
puts "records: [lsort -stride 2 -index 1 -integer -decreasing $records]"
puts [format "literal strings written again in a file that has them already: %d bytes (%.1f%%)" \
	[dict get $repeated bytes] [expr {100.0 * [dict get $repeated bytes] / $total}]]
