# Tcl's own test suite from bytecode: copies the tests folder of Tcl's
# sources twice, compiles every *.test file of one copy over itself (the
# helper scripts stay source), runs each test file from both copies in
# fresh tclsh processes and compares the outcome of every test. A
# difference counts as explained only by an entry of tcl_suite_known.tcl
# whose evidence matches the test's failure report from bytecode.
#
#   tclsh tcl_suite.tcl -build BUILD_DIR ?-work DIR? ?-tcl TREE?
#       ?-files all|@LIST|NAMES? ?-jobs N? ?-report FILE? ?-check 0|1?
#
# -files names the test files (without .test): "all" (the default) for
# every one but those that need a display or the network, @LIST for the
# names in a file. -tcl names an unpacked Tcl source tree of the running
# tclsh's version; without it the tree comes from Debian (fetch_sources.sh).
# With -check 1 the exit status is 1 when a difference is not explained.
#
# -subject library compares Tcl's library instead of the test files: the
# test files stay source, and each runs once with TCL_LIBRARY at a copy of
# the library of Tcl's sources and once at that library compiled as the
# README tells (dremlin -o DIR --with-loader LIBRARY, which keeps the
# files init.tcl, package.tcl, tm.tcl, auto.tcl and parray.tcl as source).

set here [file dirname [file normalize [info script]]]
source [file join $here lib.tcl]
source [file join $here sak_logs.tcl]
source [file join $here tcl_suite_known.tcl]

set usage "tclsh tcl_suite.tcl -build DIR ?-work DIR? ?-tcl TREE? ?-files all|@LIST|NAMES? ?-jobs N? ?-report FILE? ?-check 0|1? ?-subject tests|library?"
array set opt {build "" work "" tcl "" files all jobs 4 report "" check 0 subject tests}
corpus::setup opt $argv $usage tcl-suite-report.md

# Test files that need a display or the network, never run.
set skippedFiles {http http11 httpold socket}

proc testFiles {testsDir} {
    global opt skippedFiles
    if {$opt(files) eq "all"} {
	set names [lmap f [lsort [glob -directory $testsDir *.test]] {
	    file rootname [file tail $f]
	}]
	return [lmap n $names { expr {$n in $skippedFiles ? [continue] : $n} }]
    }
    if {[string index $opt(files) 0] eq "@"} {
	set names {}
	foreach line [split [corpus::readFile [string range $opt(files) 1 end]] \n] {
	    set line [string trim $line]
	    if {$line ne "" && ![string match #* $line]} {
		lappend names $line
	    }
	}
	return $names
    }
    return $opt(files)
}

proc suiteReason {file name from to report} {
    foreach {f n evidence reason} $::tclSuiteExplained {
	if {[string match $f $file] && [string match $n $name] && [regexp $evidence $report]} {
	    return [regsub -all {\s+} [string trim $reason] { }]
	}
    }
    return ""
}

# Compiles the test files over themselves; the result is the table rows
# of those that failed.
proc compileTestFiles {bytecodeTests names} {
    global opt
    corpus::note "compiling [llength $names] test files"
    set files [lmap n $names {file join $bytecodeTests $n.test}]
    set compiled [corpus::compileInPlace $opt(build) $files $opt(jobs)]
    set failedRows {}
    dict for {f c} $compiled {
	if {[dict get $c status] ne "ok"} {
	    lappend failedRows [list [file tail $f] [corpus::short [dict get $c message]]]
	}
    }
    return $failedRows
}

# Copies the library of Tcl's sources, and compiles it with the README's
# command; the result is the two libraries and the table rows of the files
# that failed (dremlin's error lines).
proc compileLibrary {work} {
    global opt
    set library [file join [file normalize $opt(tcl)] library]
    set sourceLibrary $work-lib-source
    set compiledLibrary $work-lib-bytecode
    corpus::copyTree $library $sourceLibrary
    file delete -force $compiledLibrary
    corpus::note "compiling Tcl's library: dremlin -o $compiledLibrary --with-loader $library"
    catch {exec [file join $opt(build) bin dremlin] -q -o $compiledLibrary --with-loader \
	    $library 2>@1} errors
    set failedRows {}
    foreach line [split $errors \n] {
	if {[regexp {^([^:]+):(?:\d+:)? (.*)$} $line -> file message]} {
	    lappend failedRows [list [corpus::relative $library $file] [corpus::short $message]]
	}
    }
    list [list $sourceLibrary $compiledLibrary] $failedRows
}

# Runs a command with TCL_LIBRARY at library, or as it is when library is
# empty.
proc withLibrary {library args} {
    global env
    if {$library eq ""} {
	return [uplevel 1 $args]
    }
    set env(TCL_LIBRARY) $library
    try {
	return [uplevel 1 $args]
    } finally {
	unset env(TCL_LIBRARY)
    }
}

proc main {} {
    global opt here
    if {$opt(tcl) eq ""} {
	set opt(tcl) [exec bash [file join $here fetch_sources.sh] $opt(work) tcl8.6 2>@stderr]
    }
    regexp {#define\s+TCL_PATCH_LEVEL\s+"([^"]+)"} \
	    [corpus::readFile [file join $opt(tcl) generic tcl.h]] -> treeVersion
    if {$treeVersion ne [info patchlevel]} {
	puts stderr "the Tcl sources are of $treeVersion, the tclsh is [info patchlevel]"
	exit 2
    }
    set pristine [file join [file normalize $opt(tcl)] tests]
    set work [file join $opt(work) [expr {$opt(subject) eq "library" ? "tcl-suite-library" : "tcl-suite"}]]
    set sourceTests $work-source
    set bytecodeTests $work-bytecode
    corpus::copyTree $pristine $sourceTests
    corpus::copyTree $pristine $bytecodeTests
    set names [testFiles $sourceTests]
    if {$opt(subject) eq "library"} {
	lassign [compileLibrary $work] libraries failedRows
    } else {
	set libraries {{} {}}
	set failedRows [compileTestFiles $bytecodeTests $names]
    }

    corpus::packageEnv $opt(build)
    corpus::note "running the suite from source"
    set source [withLibrary [lindex $libraries 0] corpus::runTclTestFiles $sourceTests $names \
	    $work-run-source $opt(jobs) 900 4000000]
    corpus::note "running the suite from bytecode"
    set bytecode [withLibrary [lindex $libraries 1] corpus::runTclTestFiles $bytecodeTests $names \
	    $work-run-bytecode $opt(jobs) 900 4000000]

    lassign [corpus::groupDifferences $source $bytecode suiteReason] groups unexplained

    set counts {}
    foreach run [list $source $bytecode] {
	set c [saklog::counts [dict get $run tests]]
	lappend counts [dict get $c pass] [dict get $c fail] [dict get $c skip]
    }
    lassign $counts sp sf ss bp bf bs
    if {$opt(subject) eq "library"} {
	set out "# Tcl's library from bytecode, under Tcl's own test suite\n\n"
	append out "Tcl [info patchlevel]'s `tests/*.test`, as source, each run in fresh tclsh "
	append out "processes with TCL_LIBRARY at a copy of the `library` folder of Tcl's sources "
	append out "and at that folder compiled with `dremlin -o DIR --with-loader` (its bootstrap "
	append out "files stay source), [llength $names] test files"
    } else {
	set out "# Tcl's own test suite from bytecode\n\n"
	append out "Tcl [info patchlevel]'s `tests/*.test`, each compiled over itself (the helper "
	append out "scripts of the folder stay source), run from source and from bytecode in "
	append out "fresh tclsh processes, [llength $names] test files"
    }
    append out " (not run: the test files that need the network or a display, "
    append out "[join [lmap f $::skippedFiles {string cat $f .test}] {, }]).\n\n"
    if {[llength $failedRows]} {
	append out "Files that did not compile (they run as source):\n\n"
	append out [corpus::table {file message} $failedRows] \n\n
    }
    append out [corpus::table {run tests passed failed skipped} [list \
	    [list source [expr {$sp + $sf + $ss}] $sp $sf $ss] \
	    [list bytecode [expr {$bp + $bf + $bs}] $bp $bf $bs]]] \n\n
    set rows {}
    dict for {g ns} $groups {
	lassign $g file from to reason
	lappend rows [list $file [llength $ns] [join [lsort -dictionary $ns] ", "] $from $to $reason]
    }
    if {[llength $rows]} {
	append out "Tests whose outcome differs ([llength [saklog::differences \
		[dict get $source tests] [dict get $bytecode tests]]], $unexplained not explained):\n\n"
	append out [corpus::table {"test file" count tests source bytecode reason} \
		[lsort -index 0 $rows]] \n\n
	append out [regsub -all {\s+} [string trim $::tclSuiteSummary] { }] \n
    }
    corpus::writeFile $opt(report) $out
    corpus::note "report: $opt(report); $unexplained differences not explained"
    if {$opt(check) && $unexplained > 0} {
	exit 1
    }
}

main
