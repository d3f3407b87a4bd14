# How much code ships as text in a compiled copy of tcllib's modules, and
# which procedure definitions load with text bodies.
#
#   tclsh code_text.tcl SOURCE_MODULES BYTECODE_MODULES
#
# SOURCE_MODULES is tcllib's modules/ folder, BYTECODE_MODULES a copy of it
# made with `dremlin -o` (compiled files under their own names). Prints a
# Markdown section.
#
# A string literal of a compiled file counts as code when it spans lines
# and most of its lines that are neither blank, comments nor closing
# braces start with the name of one of Tcl's own commands. Its bytes are
# counted under a cause, read from the command that holds it in the
# source. A procedure definition ships as text when its proc command
# stands in such a literal, or the literal is its body.

lassign $argv sourceTree bytecodeTree
set here [file dirname [file normalize [info script]]]
source [file join $here literal_texts.tcl]

# Tcl's own command names and the words that begin lines of definition
# scripts, whatever the files define.
set tclWords [dict create]
foreach name [concat [info commands] [info commands ::oo::define::*] {
    method constructor destructor superclass mixin filter export unexport
    elseif else then
}] {
    dict set tclWords [namespace tail $name] 1
}

proc isCode {text} {
    global tclWords
    set lines 0
    set commands 0
    foreach line [split $text \n] {
	set line [string trim $line]
	if {$line eq "" || [string index $line 0] in {# \}}} {
	    continue
	}
	incr lines
	regexp {^[^\s\[\]\{\};]+} $line first
	if {[info exists first] && [dict exists $tclWords [namespace tail [string trimleft $first :]]]} {
	    incr commands
	}
	unset -nocomplain first
    }
    return [expr {$lines >= 2 && $commands * 2 > $lines}]
}

# The cause a holder of code text stands for.
proc causeOf {holder fileImportsByPattern} {
    global tclWords
    switch -glob -- $holder {
	*snit::* - *clay::* - *tool::* - *stooop::* - *itcl::* - *critcl::*
	- *tepam::* - *oo::dialect* - *_proc - *Mappend - *FINAL - *uri::register* {
	    return "framework definitions ([lindex [split [string trimleft $holder :] :] 0])"
	}
	"(a word with substitutions*" { return "code generated at run time" }
    }
    if {$fileImportsByPattern} {
	return "namespace import by pattern, the file compiled as calls"
    }
    set command [string trimleft $holder :]
    switch -- $command {
	switch { return "switch bodies" }
	if - else - elseif - while - for { return "if, while, for left as calls" }
	set - variable - array { return "values of set, variable and array" }
	proc { return "procedure bodies not precompiled" }
	{namespace eval} - oo::define - oo::class - oo::objdefine - namespace
	    { return "namespace eval and TclOO scripts not compiled" }
    }
    if {[dict exists $tclWords [lindex [split $command] 0]]} {
	return "scripts of Tcl's commands compiled when they run (eval, uplevel, apply, try, interp eval, ...)"
    }
    return "scripts and data given to the packages' own commands, and others"
}

set bytesByCause [dict create]
set textProcsByModule [dict create]
set procsByModule [dict create]
set total 0
set filesWithCode 0
set sourceBytes 0
set compiledFiles 0
foreach path [lsort [exec find $bytecodeTree -name *.tcl]] {
    set compiled [compileTest::readFile $path]
    if {![string match "*mervane::bceval \{*" $compiled]} {
	continue
    }
    incr compiledFiles
    set relative [string range $path [string length $bytecodeTree]+1 end]
    set module [lindex [file split $relative] 0]
    set source [encoding convertfrom utf-8 [compileTest::readFile [file join $sourceTree $relative]]]
    incr sourceBytes [string length [encoding convertto utf-8 $source]]
    dict incr procsByModule $module [regexp -all -line {^\s*(?:::)?proc\s+\S} $source]
    set importsByPattern [regexp -line {^\s*(?:::)?namespace\s+import\s+(?:-force\s+)?::\S*::\*} $source]
    set inFile 0
    foreach text [literalTexts $compiled bodies] {
	if {[string first \n $text] < 0 || ![isCode $text]} {
	    continue
	}
	set holder [holder $source $text]
	set n [string length [encoding convertto utf-8 $text]]
	set cause [causeOf $holder [expr {$importsByPattern && $bodies == 0}]]
	dict incr bytesByCause $cause $n
	incr total $n
	incr inFile $n
	set defined [regexp -all -line {^\s*(?:::)?proc\s+\S} $text]
	if {$holder eq "proc"} {
	    incr defined
	}
	dict incr textProcsByModule $module $defined
    }
    if {$inFile > 0} {
	incr filesWithCode
    }
}

set allProcs [tcl::mathop::+ {*}[dict values $procsByModule]]
set allText [tcl::mathop::+ {*}[dict values $textProcsByModule]]
puts "Code text left in the $compiledFiles compiled files: $total bytes in $filesWithCode files (the sources hold $sourceBytes bytes). Procedure definitions with text bodies: $allText of $allProcs.\n"
puts "| cause | bytes |"
puts "| --- | --- |"
foreach {cause bytes} [lsort -stride 2 -index 1 -integer -decreasing $bytesByCause] {
    puts "| $cause | $bytes |"
}
puts "\nProcedure definitions with text bodies, by module (every module not listed has none):\n"
puts "| module | text | definitions |"
puts "| --- | --- | --- |"
foreach {module count} [lsort -stride 2 -index 1 -integer -decreasing $textProcsByModule] {
    if {$count > 0} {
	puts "| $module | $count | [dict get $procsByModule $module] |"
    }
}
