# What the benchmark scripts share: their option words, the median of a
# series of timings, and reading and writing whole files.

# Sets opt(NAME) from each "-NAME VALUE" pair of argv; a word that names
# no key of opt ends the script with a usage error. The build directory
# is made absolute, as every script hands it to child processes.
proc parseOptions {optVar argv} {
    upvar 1 $optVar opt
    foreach {name value} $argv {
	if {![string match -* $name] || ![info exists opt([string range $name 1 end])]} {
	    puts stderr "unknown option \"$name\""
	    exit 2
	}
	set opt([string range $name 1 end]) $value
    }
    set opt(build) [file normalize $opt(build)]
}

proc median {values} {
    set sorted [lsort -real $values]
    set n [llength $sorted]
    if {$n % 2} {
	return [lindex $sorted [expr {$n / 2}]]
    }
    expr {([lindex $sorted [expr {$n / 2 - 1}]] + [lindex $sorted [expr {$n / 2}]]) / 2.0}
}

proc readFile {path} {
    set chan [open $path]
    set text [read $chan]
    close $chan
    return $text
}

proc writeFile {path text} {
    set chan [open $path w]
    puts -nonewline $chan $text
    close $chan
}

# The distribution of the per-package figures in a table of loads (a
# header line, then package, source, source+procs, compiled+procs, tab
# separated, as dremlin_bench writes load-packages.tsv): the ratios of
# source+procs and of source to compiled+procs, their medians, the tenth
# percentile, the worst, how many are at least 2 and how many below 1,
# and the packages from the worst up.
proc packageLoadRatios {path} {
    set vsCalls {}
    set vsSource {}
    set byRatio {}
    foreach line [lrange [split [string trim [readFile $path]] \n] 1 end] {
	lassign [split $line \t] name source calls compiled
	lappend vsCalls [expr {double($calls) / $compiled}]
	lappend vsSource [expr {double($source) / $compiled}]
	lappend byRatio [list $name [expr {double($calls) / $compiled}] $source $calls $compiled]
    }
    set sorted [lsort -real $vsCalls]
    set atLeast2 0
    set below1 0
    foreach r $vsCalls {
	incr atLeast2 [expr {$r >= 2.0}]
	incr below1 [expr {$r < 1.0}]
    }
    dict create count [llength $vsCalls] medianVsCalls [median $vsCalls] \
	    medianVsSource [median $vsSource] \
	    lowVsCalls [lindex $sorted [expr {[llength $sorted] / 10}]] \
	    worstVsCalls [lindex $sorted 0] atLeast2 $atLeast2 below1 $below1 \
	    worst [lsort -real -index 1 $byRatio]
}

# The table of a start-up run: for each variant name of variants (pairs
# of name and spec), the median of times(name) in ms and against the
# median of times(source+calls), and the median of peaks(name) in kB.
proc printStartupTable {variants timesVar peaksVar} {
    upvar 1 $timesVar times $peaksVar peaks
    set base [median $times(source+calls)]
    puts [format "%-32s %10s %12s %10s" variant ms "/ src+calls" "peak kB"]
    foreach {name spec} $variants {
	set t [median $times($name)]
	puts [format "%-32s %10.2f %12.3f %10d" $name [expr {$t / 1000.0}] \
		[expr {$t / double($base)}] [expr {int([median $peaks($name)])}]]
    }
}
