# The loader's cost per byte of file for the worst cases of work out of
# proportion to a file: instructions sharing one aux item (a jump table,
# a foreach item, a dict update item), each refused now, beside the
# largest forms of the same items that Tcl's compiler makes (one user
# each), which are loaded; and a command table whose line reaches the
# edge of what the file's size allows, beside one far past it. Each file
# is made at four sizes that double (tests/support/bounds_images.tcl) and
# loaded with mervane::bceval in a fresh tclsh, which reports the load's
# time (read, build and verify, or until the refusal; the best of -runs)
# and its peak memory (VmHWM after the load over VmRSS before it, the
# peak reset first). Under callgrind (-callgrind 1, needs valgrind) the
# instructions of the load (mervane::LoadImageText, inclusive) and of
# the verifier (mervane::VerifyByteCode) are counted too, exactly where
# times on a shared machine are not. Prints per case and size the file's
# bytes, the microseconds, instructions and peak bytes per file byte, and
# the exponents of least-squares fits against the size (1 for a cost in
# proportion to the file).
#
#   tclsh bench/loader_bounds.tcl ?-build DIR? ?-runs N? ?-scale K? ?-callgrind 0|1? ?-work DIR?
#
# -scale multiplies every size (default 1: files of 11 KB to 680 KB).

set here [file dirname [file normalize [info script]]]
source [file join $here common.tcl]
array set opt [list build [file join [file dirname $here] build] runs 5 scale 1 \
	callgrind 0 work {}]
parseOptions opt $argv
if {$opt(work) eq ""} {
    set opt(work) [file join $opt(build) bounds-work]
}
file mkdir $opt(work)
set ::work $opt(work)
set ::env(TCLLIBPATH) [list $opt(build)]
set tclsh [info nameofexecutable]
set support [file join [file dirname $here] tests support]
source [file join $support images.tcl]
source [file join $support bounds_images.tcl]

# The child: loads the file -runs times, each time in a new interpreter
# (a file's literals are shared within one), and prints the best time,
# the peak memory of the first load and how it ended.
set loader [file join $opt(work) load_one.tcl]
set chan [open $loader w]
puts $chan {
    lassign $argv file runs
    package require mervane
    proc status {key} {
	set chan [open /proc/self/status]
	regexp -line "^$key:\\s+(\\d+) kB" [read $chan] -> kb
	close $chan
	return [expr {$kb * 1024}]
    }
    set chan [open $file rb]; set text [read $chan]; close $chan
    set best {}
    for {set i 0} {$i < $runs} {incr i} {
	set t [interp create]
	$t eval {package require mervane}
	$t eval [list set text $text]
	set chan [open /proc/self/clear_refs w]; puts -nonewline $chan 5; close $chan
	set before [status VmRSS]
	set start [clock microseconds]
	set code [$t eval {catch {mervane::bceval $text} result options}]
	set micros [expr {[clock microseconds] - $start}]
	if {$i == 0} {
	    set peak [expr {[status VmHWM] - $before}]
	    set message [lindex [split [$t eval {set result}] \n] 0]
	    set outcome [expr {$code == 0 ? "ran"
		    : [string match MERVANE* [$t eval {dict get $options -errorcode}]]
		    ? "refused: $message" : "ran, error: $message"}]
	}
	interp delete $t
	if {$best eq "" || $micros < $best} { set best $micros }
    }
    puts [list $best $peak $outcome]
}
close $chan

# The instructions of the load and of the verifier, inclusive, of one
# load of file under callgrind.
proc instructions {file} {
    set out [file join $::opt(work) callgrind.out]
    exec valgrind --tool=callgrind --callgrind-out-file=$out $::tclsh $::loader $file 1 2>@1
    set report [exec callgrind_annotate --inclusive=yes --threshold=100 $out 2>/dev/null]
    set load 0; set verify 0
    regexp -line {^\s*([\d,]+) .*mervane::LoadImageText\(} $report -> load
    regexp -line {^\s*([\d,]+) .*mervane::VerifyByteCode\(} $report -> verify
    return [list [string map {, {}} $load] [string map {, {}} $verify]]
}

# Exponent b of y = a * x^b fitted to the points by least squares on logs.
proc exponent {xs ys} {
    set n 0; set sx 0.0; set sy 0.0; set sxx 0.0; set sxy 0.0
    foreach x $xs y $ys {
	if {$y <= 0} { return - }
	set lx [expr {log($x)}]; set ly [expr {log($y)}]
	incr n
	set sx [expr {$sx + $lx}]; set sy [expr {$sy + $ly}]
	set sxx [expr {$sxx + $lx * $lx}]; set sxy [expr {$sxy + $lx * $ly}]
    }
    format %.2f [expr {($n * $sxy - $sx * $sy) / ($n * $sxx - $sx * $sx)}]
}

# The edge line of a padded command file (see MaxSourceLines).
proc edgeLine {pad} {
    set line 1
    while {1} {
	set edge [expr {min(1 << 24, 65536 + 16 * [string length [bounds::commandOnLine $line $pad]])}]
	if {$edge == $line} { return $line }
	set line $edge
    }
}

set s $opt(scale)
set cases [list \
    "jumpTable: N users of one table of N entries" {bounds::sharedJumptable $n $n} [expr {1000 * $s}] \
    "jumpTable: one user of a table of N entries" {bounds::sharedJumptable 1 $n} [expr {2000 * $s}] \
    "foreach_start: N users of one item of N variables" {bounds::foreachLoops $n $n} [expr {1000 * $s}] \
    "foreach_start: N loops of their own items of N/8 variables" \
	{bounds::foreachLoops $n [expr {$n / 8}] 0} [expr {200 * $s}] \
    "dictUpdateStart: N users of one item of N variables" {bounds::sharedDictUpdate $n 1 $n} [expr {1000 * $s}] \
    "dictUpdateStart: one user of an item of N variables" {bounds::sharedDictUpdate 1 1 $n} [expr {4000 * $s}] \
    "command table: a command on line 16777215, N bytes of padding" \
	{bounds::commandOnLine 16777215 $n} [expr {16000 * $s}] \
    "command table: a command on the edge line, N bytes of padding" \
	{bounds::commandOnLine [edgeLine $n] $n} [expr {16000 * $s}]]

puts [format "%-58s %8s %8s %8s %8s %8s  %s" case "file B" "load us" "us/KB" \
	"load I/B" "verif I/B" "peak B/B" outcome]
foreach {name generator first} $cases {
    set sizes {}; set times {}; set peaks {}; set loads {}; set verifies {}
    foreach factor {1 2 4 8} {
	set n [expr {$first * $factor}]
	set text [eval [subst -nocommands $generator]]
	set file [writeFile bounds.zvbi $text]
	lassign [exec $tclsh $loader $file $opt(runs)] micros peak outcome
	set bytes [string length $text]
	lassign {0 0} load verify
	if {$opt(callgrind)} {
	    lassign [instructions $file] load verify
	}
	lappend sizes $bytes; lappend times $micros; lappend peaks $peak
	lappend loads $load; lappend verifies $verify
	puts [format "%-58s %8d %8d %8.1f %8.1f %8.1f %8.1f  %s" "$name, N=$n" $bytes \
		$micros [expr {1024.0 * $micros / $bytes}] [expr {double($load) / $bytes}] \
		[expr {double($verify) / $bytes}] [expr {double($peak) / $bytes}] \
		[string range $outcome 0 50]]
    }
    set fits "time [exponent $sizes $times], memory [exponent $sizes $peaks]"
    if {$opt(callgrind)} {
	append fits ", load instructions [exponent $sizes $loads],\
		verifier instructions [exponent $sizes $verifies]"
    }
    puts "    exponents: $fits"
}
