# Twenty tcllib packages as programs use them: `package require` and a small
# real use of each, in a fresh tclsh, from the source tree and from the
# compiled tree, under callgrind (instructions are exact where times on a
# shared machine are not). Each figure is net of a tclsh that looks for a
# package that no tree has (its start and Tcl's reading of every package
# index of the tree, which the first `package require` pays either way);
# the ratio is compiled / source. With several builds (-builds), each
# compiles a tree of its own and loads it with its own loader, side by side.
#
#   tclsh bench/package_uses.tcl -tcllib MODULES ?-builds {DIR ...}? ?-work DIR?
#                               ?-only {PACKAGE ...}?
#
# -tcllib  tcllib's modules/ folder (the corpus tests unpack one under
#          build/tests/corpus/work/sources)
# -builds  build trees holding bin/dremlin and mervane1.4/ (default: build)
# -work    where the compiled tree and the scripts go (default: BUILD/package-uses)
# -only    the packages to measure (default: all twenty)
#
# Each program sees only the tree, Tcl's library and the loader: nothing
# else installed on the machine can change what it loads.
#
# Besides the instructions, each line gives, per build, the instructions
# of the compiled run spent reading images a second time when they are
# first built (mervane::ReadImageAgain, inclusive) and the peak resident
# memory (VmHWM) of a run outside callgrind, compiled / source.

set here [file dirname [file normalize [info script]]]
source [file join $here common.tcl]
array set opt [list build {} builds build tcllib {} work {} only {}]
parseOptions opt $argv
set builds [lmap dir $opt(builds) {file normalize $dir}]
if {$opt(tcllib) eq ""} {
    puts stderr "give -tcllib MODULES"
    exit 2
}
set opt(tcllib) [file normalize $opt(tcllib)]
if {$opt(work) eq ""} {
    set opt(work) [file join [lindex $builds 0] package-uses]
}
set work [file normalize $opt(work)]

# Each package and its use.
set uses {
    aes {aes::aes -mode cbc -dir encrypt -key [string repeat k 16] -iv [string repeat i 16] [string repeat a 16]}
    cmdline {set argv {-a 1 x}; cmdline::getoptions argv {{a.arg 0 "a"}}}
    csv {csv::split {a,b,"c,d"}}
    fileutil {fileutil::relative /a/b/c /a/d}
    html {html::h1 hello}
    json {json::json2dict {{"a": [1, 2, {"b": null}]}}}
    json::write {json::write object a [json::write string b] c [json::write array 1 2]}
    math::statistics {math::statistics::basic-stats {1 2 3 4 5}}
    md5 {md5::md5 -hex abc}
    mime {set t [mime::initialize -string "Content-Type: text/plain\n\nhello"]; mime::getproperty $t content}
    ncgi {ncgi::encode "a b&c"}
    sha1 {sha1::sha1 -hex abc}
    sha256 {sha2::sha256 -hex abc}
    snit {snit::type dog { method bark {} { return woof } }; dog d; d bark}
    struct::graph {struct::graph g; g node insert a b; g arc insert a b; g nodes}
    struct::matrix {struct::matrix m; m add columns 2; m add row {1 2}; m get row 0}
    struct::tree {struct::tree t; t insert root end a; t children root}
    textutil {textutil::adjust "a b c d e" -length 3}
    uri {uri::split http://host/path?q=1}
    yaml {yaml::yaml2dict "a: 1\nb: \[x, y\]"}
}
if {$opt(only) ne ""} {
    set uses [dict filter $uses script {name use} {expr {$name in $opt(only)}}]
}

proc sourceTree {} {
    global opt work
    set source [file join $work source]
    if {![file exists $source]} {
	file mkdir $work
	file copy $opt(tcllib) $source
    }
    return $source
}

# The tree compiled by the build's own compiler, for its own loader.
proc compiledTree {source index build} {
    global work
    set compiled [file join $work compiled-$index]
    file delete -force $compiled
    # A file that does not compile (tcllib has one) stays source: exit 1.
    catch {exec [file join $build bin dremlin] -q -o $compiled $source}
    return $compiled
}

# A program: the package path is the tree, Tcl's library and the loader's
# build alone.
proc program {name tree build package use} {
    global work
    set path [file join $work $name.tcl]
    writeFile $path [string map [list @TREE@ [list $tree] @BUILD@ [list $build] \
	    @PACKAGE@ [list $package] @USE@ $use] {
	set auto_path [list [info library] @TREE@ @BUILD@]
	tcl::tm::path remove {*}[tcl::tm::path list]
	package require @PACKAGE@
	@USE@
	if {[info exists env(PACKAGE_USES_PEAK)]} {
	    set chan [open /proc/self/status]
	    regexp {VmHWM:\s+(\d+)} [read $chan] -> peak
	    close $chan
	    puts "peak $peak"
	}
    }]
    return $path
}

# The instructions of one run of tclsh on a script; with againVar, the
# name of a variable that receives the inclusive instructions of the
# loader's second reads.
proc instructions {script {againVar ""}} {
    global work
    set out [file join $work cg.out]
    file delete $out
    exec env TCLLIBPATH= valgrind --tool=callgrind --callgrind-out-file=$out \
	    tclsh $script >/dev/null 2>@1
    regexp {summary: (\d+)} [readFile $out] -> count
    if {$againVar ne ""} {
	upvar 1 $againVar again
	set again 0
	set annotated [exec callgrind_annotate --inclusive=yes --auto=no \
		--threshold=100 $out 2>/dev/null]
	foreach line [split $annotated \n] {
	    if {[string match *mervane::ReadImageAgain(* $line]
		    && [regexp {^\s*([0-9,]+)} $line -> n]} {
		set again [expr {max($again, [string map {, {}} $n])}]
	    }
	}
    }
    return $count
}

# The peak resident memory of one run of tclsh on a script, in kB: the
# fewest of three runs.
proc peak {script} {
    set peaks {}
    for {set i 0} {$i < 3} {incr i} {
	regexp {peak (\d+)} [exec env TCLLIBPATH= PACKAGE_USES_PEAK=1 tclsh $script] -> kB
	lappend peaks $kB
    }
    return [lindex [lsort -integer $peaks] 0]
}

set sourceTree [sourceTree]
set index 0
foreach build $builds {
    set compiledTrees($build) [compiledTree $sourceTree [incr index] $build]
}
set none {catch {package require no-such-package}}
set base [instructions [program none $sourceTree [lindex $builds 0] Tcl $none]]
puts "tclsh and the package indexes: $base instructions"
set header "package\tsource\tpeak kB"
foreach build $builds {
    append header "\t$build\tratio\tsecond reads\tpeak ratio"
}
puts $header
set ratios {}
set peakRatios {}
dict for {package use} $uses {
    set name [string map {:: _} $package]
    set sourceProgram [program $name-source $sourceTree [lindex $builds 0] $package $use]
    set src [expr {[instructions $sourceProgram] - $base}]
    set sourcePeak [peak $sourceProgram]
    set line "$package\t$src\t$sourcePeak"
    foreach build $builds {
	set compiledProgram [program $name-compiled $compiledTrees($build) $build \
		$package $use]
	set zvb [expr {[instructions $compiledProgram again] - $base}]
	set ratio [expr {double($zvb) / $src}]
	set peakRatio [expr {double([peak $compiledProgram]) / $sourcePeak}]
	dict lappend ratios $build $ratio
	dict lappend peakRatios $build $peakRatio
	append line "\t$zvb\t[format %.3f $ratio]\t$again\t[format %.3f $peakRatio]"
    }
    puts $line
}
foreach build $builds {
    set product 1.0
    set values [dict get $ratios $build]
    foreach r $values {
	set product [expr {$product * $r}]
    }
    set atMost1 [llength [lmap r $values {if {$r <= 1.0} {set r} continue}]]
    set peaks [lsort -real [dict get $peakRatios $build]]
    puts "$build: geometric mean [format %.3f [expr {pow($product, 1.0 / [llength $values])}]],\
	    worst [format %.3f [lindex [lsort -real $values] end]], $atMost1 at most 1.0;\
	    peak memory [format %.3f [lindex $peaks 0]] to [format %.3f [lindex $peaks end]]"
}
