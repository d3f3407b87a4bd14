# Instructions per tcllib package, exact where times on a shared machine
# are not: dremlin_bench's load/tcllib figures run once under callgrind,
# each load dumping its own count (the same loads as the timed figures:
# a fresh interpreter, the package required from the source or the
# compiled tree, then every procedure compiled for source+procs and
# compiled+procs). Writes WORK/load-instructions.tsv in the form of
# load-packages.tsv and prints the distribution of source+procs against
# compiled+procs with the packages that fare worst.
#
#   tclsh bench/tcllib_instructions.tcl ?-build DIR? ?-work DIR? ?-mervane LIB?
#                                       ?-worst N?
#
# -build    Release build tree holding bin/dremlin_bench (default: build-bench)
# -work     the work folder of a finished run of run.tcl, whose trees it
#           loads (default: BUILD/bench-work)
# -mervane  the loader to load them with (default: BUILD's)
# -worst    how many of the worst packages to list (default 25)
#
# Under callgrind a run takes about 50 times the native one (minutes).

set here [file dirname [file normalize [info script]]]
source [file join $here common.tcl]
array set opt [list build [file join [file dirname $here] build-bench] work {} mervane {} \
	worst 25]
parseOptions opt $argv
if {$opt(work) eq ""} {
    set opt(work) [file join $opt(build) bench-work]
}
if {$opt(mervane) eq ""} {
    set opt(mervane) [file join $opt(build) mervane1.4 libmervane.so]
}
# The benchmark runs in a work folder of its own, so that the table of
# times it writes under callgrind replaces nothing of the run's.
set dumps [file join $opt(work) callgrind]
file delete -force $dumps
file mkdir [file join $dumps gen]
writeFile [file join $dumps gen sizes.txt] ""
file copy [file join $opt(work) tcllib-files.txt] $dumps
exec valgrind --tool=callgrind --dump-instr=no --compress-strings=no \
	--callgrind-out-file=[file join $dumps cg.out] \
	[file join $opt(build) bin dremlin_bench] --work $dumps \
	--tcllib [file join $opt(work) tcllib-src] \
	--compiled-tree [file join $opt(work) tcllib-zvb] \
	--mervane [file normalize $opt(mervane)] \
	--scratch [file join $dumps out] --repetitions 1 \
	--benchmark_filter=^load/tcllib/ < /dev/null >@ stderr 2>@ stderr

# Each dump of a load: "desc: Trigger: Client Request: load KIND PACKAGE"
# and "summary: N".
foreach path [glob -directory $dumps cg.out.*] {
    set text [readFile $path]
    if {[regexp {Client Request: load (\S+) (\S+)} $text -> kind name]
	    && [regexp {\nsummary: (\d+)} $text -> count]} {
	dict set counts $name $kind $count
    }
}
set table "package\tsource\tsource+procs\tcompiled+procs\n"
dict for {name byKind} $counts {
    if {[dict size $byKind] == 3} {
	append table $name\t[join [lmap kind {source source+procs compiled+procs} {
	    dict get $byKind $kind
	}] \t]\n
    }
}
set out [file join $opt(work) load-instructions.tsv]
writeFile $out $table
set per [packageLoadRatios $out]
puts [format "%d packages: source+procs / compiled+procs median %.2f, tenth percentile\
	%.2f, worst %.2f, %d below 1, %d at 2 or more; source / compiled+procs median %.2f" \
	[dict get $per count] [dict get $per medianVsCalls] [dict get $per lowVsCalls] \
	[dict get $per worstVsCalls] [dict get $per below1] [dict get $per atLeast2] \
	[dict get $per medianVsSource]]
puts [format "%-32s %6s %12s %12s %12s" package ratio source source+procs compiled+procs]
foreach row [lrange [dict get $per worst] 0 [expr {$opt(worst) - 1}]] {
    lassign $row name ratio source calls compiled
    puts [format "%-32s %6.2f %12d %12d %12d" $name $ratio $source $calls $compiled]
}
file delete -force $dumps
