# Helpers shared by the corpus runs (tcllib and Tcl's own library): running
# child processes in parallel with a time limit, compiling files in place,
# asking tclsh where a file's error lies, and writing markdown tables.

namespace eval corpus {
    variable here [file dirname [file normalize [info script]]]
    variable tclsh [info nameofexecutable]
}

# Parses "-name value" options into the array named by arrayName, whose
# existing elements are the defaults; any other word is an error.
proc corpus::options {arrayName argv usage} {
    upvar 1 $arrayName opt
    if {[llength $argv] % 2} {
	error "usage: $usage"
    }
    foreach {name value} $argv {
	set key [string range $name 1 end]
	if {![string match -* $name] || ![info exists opt($key)]} {
	    error "unknown option \"$name\"; usage: $usage"
	}
	set opt($key) $value
    }
}

# The options of a corpus run: parses them, requires -build, and makes the
# build and work folders absolute (work defaults to BUILD/corpus) and the
# report default to the given name in the work folder.
proc corpus::setup {arrayName argv usage report} {
    upvar 1 $arrayName opt
    options opt $argv $usage
    if {$opt(build) eq ""} {
	puts stderr "usage: $usage"
	exit 2
    }
    set opt(build) [file normalize $opt(build)]
    if {$opt(work) eq ""} {
	set opt(work) [file join $opt(build) corpus]
    }
    set opt(work) [file normalize $opt(work)]
    if {$opt(report) eq ""} {
	set opt(report) [file join $opt(work) $report]
    }
}

# The list cut into pieces of at most n elements.
proc corpus::chunks {list n} {
    set out {}
    for {set i 0} {$i < [llength $list]} {incr i $n} {
	lappend out [lrange $list $i [expr {$i + $n - 1}]]
    }
    return $out
}

proc corpus::note {text} {
    puts stderr "[clock format [clock seconds] -format %T] $text"
}

# The environment a child tclsh needs to find this build's packages.
proc corpus::packageEnv {build} {
    global env
    set dir [file normalize $build]
    set path {}
    if {[info exists env(TCLLIBPATH)]} {
	set path $env(TCLLIBPATH)
    }
    if {$dir ni $path} {
	set env(TCLLIBPATH) [linsert $path 0 $dir]
    }
}

# ---------------------------------------------------------------------
# Parallel child processes.

# Runs every command of the list (each a list of words for `open |`, with
# redirections if wanted), at most `jobs` at a time, each under `timeout`
# seconds (GNU timeout kills the command's whole process group).  Returns,
# in the order of the commands, one dict per command: status (an exit code,
# "timeout" or a signal name) and output (stdout and stderr together; with a
# limit, of a longer output only the last limit/2 characters or more).
proc corpus::runAll {commands jobs timeout {limit 0}} {
    variable pool
    array unset pool
    set pool(limit) $limit
    set pool(next) 0
    set pool(running) 0
    set pool(commands) $commands
    set pool(timeout) $timeout
    while {$pool(running) < $jobs && [startNext]} {}
    while {$pool(running) > 0} {
	vwait corpus::pool(running)
	while {$pool(running) < $jobs && [startNext]} {}
    }
    set results {}
    for {set i 0} {$i < [llength $commands]} {incr i} {
	lappend results [dict create status $pool(status,$i) output $pool(output,$i)]
    }
    array unset pool
    return $results
}

proc corpus::startNext {} {
    variable pool
    set i $pool(next)
    if {$i >= [llength $pool(commands)]} {
	return 0
    }
    incr pool(next)
    set command [lindex $pool(commands) $i]
    set pool(output,$i) ""
    set ch [open |[list timeout -k 10 $pool(timeout) {*}$command 2>@1] r]
    fconfigure $ch -blocking 0 -translation binary
    chan event $ch readable [list corpus::collect $i $ch]
    incr pool(running)
    return 1
}

proc corpus::collect {i ch} {
    variable pool
    append pool(output,$i) [read $ch]
    if {$pool(limit) && [string length $pool(output,$i)] > $pool(limit)} {
	set pool(output,$i) [string range $pool(output,$i) end-[expr {$pool(limit) / 2}] end]
    }
    if {![eof $ch]} {
	return
    }
    fconfigure $ch -blocking 1
    set pool(status,$i) [exitStatus [catch {close $ch} msg opts] $opts]
    incr pool(running) -1
}

# The exit status of a closed pipeline: 0, the child's exit code, "timeout"
# (GNU timeout's code 124, or 137 when it had to kill), or a signal name.
proc corpus::exitStatus {failed opts} {
    if {!$failed} {
	return 0
    }
    set code [dict get $opts -errorcode]
    switch -- [lindex $code 0] {
	CHILDSTATUS {
	    set status [lindex $code 2]
	    if {$status == 124 || $status == 137} {
		return timeout
	    }
	    return $status
	}
	CHILDKILLED {
	    return [lindex $code 2]
	}
	default {
	    # Output on stderr with a zero exit only; 2>@1 leaves none.
	    return 0
	}
    }
}

# ---------------------------------------------------------------------
# Compilation in place.

# Compiles each file of the list over itself, `jobs` child tclsh processes
# at a time, each handling a chunk of files.  Returns a dict from file name
# to a dict: status ok, error (the compiler refused the file) or crash (the
# process died), and for the last two a message and the errorInfo.  Files of
# a chunk whose process died are compiled again one per process, so that a
# crash is pinned to the one file that causes it.
proc corpus::compileInPlace {build files jobs {chunk 8}} {
    variable here
    variable tclsh
    packageEnv $build
    set worker [file join $here compile_files.tcl]
    set chunks [chunks $files $chunk]
    set commands [lmap c $chunks {list $tclsh $worker {*}$c}]
    set results [dict create]
    set retry {}
    foreach c $chunks r [runAll $commands $jobs 600] {
	set done [parseCompileOutput [dict get $r output]]
	foreach f $c {
	    if {[dict exists $done $f]} {
		dict set results $f [dict get $done $f]
	    } else {
		lappend retry $f
	    }
	}
    }
    if {[llength $retry]} {
	set commands [lmap f $retry {list $tclsh $worker $f}]
	foreach f $retry r [runAll $commands $jobs 600] {
	    set done [parseCompileOutput [dict get $r output]]
	    if {[dict exists $done $f]} {
		dict set results $f [dict get $done $f]
	    } else {
		dict set results $f [dict create status crash \
			message "the compiling tclsh ended with [dict get $r status]" \
			info [string range [dict get $r output] end-2000 end]]
	    }
	}
    }
    return $results
}

# Every top-level procedure of the files compiled and loaded on its own
# (failing_procs.tcl), `jobs` processes at a time.  Returns a dict from
# file to {count failing}, failing a list of procedure names and messages.
proc corpus::loadProcedures {build files jobs {chunk 8}} {
    variable here
    variable tclsh
    packageEnv $build
    set worker [file join $here failing_procs.tcl]
    set commands [lmap c [chunks $files $chunk] {list $tclsh $worker {*}$c}]
    set results [dict create]
    foreach r [runAll $commands $jobs 600] {
	foreach line [split [dict get $r output] \n] {
	    if {[string match "procs *" $line] && [string is list $line]} {
		lassign $line - file count failing
		dict set results $file [list $count [lmap {name msg} $failing {
		    list $name [decode $msg]
		}]]
	    }
	}
    }
    foreach f $files {
	if {![dict exists $results $f]} {
	    dict set results $f [list 0 [list {} "the loading tclsh ended early"]]
	}
    }
    return $results
}

# Whether a file is a bytecode file: its script calls the loader on an
# image whose signature line follows the call.
proc corpus::isBytecodeFile {file} {
    set f [open $file rb]
    set head [read $f 1024]
    close $f
    return [regexp {\nmervane::bceval \{\n[A-Za-z]+ ByteCode \d+ } $head]
}

# The worker prints one Tcl list per file: "compiled FILE ok" or
# "compiled FILE error MESSAGE ERRORINFO", the last two in base64.
proc corpus::parseCompileOutput {output} {
    set done [dict create]
    foreach line [split $output \n] {
	if {[string match "compiled *" $line] && [string is list $line]} {
	    lassign $line - file status message info
	    dict set done $file [dict create status $status \
		    message [decode $message] info [decode $info]]
	}
    }
    return $done
}

proc corpus::decode {text} {
    return [encoding convertfrom utf-8 [binary decode base64 $text]]
}

# Where tclsh itself reports the error of a script file: sources the file in
# a fresh tclsh (after the prelude, with a time limit) and, when that works
# and a procedure is named, calls the procedure with "1" for each argument
# that has no default, since an error in a body shows only when it runs.
# Returns a dict: how (sourced: no error; file: sourcing failed; procedure:
# the call failed), the message, and the line N of "(file ... line N)" or
# "(procedure ... line N)".
proc corpus::tclshError {file prelude {procName ""}} {
    variable tclsh
    set script [string map [list @FILE@ [list $file] @PRELUDE@ $prelude @PROC@ [list $procName]] {
	@PRELUDE@
	proc report {how msg opts} {
	    puts [list $how [binary encode base64 [encoding convertto utf-8 $msg]] \
		    [binary encode base64 [encoding convertto utf-8 [dict get $opts -errorinfo]]]]
	    exit 0
	}
	if {[catch {source @FILE@} msg opts]} {
	    report file $msg $opts
	}
	set name @PROC@
	if {$name ne "" && [llength [info procs $name]]} {
	    set words {}
	    foreach a [info args $name] {
		if {$a eq "args" || [info default $name $a d]} break
		lappend words 1
	    }
	    if {[catch {$name {*}$words} msg opts]} {
		report procedure $msg $opts
	    }
	}
	puts [list sourced]
	exit 0
    }]
    set tmp [file join [tmpDir] tclsh-error-[pid].tcl]
    writeFile $tmp $script
    set r [lindex [runAll [list [list $tclsh $tmp]] 1 60] 0]
    file delete $tmp
    foreach line [split [dict get $r output] \n] {
	if {![string is list $line]} continue
	lassign $line how msg info
	switch -- $how {
	    sourced {
		return [dict create how sourced message "" line ""]
	    }
	    file - procedure {
		set msg [decode $msg]
		set info [decode $info]
		set n ""
		if {$how eq "file"} {
		    regexp {\(file "[^\n]*" line (\d+)\)} $info -> n
		} else {
		    regexp {\(procedure "[^\n]*" line (\d+)\)} $info -> n
		}
		return [dict create how $how message $msg line $n]
	    }
	}
    }
    return [dict create how unknown line "" \
	    message "tclsh ended with [dict get $r status]: [string trim [dict get $r output]]"]
}

# ---------------------------------------------------------------------
# Files and text.

proc corpus::tmpDir {} {
    global env
    if {[info exists env(TMPDIR)] && [file isdirectory $env(TMPDIR)]} {
	return $env(TMPDIR)
    }
    return /tmp
}

proc corpus::readFile {name} {
    set f [open $name rb]
    set data [read $f]
    close $f
    return $data
}

proc corpus::writeFile {name data} {
    set f [open $name wb]
    puts -nonewline $f $data
    close $f
}

# A fresh copy of a tree (cp keeps modes and times, and is much faster than
# `file copy` on thousands of files).
proc corpus::copyTree {from to} {
    file delete -force $to
    file mkdir [file dirname $to]
    exec cp -a $from $to
}

# Every regular file under dir whose name matches the pattern, sorted.
proc corpus::findFiles {dir pattern} {
    set out [glob -nocomplain -types f -directory $dir $pattern]
    foreach sub [glob -nocomplain -types d -directory $dir *] {
	lappend out {*}[findFiles $sub $pattern]
    }
    return [lsort $out]
}

proc corpus::relative {root file} {
    set root [file split [file normalize $root]]
    set parts [file split [file normalize $file]]
    return [file join {*}[lrange $parts [llength $root] end]]
}

# One markdown table row; pipes and line feeds in cells are escaped so that
# a message never breaks the table.
proc corpus::row {args} {
    set cells [lmap c $args {
	string map [list | \\| \n " " \r ""] $c
    }]
    return "| [join $cells { | }] |"
}

proc corpus::table {header rows} {
    set out [list [row {*}$header] [row {*}[lmap h $header {string repeat - 3}]]]
    foreach r $rows {
	lappend out [row {*}$r]
    }
    return [join $out \n]
}

# A message cut to its first line and at most n characters, for a table.
proc corpus::short {text {n 160}} {
    set text [lindex [split [string trim $text] \n] 0]
    if {[string length $text] > $n} {
	set text "[string range $text 0 [expr {$n - 4}]]..."
    }
    return $text
}

# ---------------------------------------------------------------------
# Tcl's own test files.

# Runs test files of Tcl's tests folder (names without .test), each in a
# folder of its own below runDir, `jobs` at a time; returns the outcomes
# parsed as tcllib's logs are (module "tcl", sak_logs.tcl).
proc corpus::runTclTestFiles {testsDir names runDir jobs timeout {limit 0}} {
    variable tclsh
    file delete -force $runDir
    set commands {}
    foreach t $names {
	set dir [file join $runDir $t]
	file mkdir $dir
	lappend commands [list env -C $dir $tclsh [file join $testsDir $t.test] \
		-verbose bpste -tmpdir $dir]
    }
    set results [runAll $commands $jobs $timeout $limit]
    set log ""
    foreach t $names r $results {
	append log "@@ Module tcl\n@@ Testsuite tests/$t.test\n" [dict get $r output] \n
	if {[dict get $r status] ne "0"} {
	    append log "SETUP Error: the test file ended with [dict get $r status]\n"
	}
    }
    return [saklog::parse $log]
}

# The tests whose outcome differs between two runs, grouped by file,
# outcomes and reason: a dict from {file from to reason} to test names,
# and the number not explained. reasonCommand is called with the file, the
# test name, both outcomes and the failure report from bytecode, and gives
# the reason or "".
proc corpus::groupDifferences {source bytecode reasonCommand} {
    set groups [dict create]
    set unexplained 0
    foreach d [saklog::differences [dict get $source tests] [dict get $bytecode tests]] {
	lassign $d key from to
	lassign $key - file name
	set report ""
	if {[dict exists $bytecode details $key]} {
	    set report [dict get $bytecode details $key]
	}
	set reason [{*}$reasonCommand $file $name $from $to $report]
	if {$reason eq ""} {
	    incr unexplained
	    set reason "**not explained**"
	}
	dict lappend groups [list $file $from $to $reason] $name
    }
    return [list $groups $unexplained]
}
