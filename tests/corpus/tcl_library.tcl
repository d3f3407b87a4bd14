# Tcl's own library compiled: copies the library folder of Tcl's sources
# twice, compiles every script file of one copy over itself, and runs the
# checks of library_checks.tcl and Tcl's own test files of the library in
# fresh tclsh processes whose TCL_LIBRARY points at one copy or the other,
# comparing all that the checks print and each test's outcome.
#
#   tclsh tcl_library.tcl -build BUILD_DIR ?-work DIR? ?-tcl TREE?
#       ?-report FILE? ?-check 0|1?
#
# -tcl names an unpacked Tcl source tree; without it the tree comes from
# Debian (fetch_sources.sh, reused when present).  The sources must be
# those of the running tclsh's version.
#
# init.tcl is the file that sets up package loading, so when tclsh starts
# from its bytecode no `package require` can find the loader yet: it is
# compiled with a preamble that declares where the loader is.  Every other
# file finds the loader already present.

set here [file dirname [file normalize [info script]]]
source [file join $here lib.tcl]
source [file join $here library_checks.tcl]
source [file join $here sak_logs.tcl]

set usage "tclsh tcl_library.tcl -build DIR ?-work DIR? ?-tcl TREE? ?-report FILE? ?-check 0|1?"
array set opt {build "" work "" tcl "" report "" check 0}
corpus::setup opt $argv $usage tcl-library-report.md

# The library's script files: every .tcl file but the package indexes.
proc libraryFiles {lib} {
    return [lsearch -all -inline -not [corpus::findFiles $lib *.tcl] */pkgIndex.tcl]
}

# A safe interpreter made by safe::interpCreate sources init.tcl too, and
# may not load files outside its access path, which need not hold the
# loader; but it may load a package that the process has loaded already,
# as the parent has when it ran the same compiled init.tcl.
proc loaderPreamble {build} {
    set lib [file join $build mervane1.4 libmervane.so]
    return [list package ifneeded mervane 1.4 \
	    "if {\[catch {load {} Mervane}\]} [list [list load $lib Mervane]]"]
}

# Compiles init.tcl with the loader preamble in a child tclsh.
proc compileInit {build file} {
    set script [string map [list @FILE@ [list $file] @PRE@ [list [loaderPreamble $build]]] {
	package require compiler 1.4
	if {[catch {compiler::compile -preamble @PRE@ @FILE@ @FILE@.compiling} msg]} {
	    puts [list compiled @FILE@ error [binary encode base64 [encoding convertto utf-8 $msg]] \
		    [binary encode base64 [encoding convertto utf-8 $::errorInfo]]]
	} else {
	    file rename -force @FILE@.compiling @FILE@
	    puts [list compiled @FILE@ ok]
	}
    }]
    set tmp [file join [corpus::tmpDir] compile-init-[pid].tcl]
    corpus::writeFile $tmp $script
    corpus::packageEnv $build
    set r [lindex [corpus::runAll [list [list $corpus::tclsh $tmp]] 1 120] 0]
    file delete $tmp
    set done [corpus::parseCompileOutput [dict get $r output]]
    if {[dict exists $done $file]} {
	return [dict get $done $file]
    }
    return [dict create status crash message "the compiling tclsh ended with [dict get $r status]" \
	    info [dict get $r output]]
}

# Runs one check with the given library; returns its output and exit status
# with the library's own path replaced by LIB.
proc runCheck {lib script tmp} {
    global env
    file delete -force $tmp
    file mkdir $tmp
    set file [file join $tmp .. check-[pid].tcl]
    # Record which files of the library the check sources.
    corpus::writeFile $file [string map [list @SCRIPT@ $script] {
	set ::checkSourced {}
	trace add execution source enter {apply {{cmd op} {
	    set f [file normalize [lindex $cmd end]]
	    set lib [file normalize [info library]]
	    if {[string first $lib/ $f] == 0 && $f ni $::checkSourced} {
		lappend ::checkSourced $f
	    }
	}}}
	# The message and code only: compiled code has no command text to
	# show in errorInfo.
	if {[catch {@SCRIPT@} msg opts]} {
	    puts "error: $msg ([dict get $opts -errorcode])"
	}
	puts "sourced: [lsort [lmap f $::checkSourced {string range $f [string length [file normalize [info library]]/] end}]]"
	exit 0
    }]
    set env(TCL_LIBRARY) $lib
    set env(CHECK_TMP) $tmp
    set r [lindex [corpus::runAll [list [list $corpus::tclsh $file]] 1 120] 0]
    unset env(TCL_LIBRARY) env(CHECK_TMP)
    file delete $file
    set output [string map [list [file normalize $lib] LIB $tmp TMP] [dict get $r output]]
    return [dict create status [dict get $r status] output $output]
}

# The reason of libraryExplained for a difference of the file's check, or
# "" when its evidence is not in the compiled run's output.
proc explained {file output} {
    foreach {f evidence reason} $::libraryExplained {
	if {$f eq $file && [regexp $evidence $output]} {
	    return [regsub -all {\s+} [string trim $reason] { }]
	}
    }
    return ""
}

proc outputs {title a b} {
    set text "### $title\n\nFrom source (exit [dict get $a status]):\n\n```\n[dict get $a output]\n```\n\n"
    append text "From bytecode (exit [dict get $b status]):\n\n```\n[dict get $b output]\n```\n\n"
    return $text
}

proc firstDifference {a b} {
    set la [split $a \n]
    set lb [split $b \n]
    for {set i 0} {$i < max([llength $la], [llength $lb])} {incr i} {
	if {[lindex $la $i] ne [lindex $lb $i]} {
	    return "line [expr {$i + 1}]: source \"[corpus::short [lindex $la $i] 80]\", bytecode \"[corpus::short [lindex $lb $i] 80]\""
	}
    }
    return ""
}

# Runs Tcl's test files with the library; returns the parsed outcomes.
proc runTclTests {testsDir lib runDir} {
    global env tclTestFiles
    set env(TCL_LIBRARY) $lib
    set outcomes [corpus::runTclTestFiles $testsDir $tclTestFiles $runDir 4 600]
    unset env(TCL_LIBRARY)
    return $outcomes
}

# Only a test that passes from source and fails from bytecode can be
# explained.
proc libraryTestReason {file name from to report} {
    if {$from ne "pass" || $to ne "fail"} {
	return ""
    }
    return [tclTestReason $file $name $report]
}

proc tclTestReason {file name report} {
    foreach {f n evidence reason} $::tclTestsExplained {
	if {$f eq $file && [string match $n $name] && [regexp $evidence $report]} {
	    return [regsub -all {\s+} [string trim $reason] { }]
	}
    }
    return ""
}

# The comparison of Tcl's own tests: a table per test file and the number
# of differences that nothing explains.
proc tclTestsSection {testsDir sourceLib bytecodeLib work} {
    set source [runTclTests $testsDir $sourceLib [file join $work tcl-tests-source]]
    set bytecode [runTclTests $testsDir $bytecodeLib [file join $work tcl-tests-bytecode]]
    lassign [corpus::groupDifferences $source $bytecode libraryTestReason] groups unexplained
    set rows {}
    foreach t $::tclTestFiles {
	set file $t.test
	set cells [list $file]
	foreach run [list $source $bytecode] {
	    set mine [dict filter [dict get $run tests] script {k v} {
		expr {[lindex $k 1] eq $file}
	    }]
	    set c [saklog::counts $mine]
	    lappend cells "[dict get $c pass] / [dict get $c fail] / [dict get $c skip]"
	}
	lappend rows $cells
    }
    set out "## Tcl's own tests of the library\n\n"
    append out "Tcl's test files for its library, run from the tests folder of the same sources "
    append out "with TCL_LIBRARY at either copy (tests as passed / failed / skipped).\n\n"
    append out [corpus::table {"test file" source bytecode} $rows] \n\n
    set rows {}
    dict for {g names} $groups {
	lassign $g file from to reason
	lappend rows [list $file [llength $names] [join $names ", "] $from $to $reason]
    }
    if {[llength $rows]} {
	append out "Tests whose outcome differs:\n\n"
	append out [corpus::table {"test file" count tests source bytecode reason} $rows] \n\n
    }
    return [list $out $unexplained]
}

proc main {} {
    global opt here libraryChecks libraryExplained librarySourceInit
    if {$opt(tcl) eq ""} {
	set opt(tcl) [exec bash [file join $here fetch_sources.sh] $opt(work) tcl8.6 2>@stderr]
    }
    set pristine [file join [file normalize $opt(tcl)] library]
    # The library and its tests must be those of the running Tcl.
    regexp {#define\s+TCL_PATCH_LEVEL\s+"([^"]+)"} \
	    [corpus::readFile [file join $opt(tcl) generic tcl.h]] -> treeVersion
    if {$treeVersion ne [info patchlevel]} {
	puts stderr "the Tcl sources are of $treeVersion, the tclsh is [info patchlevel]"
	exit 2
    }
    set sourceLib [file join $opt(work) tcl-library-source]
    set bytecodeLib [file join $opt(work) tcl-library-bytecode]
    corpus::copyTree $pristine $sourceLib
    corpus::copyTree $pristine $bytecodeLib

    set files [libraryFiles $bytecodeLib]
    set init [file join $bytecodeLib init.tcl]
    set compiled [corpus::compileInPlace $opt(build) [lsearch -all -inline -not -exact $files $init] 4]
    dict set compiled $init [compileInit $opt(build) $init]

    # The compiled library with the files that the safe base sources into
    # every safe interpreter (init.tcl, tm.tcl) kept as source, for the
    # checks that compiled init.tcl keeps from running.  The loader is then
    # declared by the check itself, as init.tcl does when compiled.
    set mixedLib [file join $opt(work) tcl-library-source-init]
    corpus::copyTree $bytecodeLib $mixedLib
    foreach f {init.tcl tm.tcl} {
	file copy -force [file join $sourceLib $f] [file join $mixedLib $f]
    }

    set failures 0
    set rows {}
    set details ""
    set tmp [file join $opt(work) tcl-library-tmp]
    foreach f $files {
	set rel [corpus::relative $bytecodeLib $f]
	set c [dict get $compiled $f]
	if {[dict get $c status] ne "ok"} {
	    incr failures
	    lappend rows [list $rel "no: [corpus::short [dict get $c message]]" - -]
	    continue
	}
	if {![dict exists $libraryChecks $rel]} {
	    incr failures
	    lappend rows [list $rel yes - "no check"]
	    continue
	}
	set script [dict get $libraryChecks $rel]
	set a [runCheck $sourceLib $script $tmp]
	set b [runCheck $bytecodeLib $script $tmp]
	set lines [llength [split [string trim [dict get $a output]] \n]]
	set verdict "same ($lines lines)"
	if {$a ne $b} {
	    set verdict "differs: [firstDifference [dict get $a output] [dict get $b output]]"
	    set reason [explained $rel [dict get $b output]]
	    if {$reason ne ""} {
		append verdict "; explained: $reason"
	    } else {
		incr failures
		set verdict "**$verdict**"
	    }
	    append details [outputs $rel $a $b]
	}
	if {$rel in $librarySourceInit} {
	    set m [runCheck $mixedLib "[loaderPreamble $opt(build)]\n$script" $tmp]
	    if {$a eq $m} {
		append verdict "<br>with init.tcl and tm.tcl as source: same"
	    } else {
		incr failures
		append verdict "<br>**with init.tcl and tm.tcl as source: differs: [firstDifference [dict get $a output] [dict get $m output]]**"
		append details [outputs "$rel, init.tcl and tm.tcl as source" $a $m]
	    }
	}
	set sourced [lrange [lsearch -inline [split [dict get $b output] \n] "sourced: *"] 1 end]
	lappend rows [list $rel yes [expr {$rel in $sourced || $rel eq "init.tcl" ? "yes" : "no"}] $verdict]
	corpus::note "$rel: $verdict"
    }
    file delete -force $tmp

    set report "# Tcl's own library from bytecode\n\n"
    append report "Library of `[file tail [file normalize $opt(tcl)]]`, run by tclsh [info patchlevel]. "
    append report "Each check runs in a fresh tclsh with TCL_LIBRARY at the source copy and at the compiled copy; "
    append report "\"loaded\" says whether the check's compiled run sourced the compiled file "
    append report "(init.tcl: tclsh started from it).\n\n"
    append report [corpus::table {file compiled loaded "check output"} $rows] \n\n
    append report $details
    # Every procedure loaded on its own, as for tcllib.
    set originals [lmap f $files {file join $sourceLib [corpus::relative $bytecodeLib $f]}]
    set total 0
    set refusedRows {}
    dict for {f r} [corpus::loadProcedures $opt(build) $originals 4] {
	lassign $r count failing
	incr total $count
	foreach pair $failing {
	    lappend refusedRows [list [corpus::relative $sourceLib $f] [lindex $pair 0] [corpus::short [lindex $pair 1]]]
	}
    }
    append report "## Every procedure loaded\n\n"
    append report "Each top-level procedure of the library whose words are literals, compiled on its "
    append report "own and loaded where none of the file's other code runs: $total procedures, "
    append report "[llength $refusedRows] refused.\n\n"
    if {[llength $refusedRows]} {
	append report [corpus::table {file procedure message} $refusedRows] \n\n
	incr failures [llength $refusedRows]
    }
    lassign [tclTestsSection [file join [file normalize $opt(tcl)] tests] $sourceLib $bytecodeLib $opt(work)] \
	    section unexplained
    append report $section
    corpus::writeFile $opt(report) $report
    corpus::note "report: $opt(report); $failures files failed, $unexplained test differences not explained"
    if {$opt(check) && ($failures || $unexplained)} {
	exit 1
    }
    exit 0
}

main
