# Helpers of the compile*.test files: fresh tclsh processes as the oracle,
# and a reader that walks a bytecode file's image record by record so that
# a test can tell a complete, well-formed file from a cut or skewed one.

namespace eval compileTest {
    variable tclsh [expr {[info exists ::env(TCLSH)] ? $::env(TCLSH)
	    : [info nameofexecutable]}]
    variable buildDir $::env(DREMLIN_BUILD_DIR)
    variable workDir [file join [tcltest::temporaryDirectory] compile-[pid]]
    file mkdir $workDir
}

# Runs a script in a fresh tclsh that finds this build's packages; returns
# its standard output. Errors of the child are raised in the caller.
proc compileTest::child {script} {
    variable tclsh
    variable buildDir
    set saved [array get ::env TCLLIBPATH]
    set ::env(TCLLIBPATH) [list $buildDir]
    try {
	return [exec $tclsh << $script 2>@1]
    } finally {
	unset ::env(TCLLIBPATH)
	array set ::env $saved
    }
}

# Runs a script in a fresh tclsh that finds none of this build's
# packages; returns its standard output and error.
proc compileTest::childWithoutPackages {script} {
    variable tclsh
    set saved [array get ::env TCLLIBPATH]
    unset -nocomplain ::env(TCLLIBPATH)
    try {
	catch {exec $tclsh << $script 2>@1} output
	return $output
    } finally {
	array set ::env $saved
    }
}

# Writes text to a file of the work directory and returns its path.
proc compileTest::writeFile {name text} {
    variable workDir
    set path [file join $workDir $name]
    file mkdir [file dirname $path]
    set chan [open $path w]
    fconfigure $chan -translation lf
    puts -nonewline $chan $text
    close $chan
    return $path
}

proc compileTest::readFile {path} {
    set chan [open $path rb]
    set text [read $chan]
    close $chan
    return $text
}

# Compiles a script file in a fresh interpreter. Returns {ok} or
# {error message errorInfo}.
proc compileTest::compileInChild {input {output {}} {preamble {}} {options {}}} {
    set args [list {*}$options $input]
    if {$output ne ""} { lappend args $output }
    if {$preamble ne ""} { set args [list -preamble [lindex $preamble 0] {*}$args] }
    child [string map [list @ARGS@ [list $args]] {
	package require compiler
	if {[catch {compiler::compile {*}@ARGS@} m o]} {
	    puts -nonewline [list error $m [dict get $o -errorinfo] [dict get $o -errorcode]]
	} else {
	    puts -nonewline [list ok $m]
	}
    }]
}

# Compiles a script given as text (with the options of compiler::compile,
# such as -lines) and returns the text of the bytecode file.
proc compileTest::compileText {name script {options {}}} {
    set input [writeFile $name $script]
    set output [file rootname $input].zvb
    file delete $output
    set outcome [compileInChild $input $output {} $options]
    if {[lindex $outcome 0] ne "ok"} {
	error "compiling $name failed: $outcome"
    }
    return [readFile $output]
}

# Sources a file in a fresh tclsh. Returns {ok} or {error message line},
# the line being the one of the "(file ... line N)" part of errorInfo.
proc compileTest::sourceInChild {path} {
    set script [string map [list @PATH@ [list $path]] {
	if {[catch {source @PATH@} m o]} {
	    regexp {\(file "[^"]*" line (\d+)\)} [dict get $o -errorinfo] -> line
	    puts -nonewline "\n@@[list error $m $line]"
	} else {
	    puts -nonewline "\n@@ok"
	}
    }]
    # What the script printed itself comes before the marker.
    set output [child $script]
    return [string range $output [string last "\n@@" $output]+3 end]
}

# The message and line of a failed compilation, in the form sourceInChild
# gives them.
proc compileTest::compileErrorOf {path} {
    set outcome [compileInChild $path [file rootname $path].zvb]
    if {[lindex $outcome 0] ne "error"} {
	return $outcome
    }
    lassign $outcome -> message info
    regexp {\(file "[^"]*" line (\d+)\)} $info -> line
    return [list error $message $line]
}

# Whether the loader of this build can run bytecode files.
proc compileTest::loaderRuns {} {
    expr {[child {
	if {[catch {package require mervane 1.4}]} { puts -nonewline 0; exit }
	puts -nonewline [llength [info commands ::mervane::bceval]]
    }] > 0}
}

# Runs a file in a fresh tclsh; returns what it printed followed by its
# error message, if any.
proc compileTest::runInChild {path} {
    child [string map [list @PATH@ [list $path]] {
	if {[catch {source @PATH@} m]} { puts "error: $m" }
    }]
}

# Compiles a script (after running prelude in the compiling interpreter)
# and runs the source and the compiled file in fresh tclsh processes.
# Returns the two outputs.
proc compileTest::runBoth {name script {prelude {}}} {
    set input [writeFile $name.tcl $script]
    set output [file rootname $input].zvb
    file delete $output
    child [string map [list @IN@ [list $input] @OUT@ [list $output] @PRE@ $prelude] {
	package require compiler
	@PRE@
	compiler::compile @IN@ @OUT@
    }]
    list [runInChild $input] [runInChild $output]
}

# ---------------------------------------------------------------------
# The reader. [checkFile text] walks the whole file and returns a dict of
# what it found (commands, literals by letter, ranges, aux letters, nested
# images); it raises an error naming the line where the text stops making
# sense.
# ---------------------------------------------------------------------

namespace eval compileTest::reader {
    variable lines
    variable pos
    variable found
    variable format
}

proc compileTest::reader::fail {message} {
    variable pos
    error "line [expr {$pos + 1}]: $message"
}

proc compileTest::reader::next {} {
    variable lines
    variable pos
    if {$pos >= [llength $lines]} { fail "unexpected end of file" }
    set line [lindex $lines $pos]
    incr pos
    return $line
}

proc compileTest::reader::ints {count} {
    set line [next]
    if {[llength $line] != $count} { fail "expected $count numbers: \"$line\"" }
    foreach n $line {
	if {![string is integer -strict $n]} { fail "not a number: \"$n\"" }
    }
    return $line
}

# The digit value of each character of the encoding ("z" is handled apart).
proc compileTest::reader::digitValue {c} {
    switch -- $c {
	v { return 1 } w { return 3 } x { return 58 } y { return 59 } | { return 60 }
    }
    scan $c %c code
    if {$code < 33 || $code > 117 || $c in {\" $ [ \\ ]}} { fail "bad character \"$c\"" }
    return [expr {$code - 33}]
}

# Reads a byte sequence and returns its bytes as a byte array.
proc compileTest::reader::bytes {} {
    set count [ints 1]
    set text ""
    while 1 {
	set line [next]
	if {[string length $line] > 72} { fail "encoded line longer than 72" }
	append text $line
	if {[string length $line] < 72} break
    }
    set out {}
    set i 0
    set n [string length $text]
    while {$i < $n} {
	if {[string index $text $i] eq "z"} {
	    lappend out 0 0 0 0
	    incr i
	    continue
	}
	set want [expr {min(4, $count - [llength $out])}]
	if {$want <= 0} { fail "characters after the last group" }
	set word 0
	set scale 1
	for {set k 0} {$k <= $want} {incr k} {
	    if {$i + $k >= $n} { fail "short group" }
	    incr word [expr {[digitValue [string index $text [expr {$i + $k}]]] * $scale}]
	    set scale [expr {$scale * 85}]
	}
	incr i [expr {$want + 1}]
	for {set k 0} {$k < 4} {incr k} {
	    lappend out [expr {($word >> (8 * $k)) & 0xFF}]
	}
    }
    if {[llength $out] < $count || [llength $out] > (($count + 3) / 4) * 4} {
	fail "byte sequence of $count bytes decodes to [llength $out]"
    }
    return [binary format c* [lrange $out 0 [expr {$count - 1}]]]
}

proc compileTest::reader::object {} {
    variable found
    set letter [next]
    dict lappend found literals $letter
    switch -- $letter {
	i - d - b { next }
	x { bytes }
	l {
	    variable format
	    if {$format < 3} { fail "a list record in a file of format $format" }
	    bytes
	}
	c { image }
	p {
	    image
	    lassign [ints 2] numArgs numLocals
	    for {set i 0} {$i < $numLocals} {incr i} {
		bytes
		lassign [ints 3] frameIndex hasDefault flags
		if {$hasDefault} { object }
	    }
	}
	default { fail "unknown object letter \"$letter\"" }
    }
}

proc compileTest::reader::image {} {
    variable found
    dict incr found images
    set header [ints 13]
    lassign $header numCommands numSrcBytes numCodeBytes numLits numRanges \
	    numAux numCmdLocBytes maxExceptDepth maxStackDepth deltaSize \
	    lengthSize srcDeltaSize srcLengthSize
    if {$numSrcBytes != 0 || $srcDeltaSize != -1 || $srcLengthSize != -1} {
	fail "source information in the header: $header"
    }
    dict incr found commands $numCommands
    foreach {what size} [list code $numCodeBytes delta $deltaSize length $lengthSize] {
	if {[string length [bytes]] != $size} { fail "$what bytes differ from the header" }
    }
    if {[ints 1] != $numLits} { fail "literal count differs from the header" }
    for {set i 0} {$i < $numLits} {incr i} { object }
    if {[ints 1] != $numRanges} { fail "range count differs from the header" }
    for {set i 0} {$i < $numRanges} {incr i} {
	set line [next]
	if {[llength $line] != 7 || [lindex $line 0] ni {L C}} { fail "bad range \"$line\"" }
	dict lappend found ranges [lindex $line 0]
    }
    if {[ints 1] != $numAux} { fail "aux count differs from the header" }
    for {set i 0} {$i < $numAux} {incr i} { auxData }
    variable format
    if {$format < 3} {
	return
    }
    if {[ints 1] != $numCommands} { fail "command table count differs from the header" }
    if {$numCommands > 0} {
	foreach line [ints $numCommands] {
	    if {$line < 1} { fail "command line $line" }
	}
	foreach name [ints $numCommands] {
	    if {$name < -1 || $name >= $numLits} { fail "command name literal $name" }
	}
    }
}

proc compileTest::reader::auxData {} {
    variable found
    set letter [next]
    dict lappend found aux $letter
    switch -- $letter {
	F - N {
	    set numLists [lindex [ints 3] 0]
	    for {set i 0} {$i < $numLists} {incr i} {
		set numVars [ints 1]
		if {$numVars > 0} { ints $numVars }
	    }
	}
	J {
	    set count [ints 1]
	    for {set i 0} {$i < $count} {incr i} { bytes; ints 1 }
	}
	D {
	    set length [ints 1]
	    if {$length > 0} { ints $length }
	}
	default { fail "unknown aux letter \"$letter\"" }
    }
}

# Walks a whole bytecode file: the optional user preamble lines before the
# script preamble, the signature, one image, and the closing line.
proc compileTest::reader::checkFile {text} {
    variable lines
    variable pos 0
    variable found [dict create images 0 commands 0 literals {} ranges {} aux {}]
    if {[string index $text end] ne "\n"} { error "no line feed at the end" }
    set lines [split [string range $text 0 end-1] \n]
    set first "if \{\[catch \{package require mervane 1.4\} err\] == 1\} \{"
    while {[next] ne $first} {}
    if {![string match {    error "*"} [next]] || [next] ne "\}"
	    || [next] ne "mervane::bceval \{"} {
	fail "bad script preamble"
    }
    variable format
    set signature [next]
    if {![regexp {^Zelvox ByteCode ([23]) 0 1\.4 8\.6$} $signature -> format]} {
	fail "bad signature"
    }
    image
    if {[next] ne "\}" || $pos != [llength $lines]} { fail "bad end of file" }
    return $found
}

proc compileTest::checkFile {text} {
    reader::checkFile $text
}
