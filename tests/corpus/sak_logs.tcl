# Reading the extended logs that tcllib's `sak.tcl test run -l STEM` writes
# (STEM.log: the verbose tcltest output of every test file) and comparing
# two runs test by test.
#
# A test is known by its module, its test file, its name and, since some
# test files run the same test name once per implementation, the number of
# times that name occurred before in the same file.  Its outcome is pass,
# fail or skip; a test that started and never finished (the file aborted,
# the shell died) is "unfinished".

namespace eval saklog {}

# Returns a dict with
#   tests    dict from key {module file name occurrence} to outcome
#   aborted  dict from {module file} to the text that the file's abort left
#   details  dict from the key of a failed test to what the test printed
#            and tcltest's report of it
#   modules  list of the modules the log covers
proc saklog::parse {text} {
    set tests [dict create]
    set aborted [dict create]
    set details [dict create]
    set report ""
    set printed ""
    set modules {}
    set module ""
    set file ""
    set current ""
    set errorBlock ""
    set abortNote 0
    array set seen {}
    foreach line [split $text \n] {
	if {$errorBlock ne ""} {
	    # "@+" ... "@-" wraps the error that sourcing a test file raised.
	    if {$line eq "@-"} {
		dict append aborted [list $module $file] $errorBlock
		set errorBlock ""
	    } else {
		append errorBlock [string range $line 2 end] \n
	    }
	    continue
	}
	if {$report ne ""} {
	    if {[string match "==== * FAILED" $line]} {
		dict set details $report [string range [dict get $details $report] 0 8000]
		set report ""
	    } else {
		dict append details $report $line\n
		continue
	    }
	}
	append printed $line \n
	set noted $abortNote
	set abortNote 0
	switch -regexp -matchvar m -- $line {
	    {^@@ Module (.*)$} {
		set module [lindex $m 1]
		lappend modules $module
		set file ""
	    }
	    {^@@ Testsuite (.*)$} {
		set file [file tail [lindex $m 1]]
		array unset seen
		set current ""
	    }
	    {^---- (.+) start$} {
		set printed ""
		set current [key $module $file [lindex $m 1] seen]
		dict set tests $current unfinished
	    }
	    {^\+\+\+\+ (.+) PASSED$} {
		settle tests current $module $file [lindex $m 1] seen pass
	    }
	    {^==== (.+) FAILED$} {
		# tcltest opens a failure report with "==== NAME DESCRIPTION
		# FAILED" and closes it with "==== NAME FAILED"; both belong
		# to the test that started last.
		set name [lindex $m 1]
		if {$current ne ""
			&& [string first "[lindex $current 2] " "$name "] == 0} {
		    set name [lindex $current 2]
		} else {
		    set name [lindex [split $name] 0]
		}
		settle tests current $module $file $name seen fail
		if {![dict exists $details $current]} {
		    # What the test printed, then the report from its first
		    # line (which names the test and its description).
		    set report $current
		    dict set details $report $printed
		}
	    }
	    {^\+\+\+\+ (.+) SKIPPED: } {
		dict set tests [key $module $file [lindex $m 1] seen] skip
	    }
	    {^@\+$} {
		set errorBlock \n
	    }
	    {^\s*Aborting the tests found in } - {^SETUP Error} {
		dict append aborted [list $module $file] [string trim $line]\n
		set abortNote 1
		continue
	    }
	    {^    \S} {
		# The lines under an abort say why.
		if {$noted} {
		    dict append aborted [list $module $file] [string trim $line]\n
		    set abortNote 1
		}
	    }
	}
    }
    return [dict create tests $tests aborted $aborted details $details modules $modules]
}

# The next key for a test name in the current file.
proc saklog::key {module file name seenVar} {
    upvar 1 $seenVar seen
    if {![info exists seen($name)]} {
	set seen($name) 0
    }
    return [list $module $file $name [incr seen($name)]]
}

# Gives the test that started last its outcome.  A result line naming a
# test that never started (a custom runner inside the file) counts as a
# test of its own.
proc saklog::settle {testsVar currentVar module file name seenVar outcome} {
    upvar 1 $testsVar tests $currentVar current $seenVar seen
    if {$current eq "" || [lindex $current 2] ne $name} {
	set current [key $module $file $name seen]
    }
    if {![dict exists $tests $current] || [dict get $tests $current] ne "fail"} {
	dict set tests $current $outcome
    }
}

# Counts of outcomes: a dict pass/fail/skip/unfinished/total.
proc saklog::counts {tests} {
    set c [dict create total 0 pass 0 fail 0 skip 0 unfinished 0]
    dict for {k outcome} $tests {
	dict incr c $outcome
	dict incr c total
    }
    return $c
}

# Every test whose outcome differs between the two runs, as a list of
# {key sourceOutcome bytecodeOutcome}, with "missing" for a test that one
# run never reached.
proc saklog::differences {source bytecode} {
    set out {}
    dict for {k outcome} $source {
	set other missing
	if {[dict exists $bytecode $k]} {
	    set other [dict get $bytecode $k]
	}
	if {$other ne $outcome} {
	    lappend out [list $k $outcome $other]
	}
    }
    dict for {k outcome} $bytecode {
	if {![dict exists $source $k]} {
	    lappend out [list $k missing $outcome]
	}
    }
    return [lsort -index 0 $out]
}
