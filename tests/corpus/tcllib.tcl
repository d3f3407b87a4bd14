# tcllib compiled: copies tcllib's source tree twice, compiles every module
# file of one copy over itself, loads every top-level procedure of them on
# its own, runs tcllib's own test suites (sak.tcl test run) over both
# copies and compares them test by test.
#
#   tclsh tcllib.tcl -build BUILD_DIR ?-work DIR? ?-tcllib TREE?
#       ?-modules all|LIST|@FILE? ?-jobs N? ?-timeout SECONDS?
#       ?-report FILE? ?-check 0|1? ?-reuse 0|1?
#
# -tcllib names an unpacked tcllib source tree; without it the tree comes
# from Debian (fetch_sources.sh, reused when present).  -modules selects
# the modules whose tests run (every module file is compiled regardless).
# With -check 1 the exit code is 1 when a file fails to compile without a
# real syntax error, when the loader refuses a procedure, or when a test's
# outcome differs without an explanation in known_differences.tcl.  -reuse 1 writes the report again from the
# trees and logs that the last run in the same work folder left.

set here [file dirname [file normalize [info script]]]
source [file join $here lib.tcl]
source [file join $here sak_logs.tcl]
source [file join $here known_differences.tcl]

set usage "tclsh tcllib.tcl -build DIR ?-work DIR? ?-tcllib TREE? ?-modules all|LIST|@FILE? ?-jobs N? ?-timeout S? ?-report FILE? ?-check 0|1? ?-reuse 0|1?"
array set opt {build "" work "" tcllib "" modules all jobs 8 timeout 1200
    report "" check 0 reuse 0}
corpus::setup opt $argv $usage tcllib-report.md

# ---------------------------------------------------------------------
# Which files are module files: those that tcllib's own installer installs
# as code (support/installation: every module's *.tcl, recursively for the
# modules installed whole, plus doctools' formatting engine), less the
# package indexes.  Test files, test support, examples, devtools and build
# scripts are not installed, so they stay source.

proc moduleFiles {tree} {
    set ip [interp create]
    $ip eval [list set distribution $tree]
    $ip eval [list source [file join $tree support installation modules.tcl]]
    set modules [$ip eval {set modules}]
    set files {}
    foreach m $modules {
	set dir [file join $tree modules $m]
	set action [$ip eval [list set guide($m,pkg)]]
	switch -- $action {
	    _tcl - _tci - _tex - _cfh - _msg {
		set found [glob -nocomplain -types f -directory $dir *.tcl]
	    }
	    _tcr - _trt {
		set found [corpus::findFiles $dir *.tcl]
	    }
	    _doc {
		set found [concat [glob -nocomplain -types f -directory $dir *.tcl] \
			[corpus::findFiles [file join $dir mpformats] *.tcl]]
	    }
	    _rde {
		set found [concat [glob -nocomplain -types f -directory $dir *.tcl] \
			[corpus::findFiles [file join $dir rde_critcl] *.tcl]]
	    }
	    _all {
		set found {}
	    }
	    default {
		error "tcllib installs module $m by \"$action\", which this script does not know"
	    }
	}
	foreach f $found {
	    if {[file tail $f] ne "pkgIndex.tcl"} {
		lappend files $f
	    }
	}
    }
    interp delete $ip
    return [lsort -unique [lmap f $files {
	if {[keptAsSource $tree $f]} continue
	set f
    }]]
}

# Files that a module sources into an interpreter made by `interp create
# -safe` without loading the loader into it first: doctools' formatting
# engines and checkers, and the textutil files that the engines source there
# with dt_package. A bytecode file cannot run in such an interpreter, so an
# application ships these as source (dremlin -x), as the README says for
# files sourced into bare safe interpreters; so does this run.
set keptAsSourcePatterns {
    modules/doctools/api*.tcl
    modules/doctools/checker*.tcl
    modules/doctools/mpformats/*.tcl
    modules/textutil/adjust.tcl
    modules/textutil/repeat.tcl
    modules/textutil/string.tcl
}

# The critcl accelerators (sha256c.tcl, md5c.tcl, ...) are built by critcl
# when they load, from the C code in their own text, which critcl reads
# from the file: compiled, there is no such text, and the accelerator is
# missing. They only load where critcl is installed (Debian's critcl
# package), so an application ships them as source, and so does this run:
# otherwise the tests of an accelerator would pass from source and be
# missing from bytecode on such a machine only.
proc requiresCritcl {file} {
    regexp -line {^\s*package\s+require\s+critcl\M} [corpus::readFile $file]
}

proc keptAsSource {tree file} {
    global keptAsSourcePatterns
    set relative [string range $file [string length $tree/] end]
    foreach pattern $keptAsSourcePatterns {
	if {[string match $pattern $relative]} {
	    return 1
	}
    }
    return [requiresCritcl $file]
}

# Modules that have test files, as sak's default run picks them.
proc testedModules {tree} {
    set found {}
    foreach t [glob -nocomplain [file join $tree modules * *.test]] {
	lappend found [file tail [file dirname $t]]
    }
    return [lsort -unique $found]
}

proc selectModules {tree spec} {
    set all [testedModules $tree]
    if {$spec eq "all"} {
	return $all
    }
    if {[string match @* $spec]} {
	set spec [regsub -all -line {#.*$} [corpus::readFile [string range $spec 1 end]] ""]
    }
    foreach m $spec {
	if {$m ni $all} {
	    error "module \"$m\" has no tests in $tree"
	}
    }
    return [lsort -unique $spec]
}

# ---------------------------------------------------------------------
# Test runs: one `sak.tcl test run` per module, each in a folder of its own
# (test files write temporary files into the current folder), `jobs` at a
# time.  A module whose sak did not end normally (timed out, killed, or an
# exit code other than sak's 1 for failed tests) leaves its status in a file
# "status" beside its log.

proc runTests {tree modules runDir} {
    global opt
    file delete -force $runDir
    set commands {}
    foreach m $modules {
	set dir [file join $runDir $m]
	file mkdir $dir
	lappend commands [list env -C $dir $corpus::tclsh [file join $tree sak.tcl] \
		test run -s $corpus::tclsh -l [file join $dir log] $m]
    }
    # Only the end of sak's progress display is kept.
    set results [corpus::runAll $commands $opt(jobs) $opt(timeout) 200000]
    foreach m $modules r $results {
	# sak itself exits with 1 when a test failed.
	if {[dict get $r status] ni {0 1}} {
	    corpus::writeFile [file join $runDir $m status] [dict get $r status]
	}
    }
}

# The logs of a run, parsed and merged; a module whose sak timed out or
# died counts as an aborted test file of that module.
proc readRun {runDir modules} {
    set tests [dict create]
    set aborted [dict create]
    set details [dict create]
    foreach m $modules {
	set log [file join $runDir $m log.log]
	if {[file exists $log]} {
	    set parsed [saklog::parse [corpus::readFile $log]]
	    set tests [dict merge $tests [dict get $parsed tests]]
	    set aborted [dict merge $aborted [dict get $parsed aborted]]
	    set details [dict merge $details [dict get $parsed details]]
	}
	set status [file join $runDir $m status]
	if {[file exists $status]} {
	    dict append aborted [list $m {}] "sak ended with [corpus::readFile $status]\n"
	}
    }
    return [dict create tests $tests aborted $aborted details $details]
}

# ---------------------------------------------------------------------
# The report.

proc moduleOf {tree file} {
    return [lindex [file split [corpus::relative [file join $tree modules] $file]] 0]
}

proc compileSection {tree files compiled} {
    set failed {}
    dict for {f r} $compiled {
	if {[dict get $r status] ne "ok"} {
	    lappend failed $f
	}
    }
    set modules [lsort -unique [lmap f $files {moduleOf $tree $f}]]
    set out "## Compilation\n\n"
    append out "[llength $files] module files of [llength $modules] modules, "
    append out "[expr {[llength $files] - [llength $failed]}] compiled, "
    append out "[llength $failed] failed.\n\n"
    if {[llength $failed]} {
	append out "A failed file stays source in the compiled tree. A real error is one that "
	append out "tclsh itself raises with the same message. tclsh's error: "
	append out "what tclsh reports when it sources the file, or, for an error in a "
	append out "procedure body (which shows only when the body runs), when it calls "
	append out "the procedure with \"1\" for each argument.\n\n"
	set rows {}
	foreach f $failed {
	    set r [dict get $compiled $f]
	    set where [dict get $r tclsh]
	    switch -- [dict get $where how] {
		sourced {
		    set said "sources and runs without error"
		}
		file {
		    set said "sourcing: file line [dict get $where line]: [corpus::short [dict get $where message]]"
		}
		procedure {
		    set said "calling it: procedure line [dict get $where line]: [corpus::short [dict get $where message]]"
		}
		default {
		    set said [corpus::short [dict get $where message]]
		}
	    }
	    set info [dict get $r info]
	    set context [lsearch -all -inline -regexp [split $info \n] {^\s*\((compiling body|file) }]
	    lappend rows [list [corpus::relative $tree $f] \
		    "[corpus::short [dict get $r message] 200] [join [lmap c $context {string trim $c}] { }]" \
		    $said [expr {[isRealError $r] ? "yes" : "**no**"}]]
	}
	append out [corpus::table {file "compiler's message" "tclsh's error" "real error"} $rows] \n\n
    }
    return $out
}

proc testNames {names} {
    if {[llength $names] <= 12} {
	return [join $names ", "]
    }
    set families [dict create]
    foreach n $names {
	dict incr families [regsub {\d+$} $n *]
    }
    return [join [lmap {f n} $families {expr {$n > 1 ? "$f ($n)" : $f}}] ", "]
}

proc countsCell {c} {
    return "[dict get $c pass] / [dict get $c fail] / [dict get $c skip]"
}

proc testsSection {modules source bytecode diffs} {
    set s [saklog::counts [dict get $source tests]]
    set b [saklog::counts [dict get $bytecode tests]]
    set out "## Test runs\n\n"
    append out [corpus::table {run tests passed failed skipped unfinished} [list \
	    [list source [dict get $s total] [dict get $s pass] [dict get $s fail] \
		[dict get $s skip] [dict get $s unfinished]] \
	    [list bytecode [dict get $b total] [dict get $b pass] [dict get $b fail] \
		[dict get $b skip] [dict get $b unfinished]]]] \n\n
    # One row per module, test file and reason; the test names of a large
    # group are shown as families (the last number replaced by *).
    set explained 0
    set flaky 0
    set groups [dict create]
    foreach d $diffs {
	lassign $d key from to reason
	lassign $key module file name occurrence
	if {[string match flaky:* $reason]} {
	    incr flaky
	} elseif {$reason ne "" && ![string match fault:* $reason]} {
	    incr explained
	}
	if {$occurrence > 1} {
	    append name " (#$occurrence)"
	}
	dict lappend groups [list $module $file $from $to $reason] $name
    }
    append out "### Tests whose outcome differs\n\n"
    append out "[llength $diffs] differences: $explained explained, $flaky that did not come again "
    append out "when the module ran once more, [expr {[llength $diffs] - $explained - $flaky}] not explained.\n\n"
    set rows {}
    dict for {g names} $groups {
	lassign $g module file from to reason
	if {$reason eq ""} {
	    set reason "**not explained**"
	} elseif {[string match fault:* $reason]} {
	    set reason "**not explained**, [string range $reason 7 end]"
	}
	lappend rows [list $module $file [llength $names] [testNames $names] $from $to $reason]
    }
    if {[llength $rows]} {
	append out [corpus::table {module file count tests source bytecode reason} $rows] \n\n
	append out "Reasons:\n\n"
	dict for {key text} $::differenceReasons {
	    append out "- **$key**: [regsub -all {\s+} [string trim $text] { }]\n"
	}
	append out \n
    }
    foreach {label run} [list source $source bytecode $bytecode] {
	set rows {}
	dict for {k text} [dict get $run aborted] {
	    lassign $k module file
	    lappend rows [list $module $file [corpus::short $text 200]]
	}
	if {[llength $rows]} {
	    append out "### Test files that aborted ($label)\n\n"
	    append out [corpus::table {module file message} $rows] \n\n
	}
    }
    return $out
}

# One row per module of the tree: its module files, how many compiled, and
# its tests from either run ("no tests" for a module without test files,
# "not run" for one left out of the selection).
proc perModuleSection {modules tree compiled source bytecode diffs} {
    set tested [testedModules $tree]
    set fileModules [dict create]
    dict for {f r} $compiled {
	dict lappend fileModules [moduleOf $tree $f] [dict get $r status]
    }
    set rows {}
    foreach m [lsort -unique [concat [dict keys $fileModules] $tested]] {
	set statuses [expr {[dict exists $fileModules $m] ? [dict get $fileModules $m] : {}}]
	set cells [list $m "[llength [lsearch -all $statuses ok]] of [llength $statuses]"]
	if {$m in $modules} {
	    foreach run [list $source $bytecode] {
		set mine [dict filter [dict get $run tests] script {k v} {
		    expr {[lindex $k 0] eq $m}
		}]
		lappend cells [countsCell [saklog::counts $mine]]
	    }
	    lappend cells [llength [lsearch -all -index {0 0} $diffs $m]]
	} elseif {$m in $tested} {
	    lappend cells "not run" "not run" -
	} else {
	    lappend cells "no tests" "no tests" -
	}
	lappend rows $cells
    }
    set out "## Per module\n\n"
    append out "Module files compiled, and tests as passed / failed / skipped.\n\n"
    append out [corpus::table {module "files compiled" source bytecode differences} $rows] \n
    return $out
}

# ---------------------------------------------------------------------

# Copies the tree twice and compiles the module files of one copy; returns
# the compile results (see corpus::compileInPlace), with tclsh's own report
# added for each failed file.
proc prepareTrees {pristine sourceTree bytecodeTree} {
    global opt
    corpus::note "copying $pristine"
    corpus::copyTree $pristine $sourceTree
    corpus::copyTree $pristine $bytecodeTree
    set files [moduleFiles $bytecodeTree]
    corpus::note "compiling [llength $files] module files"
    set compiled [corpus::compileInPlace $opt(build) $files $opt(jobs)]
    dict for {f r} $compiled {
	if {[dict get $r status] eq "ok"} {
	    # The tests must meet the bytecode, not the source.
	    if {![corpus::isBytecodeFile $f]} {
		dict set compiled $f [dict create status crash info "" \
			message "compiled, but the file is no bytecode file"]
	    }
	    continue
	}
	# Ask tclsh where the error lies, in the source copy.
	set original [file join $sourceTree [corpus::relative $bytecodeTree $f]]
	set procName ""
	regexp {\(compiling body of proc "([^"]+)", line \d+\)} [dict get $r info] -> procName
	set prelude [list lappend auto_path [file join $sourceTree modules]]
	dict set compiled $f tclsh [corpus::tclshError $original $prelude $procName]
	corpus::note "failed: [corpus::relative $bytecodeTree $f]: [corpus::short [dict get $r message]]"
    }
    return $compiled
}

# Loads every top-level procedure of the module files one by one (from the
# source copy, compiled apart), so that a body the loader refuses shows even
# in files that no test loads.  Returns the dict of corpus::loadProcedures,
# keyed by the file's name in the compiled tree.
proc loadEveryProcedure {sourceTree bytecodeTree files} {
    global opt
    corpus::note "loading the procedures of [llength $files] module files one by one"
    set originals [lmap f $files {file join $sourceTree [corpus::relative $bytecodeTree $f]}]
    set loaded [corpus::loadProcedures $opt(build) $originals $opt(jobs)]
    set out [dict create]
    foreach f $files o $originals {
	dict set out $f [dict get $loaded $o]
    }
    return $out
}

# The report on loading every procedure, and the number of refusals that
# are not the real syntax errors of the compilation section.
proc proceduresSection {tree procs compiled} {
    set total 0
    set rows {}
    set refused 0
    dict for {f r} $procs {
	lassign $r count failing
	incr total $count
	foreach {pair} $failing {
	    lassign $pair name msg
	    set c [dict get $compiled $f]
	    if {[dict get $c status] eq "error" && [isRealError $c]
		    && [string first [dict get $c message] $msg] >= 0} {
		set verdict "the real syntax error above"
	    } else {
		incr refused
		set fault [knownFault $msg]
		set verdict [expr {$fault eq "" ? "**not explained**" : "**not explained**, $fault"}]
	    }
	    lappend rows [list [corpus::relative $tree $f] $name [corpus::short $msg 160] $verdict]
	}
    }
    set out "## Every procedure loaded\n\n"
    append out "Each top-level procedure of every module file whose words are literals (those "
    append out "that the compiler precompiles), compiled on its own and loaded where none of the "
    append out "file's other code runs; loading checks every body, whether or not a test runs it: "
    append out "$total procedures, [llength $rows] refused.\n\n"
    if {[llength $rows]} {
	append out [corpus::table {file procedure message verdict} $rows] \n\n
    }
    return [list $out $refused]
}

# The findings in a few lines: files compiled, tests run, and the
# differences counted by reason.
proc summary {files compiled source diffs} {
    set ok [llength [lsearch -all [lmap f $files {dict get $compiled $f status}] ok]]
    set real 0
    dict for {f r} $compiled {
	if {[dict get $r status] ne "ok" && [isRealError $r]} {
	    incr real
	}
    }
    set byReason [dict create]
    foreach d $diffs {
	set reason [lindex $d 3]
	if {$reason eq ""} {
	    set reason "not explained"
	} elseif {[string match fault:* $reason]} {
	    set reason "not explained: [string trim [string range $reason 6 end]]"
	} elseif {[string match flaky:* $reason]} {
	    set reason "flaky"
	} else {
	    set reason "explained: $reason (see the reasons below)"
	}
	dict incr byReason $reason
    }
    set c [saklog::counts [dict get $source tests]]
    set out "Summary: $ok of [llength $files] module files compiled"
    append out [expr {$real ? " ($real with a real syntax error, as tclsh reports it)" : ""}]; append out "; "
    append out "[dict get $c total] tests from source, [llength $diffs] of them with another outcome from bytecode"
    if {[dict size $byReason]} {
	append out ":\n\n"
	dict for {reason n} [lsort -stride 2 -index 1 -integer -decreasing $byReason] {
	    append out "- $n $reason\n"
	}
	append out \n
    } else {
	append out ".\n\n"
    }
    return $out
}

# Each test whose outcome differs between the runs, as {key source
# bytecode reason}: the reason of known_differences.tcl, "fault: ..." for a
# known fault, or "".
proc classify {source bytecode} {
    set diffs {}
    foreach d [saklog::differences [dict get $source tests] [dict get $bytecode tests]] {
	lassign $d key from to
	set report ""
	if {[dict exists $bytecode details $key]} {
	    set report [dict get $bytecode details $key]
	} elseif {[dict exists $bytecode aborted [lrange $key 0 1]]} {
	    set report [dict get $bytecode aborted [lrange $key 0 1]]
	} elseif {[dict exists $source details $key]} {
	    set report [dict get $source details $key]
	}
	set reason [knownDifference {*}[lrange $key 0 2] $from $to $report]
	if {$reason eq ""} {
	    set fault [knownFault $report]
	    if {$fault ne ""} {
		set reason "fault: $fault"
	    }
	}
	lappend diffs [list $key $from $to $reason]
    }
    return $diffs
}

# A file fails to compile rightly when tclsh itself raises the same error
# for it (sourcing it, or calling the procedure whose body holds it).
proc isRealError {result} {
    if {[dict get $result status] ne "error"} {
	return 0
    }
    set where [dict get $result tclsh]
    return [expr {[dict get $where how] in {file procedure}
	    && [string first [dict get $where message] [dict get $result message]] >= 0}]
}

proc main {} {
    global opt here
    if {$opt(tcllib) eq ""} {
	set opt(tcllib) [exec bash [file join $here fetch_sources.sh] $opt(work) tcllib 2>@stderr]
    }
    set pristine [file normalize $opt(tcllib)]
    set sourceTree [file join $opt(work) tcllib-source]
    set bytecodeTree [file join $opt(work) tcllib-bytecode]
    set saved [file join $opt(work) tcllib-state.tcl]
    set modules [selectModules $pristine $opt(modules)]

    if {$opt(reuse)} {
	# Report again on the trees and logs of the last run.
	array set state [corpus::readFile $saved]
    } else {
	set started [clock milliseconds]
	set state(compiled) [prepareTrees $pristine $sourceTree $bytecodeTree]
	set state(compileSeconds) [expr {([clock milliseconds] - $started) / 1000.0}]
	set state(procs) [loadEveryProcedure $sourceTree $bytecodeTree [dict keys $state(compiled)]]
	corpus::packageEnv $opt(build)
	foreach label {source bytecode} {
	    corpus::note "running the tests of [llength $modules] modules from $label"
	    set started [clock seconds]
	    runTests [set ${label}Tree] $modules [file join $opt(work) run-$label]
	    set state(${label}Seconds) [expr {[clock seconds] - $started}]
	}
	corpus::writeFile $saved [array get state]
    }
    set compiled $state(compiled)
    set files [dict keys $compiled]
    set unexpected 0
    dict for {f r} $compiled {
	if {[dict get $r status] ne "ok" && ![isRealError $r]} {
	    incr unexpected
	}
    }
    foreach label {source bytecode} {
	set run($label) [readRun [file join $opt(work) run-$label] $modules]
    }
    set diffs [classify $run(source) $run(bytecode)]

    # A test whose outcome changes for no reason that is known may have
    # met a timing or a busy port: its module runs once more from both
    # trees, and only a difference that comes again counts.
    set again [lsort -unique [lmap d $diffs {
	if {[lindex $d 3] ne "" && ![string match fault:* [lindex $d 3]]} continue
	lindex $d 0 0
    }]]
    if {!$opt(reuse)} {
	set state(again) $again
	if {[llength $again]} {
	    foreach label {source bytecode} {
		corpus::note "running the tests of [llength $again] modules from $label again"
		runTests [set ${label}Tree] $again [file join $opt(work) run-$label-again]
	    }
	}
	corpus::writeFile $saved [array get state]
    }
    if {![info exists state(again)]} {
	set state(again) {}
    }
    set repeated {}
    if {[llength $state(again)]} {
	foreach label {source bytecode} {
	    set rerun($label) [readRun [file join $opt(work) run-$label-again] $state(again)]
	}
	foreach d [saklog::differences [dict get $rerun(source) tests] [dict get $rerun(bytecode) tests]] {
	    lappend repeated [lindex $d 0]
	}
    }
    set unexplained 0
    set diffs [lmap d $diffs {
	lassign $d key from to reason
	if {$reason eq "" || [string match fault:* $reason]} {
	    if {[lindex $key 0] in $state(again) && $key ni $repeated} {
		set reason "flaky: the outcomes agreed when the module ran again"
	    } else {
		incr unexplained
	    }
	}
	list $key $from $to $reason
    }]
    set version [lindex [file split $pristine] end]
    set report "# tcllib from bytecode\n\n"
    append report "tcllib tree: `$version`; tests of [llength $modules] modules "
    append report "([expr {$opt(modules) eq "all" ? "all that have tests" : "a subset"}]), "
    append report "$opt(jobs) at a time. Compilation took $state(compileSeconds) s; "
    append report "the source run $state(sourceSeconds) s, "
    append report "the bytecode run $state(bytecodeSeconds) s.\n\n"
    append report [summary $files $compiled $run(source) $diffs]
    append report [compileSection $bytecodeTree $files $compiled]
    if {[info exists state(procs)]} {
	lassign [proceduresSection $bytecodeTree $state(procs) $compiled] section refused
	append report $section
	incr unexpected $refused
    }
    append report [testsSection $modules $run(source) $run(bytecode) $diffs]
    append report [perModuleSection $modules $bytecodeTree $compiled $run(source) $run(bytecode) $diffs]
    corpus::writeFile $opt(report) $report
    corpus::note "report: $opt(report); [llength $diffs] differences, $unexplained not explained; $unexpected unexpected compile or load failures"
    if {$opt(check) && ($unexplained || $unexpected)} {
	exit 1
    }
    exit 0
}

main
