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
#   tclsh bench/package_uses.tcl -tcllib MODULES ?-builds ...? -all 1 ?-jobs N?
#   tclsh bench/package_uses.tcl -tcllib MODULES ?-builds ...? -file PATH
#                               ?-requires {PACKAGE ...}?
#
# -tcllib  tcllib's modules/ folder (the corpus tests unpack one under
#          build/tests/corpus/work/sources)
# -builds  build trees holding bin/dremlin and mervane1.4/ (default: build)
# -work    where the compiled tree and the scripts go (default: BUILD/package-uses)
# -only    the packages to measure (default: all twenty)
# -all     instead: every package of the tree, each required alone (no
#          use), compiled / source, with the distribution of the ratios;
#          -jobs programs at a time under callgrind (default 4)
# -file    instead: one file of the tree (PATH inside modules/), sourced
#          after `package require` of -requires and of the loader, so that
#          what it depends on is loaded; net of the same program without
#          the source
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
array set opt [list build {} builds build tcllib {} work {} only {} file {} requires {} all 0 jobs 4]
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
    # A file that does not compile (tcllib has one) is not written (exit
    # 1): it stays source, copied in.
    catch {exec [file join $build bin dremlin] -q -o $compiled $source}
    copyMissing $source $compiled
    return $compiled
}

# Copies every file of from that to lacks, folders included.
proc copyMissing {from to} {
    foreach path [glob -nocomplain -directory $from *] {
	set target [file join $to [file tail $path]]
	if {[file isdirectory $path]} {
	    file mkdir $target
	    copyMissing $path $target
	} elseif {![file exists $target]} {
	    file copy $path $target
	}
    }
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

# A program that requires the packages and the loader, then sources path
# of the tree (when given).
proc fileProgram {name tree build requires path} {
    global work
    set program [file join $work $name.tcl]
    set body "set auto_path \[list \[info library\] [list $tree] [list $build]\]
	tcl::tm::path remove {*}\[tcl::tm::path list\]
	package require mervane
	foreach package [list $requires] { package require \$package }\n"
    if {$path ne ""} {
	append body "source [list [file join $tree $path]]\n"
    }
    writeFile $program $body
    return $program
}

set sourceTree [sourceTree]
set index 0
foreach build $builds {
    set compiledTrees($build) [compiledTree $sourceTree [incr index] $build]
}
# The packages that the tree's indexes name (not Tcl's own).
proc treePackages {tree} {
    global work
    set lister [file join $work list-packages.tcl]
    writeFile $lister "set auto_path \[list \[info library\] [list $tree]\]
	tcl::tm::path remove {*}\[tcl::tm::path list\]
	catch {package require no-such-package}
	puts \[lsort \[lmap p \[package names\] {
	    set v \[lindex \[package versions \$p\] 0\]
	    if {\$v eq {} || \[string first [list $tree] \[package ifneeded \$p \$v\]\] < 0} continue
	    set p
	}\]\]"
    return [exec env TCLLIBPATH= tclsh $lister]
}

# The instructions of each program, -jobs of them at a time.
proc instructionsOfAll {programs} {
    global work opt
    set listPath [file join $work programs.txt]
    writeFile $listPath [join $programs \n]\n
    catch {exec env TCLLIBPATH= xargs -P $opt(jobs) -n 1 sh -c \
	    {valgrind --tool=callgrind --callgrind-out-file="$0.cg" tclsh "$0" >/dev/null 2>&1 \
		|| touch "$0.failed"} \
	    < $listPath}
    lmap program $programs {
	set count 0
	catch {regexp {summary: (\d+)} [readFile $program.cg] -> count}
	expr {[file exists $program.failed] ? "failed" : $count}
    }
}

set none {catch {package require no-such-package}}
if {$opt(all)} {
    set packages [treePackages $sourceTree]
    set kinds [list source $sourceTree [lindex $builds 0]]
    foreach build $builds {
	lappend kinds $build $compiledTrees($build) $build
    }
    set programs [list [program none-all $sourceTree [lindex $builds 0] Tcl $none]]
    set index 0
    foreach package $packages {
	incr index
	set kindIndex 0
	foreach {kind tree build} $kinds {
	    lappend programs [program all-$index-[incr kindIndex] $tree $build $package {}]
	}
    }
    set counts [lassign [instructionsOfAll $programs] allBase]
    set byBuild {}
    set table "package\tsource"
    foreach build $builds {
	append table "\t$build\tratio"
    }
    append table \n
    # A package that fails to load from any tree (it needs Tk, a C
    # library, another package missing here) is listed, not measured.
    set failed {}
    foreach package $packages {
	set counts [lassign $counts src]
	set zvbs [lrange $counts 0 [llength $builds]-1]
	set counts [lrange $counts [llength $builds] end]
	if {"failed" in [list $src {*}$zvbs]} {
	    lappend failed $package
	    continue
	}
	set src [expr {$src - $allBase}]
	append table "$package\t$src"
	foreach build $builds zvb $zvbs {
	    set zvb [expr {$zvb - $allBase}]
	    append table "\t$zvb\t[format %.3f [expr {double($zvb) / $src}]]"
	    dict lappend byBuild $build [list [expr {double($zvb) / $src}] $package]
	}
	append table \n
    }
    writeFile [file join $work all-packages.tsv] $table
    puts "[llength $packages] packages, [llength $failed] failing to load\
	    from a tree: $failed; table in [file join $work all-packages.tsv]"
    foreach build $builds {
	set sorted [lsort -real -index 0 [dict get $byBuild $build]]
	set ratios [lmap pair $sorted {lindex $pair 0}]
	set n [llength $ratios]
	set product 0.0
	foreach r $ratios {
	    set product [expr {$product + log($r)}]
	}
	set atMost1 [llength [lmap r $ratios {if {$r <= 1.0} {set r} continue}]]
	puts "$build: geometric mean [format %.3f [expr {exp($product / $n)}]],\
		median [format %.3f [median $ratios]],\
		tenth percentile [format %.3f [lindex $ratios [expr {$n / 10}]]],\
		ninetieth [format %.3f [lindex $ratios [expr {$n * 9 / 10}]]],\
		best [format %.3f [lindex $ratios 0]], worst [format %.3f [lindex $ratios end]],\
		$atMost1 of $n at most 1.0; worst: [lrange [lreverse $sorted] 0 9]"
    }
    exit 0
}

if {$opt(file) ne ""} {
    set line "$opt(file)"
    foreach kind {source compiled} {
	foreach build [expr {$kind eq "source" ? [lrange $builds 0 0] : $builds}] {
	    set tree [expr {$kind eq "source" ? $sourceTree : $compiledTrees($build)}]
	    set without [instructions [fileProgram file-base $tree $build $opt(requires) ""]]
	    set with [instructions [fileProgram file-$kind $tree $build $opt(requires) $opt(file)]]
	    set net [expr {$with - $without}]
	    if {$kind eq "source"} {
		set sourceNet $net
		append line "\tsource $net"
	    } else {
		append line "\t$build $net [format %.3f [expr {double($net) / $sourceNet}]]"
	    }
	}
    }
    puts $line
    exit 0
}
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
