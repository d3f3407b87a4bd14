# Runs every benchmark of the compiler and the loader, each beside Tcl
# doing the same work in the same run, and writes the table of figures as
# markdown to WORK/results.md (and to stdout).
#
#   tclsh bench/run.tcl ?-build DIR? ?-work DIR? ?-tcllib DIR?
#                       ?-repetitions N? ?-runs N? ?-sizes LIST? ?-filter RE?
#                       ?-skipbuild 0|1? ?-resume 0|1? ?-reportonly 0|1?
#
# -build        Release build tree (default: build-bench beside this folder)
# -work         scratch folder for inputs and results (default: BUILD/bench-work)
# -tcllib       tcllib's modules folder (default: /work/ext/tcllib-1.21+dfsg/modules)
# -repetitions  repetitions of each in-process figure (default 5)
# -runs         timed processes per variant for run and memory figures (default 7)
# -sizes        sizes in MB of the generated scripts (default: 1 2 4 8 16)
# -filter       regular expression of the in-process benchmarks to run (default: all)
# -resume       keep the figures of stages that an earlier run in WORK finished
# -reportonly   write the table again from the figures of an earlier run in WORK

set here [file dirname [file normalize [info script]]]
source [file join $here common.tcl]
set repo [file dirname $here]
array set opt [list build [file join $repo build-bench] work {} \
	tcllib /work/ext/tcllib-1.21+dfsg/modules repetitions 5 runs 7 skipbuild 0 \
	sizes {1 2 4 8 16} filter {} reportonly 0 resume 0]
parseOptions opt $argv
if {$opt(work) eq ""} {
    set opt(work) [file join $opt(build) bench-work]
}
set opt(work) [file normalize $opt(work)]
set opt(tcllib) [file normalize $opt(tcllib)]
set tclsh [info nameofexecutable]

proc note {text} {
    puts stderr "[clock format [clock seconds] -format %T] $text"
}


# Slope of the least-squares line through (log x, log y): the exponent b
# of y = a * x^b, to two decimals; "-" for fewer than two sizes.
proc fittedExponent {xs ys} {
    set n [llength [lsort -unique $xs]]
    if {$n < 2} {
	return -
    }
    set n [llength $xs]
    set sx 0.0; set sy 0.0; set sxx 0.0; set sxy 0.0
    foreach x $xs y $ys {
	set lx [expr {log($x)}]
	set ly [expr {log($y)}]
	set sx [expr {$sx + $lx}]
	set sy [expr {$sy + $ly}]
	set sxx [expr {$sxx + $lx * $lx}]
	set sxy [expr {$sxy + $lx * $ly}]
    }
    format %.2f [expr {($n * $sxy - $sx * $sy) / ($n * $sxx - $sx * $sx)}]
}



# ---------------------------------------------------------------------
# Preparation: the build, the generated scripts, the compiled tcllib tree.

proc build {} {
    global opt repo
    note "building $opt(build) (Release)"
    exec cmake -S $repo -B $opt(build) -DCMAKE_BUILD_TYPE=Release >@ stderr
    exec cmake --build $opt(build) -j8 >@ stderr
}

proc loadCompiler {} {
    global opt auto_path
    set auto_path [linsert $auto_path 0 $opt(build)]
    package require compiler 1.4
}

# Writes gen/NAME.tcl of 1 to 16 MB, compiles each, lists the names.
proc generateScripts {} {
    global opt here tclsh
    set dir [file join $opt(work) gen]
    file mkdir $dir
    set names {}
    foreach mb $opt(sizes) {
	set name [format gen-%02dmb $mb]
	set script [file join $dir $name.tcl]
	note "generating $name"
	exec $tclsh [file join $here gen_script.tcl] $script [expr {$mb << 20}]
	compiler::compile $script [file join $dir $name.zvb]
	lappend names $name
    }
    writeFile [file join $dir sizes.txt] [join $names \n]\n
}

proc sourceTree {} {
    global opt
    file join $opt(work) tcllib-src
}

# Copies tcllib's modules and compiles every .tcl file but the package
# indexes over itself, so that `package require` finds bytecode. Writes
# the list of files that compiled and returns the size figures.
proc compileTree {} {
    global opt
    # Both trees are private copies: what is measured cannot change under
    # the run, whatever else uses tcllib's folder meanwhile.
    set source [sourceTree]
    set tree [file join $opt(work) tcllib-zvb]
    file delete -force $source $tree
    note "copying $opt(tcllib) to $source and $tree"
    file copy $opt(tcllib) $source
    file copy $source $tree
    set files [lsort [exec find $source -name *.tcl -type f]]
    set ok {}
    set failed {}
    set sourceBytes 0
    set compiledBytes 0
    set allSourceBytes 0
    note "compiling [llength $files] files"
    set start [clock milliseconds]
    foreach file $files {
	if {[file tail $file] eq "pkgIndex.tcl"} {
	    continue
	}
	set relative [string range $file [string length $source/] end]
	set target [file join $tree $relative]
	incr allSourceBytes [file size $file]
	if {[catch {compiler::compile $file $target.zvb} message]} {
	    lappend failed [list $relative $message]
	    continue
	}
	file rename -force $target.zvb $target
	lappend ok $relative
	incr sourceBytes [file size $file]
	incr compiledBytes [file size $target]
    }
    note "compiled [llength $ok] files in [expr {[clock milliseconds] - $start}] ms,\
	    [llength $failed] failed"
    writeFile [file join $opt(work) tcllib-files.txt] [join $ok \n]\n
    writeFile [file join $opt(work) tcllib-failed.txt] [join $failed \n]\n
    dict create files [llength $ok] failed [llength $failed] \
	    sourceBytes $sourceBytes compiledBytes $compiledBytes allSourceBytes $allSourceBytes
}

# ---------------------------------------------------------------------
# In-process figures (dremlin_bench, Google Benchmark).

# The compiler's outputs go to memory when the machine has a tmpfs, so
# that the compile figures do not depend on the disk.
proc scratchDir {} {
    global opt
    if {[file isdirectory /dev/shm] && [file writable /dev/shm]} {
	return /dev/shm/dremlin-bench-[pid]
    }
    file join $opt(work) out
}

proc benchCommand {} {
    global opt
    list [file join $opt(build) bin dremlin_bench] --work $opt(work) \
	    --tcllib [sourceTree] --compiled-tree [file join $opt(work) tcllib-zvb] \
	    --mervane [file join $opt(build) mervane1.4 libmervane.so] --scratch [scratchDir]
}

# Runs one group of in-process benchmarks (compile or load), each group in
# a process of its own so that neither sees what the other left in the
# process; returns a dict from benchmark name to a dict of its median
# (milliseconds), coefficient of variation and counters.
proc runInProcess {group} {
    global opt
    set filter [expr {$opt(filter) eq "" ? "^$group/" : "^$group/.*$opt(filter)"}]
    set json [file join $opt(work) bench-$group.json]
    file delete $json
    file mkdir [scratchDir]
    note "running dremlin_bench: $group figures"
    exec {*}[benchCommand] --repetitions $opt(repetitions) \
	    --benchmark_enable_random_interleaving=true \
	    --benchmark_report_aggregates_only=true --benchmark_filter=$filter \
	    --benchmark_out=$json --benchmark_out_format=json \
	    < /dev/null >@ stderr 2>@ stderr
    file delete -force [scratchDir]
    if {![file exists $json]} {
	return {}
    }
    parseBenchJson [readFile $json]
}

# Google Benchmark's JSON: the records of "benchmarks" are flat objects.
proc parseBenchJson {text} {
    set figures {}
    set body [string range $text [string first {"benchmarks"} $text] end]
    foreach record [regexp -all -inline {\{[^{}]*\}} $body] {
	set fields {}
	foreach {- key value} [regexp -all -inline {"([^"]+)":\s*("[^"]*"|[^,\s\}]+)} $record] {
	    dict set fields $key [string trim $value {"}]
	}
	if {![dict exists $fields aggregate_name]} {
	    continue
	}
	# Google Benchmark appends the settings to the name: /repeats:5 and so on.
	regsub {(/(iterations|repeats|manual_time|real_time)[^/]*)+$} \
		[dict get $fields run_name] {} name
	set aggregate [dict get $fields aggregate_name]
	if {$aggregate eq "cv"} {
	    dict set figures $name cv [dict get $fields real_time]
	} elseif {$aggregate eq "median"} {
	    dict set figures $name ms [dict get $fields real_time]
	    foreach counter {bodies packages procs_compiled_after} {
		if {[dict exists $fields $counter]} {
		    dict set figures $name $counter [dict get $fields $counter]
		}
	    }
	}
    }
    return $figures
}

# ---------------------------------------------------------------------
# Whole processes: CPU-bound workloads, and memory of loading all of tcllib.

# Runs tclsh time_script.tcl FILE once; returns the output and the time.
proc timeScript {file} {
    global opt here tclsh env
    set env(TCLLIBPATH) [list $opt(build)]
    set errors [file join $opt(work) run stderr.txt]
    if {[catch {exec $tclsh [file join $here time_script.tcl] $file 2> $errors} output]} {
	set output "error: [lindex [split [readFile $errors] \n] 0]"
    }
    if {![regexp {elapsed-us (\d+)} [readFile $errors] -> elapsed]} {
	set elapsed {}
    }
    list $output $elapsed
}

proc runWorkloads {} {
    global opt here
    set dir [file join $opt(work) run]
    file mkdir $dir
    set results {}
    foreach source [lsort [glob [file join $here workloads *.tcl]]] {
	set name [file rootname [file tail $source]]
	set compiled [file join $dir $name.zvb]
	compiler::compile $source $compiled
	note "workload $name: $opt(runs) runs of each"
	set times(source) {}
	set times(compiled) {}
	set outputs {}
	for {set i 0} {$i < $opt(runs)} {incr i} {
	    # Alternate which goes first, so that neither always runs warm.
	    set order [expr {$i % 2 ? {compiled source} : {source compiled}}]
	    foreach kind $order {
		set file [expr {$kind eq "source" ? $source : $compiled}]
		lassign [timeScript $file] output elapsed
		if {$elapsed ne ""} {
		    lappend times($kind) $elapsed
		}
		dict set outputs $kind $output
	    }
	}
	set same [expr {[dict get $outputs source] eq [dict get $outputs compiled]}]
	if {!$same} {
	    note "workload $name: outputs differ: [string range [dict get $outputs compiled] 0 200]"
	}
	if {[llength $times(source)] == 0 || [llength $times(compiled)] == 0} {
	    dict set results $name [dict create same 0 failed 1]
	    continue
	}
	dict set results $name [dict create same $same failed 0 \
		source [median $times(source)] compiled [median $times(compiled)] \
		sourceMin [tcl::mathfunc::min {*}$times(source)] \
		compiledMin [tcl::mathfunc::min {*}$times(compiled)]]
    }
    return $results
}

proc runLoadAll {} {
    global opt
    set list [file join $opt(work) load-packages.tsv]
    set results {}
    foreach kind {none source source+procs compiled+procs} {
	note "loading every package: $kind, $opt(runs) processes"
	set seconds {}
	set rss {}
	for {set i 0} {$i < $opt(runs)} {incr i} {
	    set output [exec {*}[benchCommand] --load-all $kind $list < /dev/null 2>@ stderr]
	    # The figures are the last line; packages may print while they load.
	    set line [lindex [split [string trim $output] \n] end]
	    lappend seconds [dict get $line seconds]
	    lappend rss [dict get $line peak_rss_kb]
	    set packages [dict get $line packages]
	    set procs [dict get $line procs_compiled_after]
	}
	dict set results $kind [dict create seconds [median $seconds] rss [median $rss] \
		packages $packages procs $procs]
    }
    return $results
}

# ---------------------------------------------------------------------
# The table.

# Google Benchmark's counters come as floating point numbers.
proc count {value} {
    expr {round($value)}
}

proc ratio {a b} {
    format %.2f [expr {double($a) / $b}]
}

proc machine {} {
    set cpu [lindex [regexp -inline {model name\s*:\s*([^\n]*)} [readFile /proc/cpuinfo]] 1]
    set memKb [lindex [regexp -inline {MemTotal:\s*(\d+)} [readFile /proc/meminfo]] 1]
    format "%s cores, %s, %.1f GB memory, Tcl %s, %s" [exec nproc] $cpu \
	    [expr {$memKb / 1048576.0}] [info patchlevel] [exec uname -sr]
}

proc report {sizes figures workloads loadAll} {
    global opt
    set out "# Results\n\nMachine: [machine]\n"
    append out "Run: [clock format [clock seconds] -format {%Y-%m-%d %H:%M UTC} -gmt 1],\
	    $opt(repetitions) repetitions in process, $opt(runs) processes per variant\n\n"

    append out "## Compile (median ms; ratio = compiler / Tcl)\n\n"
    append out "| input | Tcl | compiler | ratio | compiler without output | ratio | bodies |\n"
    append out "|---|---|---|---|---|---|---|\n"
    set names [lsort -unique [lmap n [dict keys $figures] {
	if {![regexp {^compile/([^/]+)/} $n -> input]} continue
	set input
    }]]
    foreach input $names {
	set tcl [dict get $figures compile/$input/tcl ms]
	set dremlin [dict get $figures compile/$input/dremlin ms]
	set noOut [dict get $figures compile/$input/dremlin-no-output ms]
	append out [format "| %s | %.1f | %.1f | %s | %.1f | %s | %s / %s |\n" $input \
		$tcl $dremlin [ratio $dremlin $tcl] $noOut [ratio $noOut $tcl] \
		[count [dict get $figures compile/$input/dremlin bodies]] \
		[count [dict get $figures compile/$input/tcl bodies]]]
    }

    append out "\n## Load (median ms; speed-up = other / compiled+procs)\n\n"
    append out "| input | source | source+procs | compiled+procs | vs source+procs | vs source | procs left to compile |\n"
    append out "|---|---|---|---|---|---|---|\n"
    set inputs [lsort -unique [lmap n [dict keys $figures] {
	if {![regexp {^load/([^/]+)/} $n -> input]} continue
	set input
    }]]
    foreach input $inputs {
	set s [dict get $figures load/$input/source ms]
	set c [dict get $figures load/$input/source+procs ms]
	set z [dict get $figures load/$input/compiled+procs ms]
	append out [format "| %s | %.1f | %.1f | %.1f | %s | %s | %s of %s |\n" $input $s $c $z \
		[ratio $c $z] [ratio $s $z] \
		[count [dict get $figures load/$input/compiled+procs procs_compiled_after]] \
		[count [dict get $figures load/$input/source+procs procs_compiled_after]]]
    }
    set per [packageLoadRatios [file join $opt(work) load-packages.tsv]]
    append out [format "\nPer tcllib package (%d packages, fastest of the repetitions):\
	    median speed-up %.2f vs source+procs (tenth percentile %.2f, worst %.2f,\
	    %d packages at 2 or more), median %.2f vs plain source.\n" \
	    [dict get $per count] [dict get $per medianVsCalls] [dict get $per lowVsCalls] \
	    [dict get $per worstVsCalls] [dict get $per atLeast2] [dict get $per medianVsSource]]

    append out "\n## Run (median µs of the workload in a fresh tclsh; ratio = compiled / source)\n\n"
    append out "| workload | source | compiled | ratio | ratio of fastest runs | same output |\n"
    append out "|---|---|---|---|---|---|\n"
    set ratios {}
    dict for {name r} $workloads {
	if {[dict get $r failed]} {
	    append out "| $name | | | | | NO (failed) |\n"
	    continue
	}
	lappend ratios [expr {double([dict get $r compiled]) / [dict get $r source]}]
	append out [format "| %s | %d | %d | %s | %s | %s |\n" $name \
		[dict get $r source] [dict get $r compiled] \
		[ratio [dict get $r compiled] [dict get $r source]] \
		[ratio [dict get $r compiledMin] [dict get $r sourceMin]] \
		[expr {[dict get $r same] ? "yes" : "NO"}]]
    }
    append out [format "\nGeometric mean of the ratios: %.3f\n" \
	    [expr {exp([tcl::mathop::+ {*}[lmap r $ratios {expr {log($r)}}]] / [llength $ratios])}]]

    append out "\n## Size (tcllib modules, pkgIndex.tcl excluded)\n\n"
    append out [format "%d files compiled, %d failed. Source %d bytes, compiled %d bytes:\
	    ratio %s.\n" [dict get $sizes files] [dict get $sizes failed] \
	    [dict get $sizes sourceBytes] [dict get $sizes compiledBytes] \
	    [ratio [dict get $sizes compiledBytes] [dict get $sizes sourceBytes]]]

    append out "\n## Scale (generated scripts; fitted exponent of time against size)\n\n"
    set mbs {}
    set series {compile/%s/tcl compile/%s/dremlin compile/%s/dremlin-no-output
	load/%s/source load/%s/source+procs load/%s/compiled+procs}
    foreach s $series { set points($s) {} }
    foreach input $inputs {
	if {![regexp {^gen-(\d+)mb$} $input -> mb]} continue
	lappend mbs [scan $mb %d]
	foreach s $series {
	    lappend points($s) [dict get $figures [format $s $input] ms]
	}
    }
    append out "| figure | [join [lmap mb $mbs {set _ "$mb MB"}] { | }] | exponent |\n"
    append out "|---|[string repeat ---| [llength $mbs]]---|\n"
    foreach s $series {
	append out [format "| %s | %s | %s |\n" [format $s *] \
		[join [lmap v $points($s) {format %.1f $v}] { | }] \
		[fittedExponent $mbs $points($s)]]
    }

    append out "\n## Memory and time of loading every package in one process (median of\
	    $opt(runs))\n\n"
    append out "| load | packages | seconds | peak RSS kB | above Tcl alone kB |\n"
    append out "|---|---|---|---|---|\n"
    set base [dict get $loadAll none rss]
    dict for {kind r} $loadAll {
	append out [format "| %s | %d | %.3f | %d | %d |\n" $kind [dict get $r packages] \
		[dict get $r seconds] [dict get $r rss] [expr {[dict get $r rss] - $base}]]
    }
    return $out
}

# ---------------------------------------------------------------------

# Each stage keeps its figures in WORK/NAME.dict, so that -reportonly can
# write the table again from them.
proc stage {name script} {
    global opt
    set path [file join $opt(work) $name.dict]
    if {$opt(reportonly) || ($opt(resume) && [file exists $path])} {
	return [readFile $path]
    }
    set result [uplevel 1 $script]
    writeFile $path $result
    return $result
}

file mkdir $opt(work)
if {!$opt(reportonly)} {
    if {!$opt(skipbuild)} {
	build
    }
    loadCompiler
    generateScripts
}
set sizes [stage sizes compileTree]
set figures [dict merge [stage compile {runInProcess compile}] \
	[stage load {runInProcess load}]]
set workloads [stage workloads runWorkloads]
set loadAll [stage loadall runLoadAll]
set table [report $sizes $figures $workloads $loadAll]
writeFile [file join $opt(work) results.md] $table
puts $table
