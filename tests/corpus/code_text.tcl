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

# The width of a line's indentation, tabs to the next multiple of 8.
proc indentation {line} {
    set width 0
    foreach c [split $line {}] {
	switch -- $c {
	    " " { incr width }
	    "\t" { set width [expr {($width / 8 + 1) * 8}] }
	    default { return $width }
	}
    }
    return -1	;# blank
}

# Whether the line of the source at index at lies, by its indentation,
# inside the body of a procedure, method, constructor or destructor: a line
# above it that is indented less and starts with one of those.
proc insideBody {source at} {
    set lineStart [expr {[string last "\n" $source $at] + 1}]
    set lines [split [string range $source 0 $lineStart-1] \n]
    set width [indentation [string range $source $lineStart end]]
    for {set i [llength $lines]} {[incr i -1] >= 0 && $width > 0} {} {
	set line [lindex $lines $i]
	set w [indentation $line]
	if {$w < 0 || $w >= $width || [string index [string trim $line] 0] eq "#"} {
	    continue
	}
	set width $w
	if {[regexp {^\s*(?:::)?(?:proc|method|constructor|destructor)\M} $line]} {
	    return 1
	}
    }
    return 0
}

# The cause of a procedure body that stays text, read from its proc
# command in the source (the line up to the body).
proc procCause {source text} {
    set at [textStart $source $text]
    set line [string range $source [string last "\n" $source $at]+1 $at-1]
    if {[regexp {^\s*(?:::)?proc\s+\S*[$\[]} $line]
	    || [regexp {^\s*(?:::)?proc\s+\S+\s+[$\[]} $line]} {
	return "procedure definitions whose name or argument list is no literal (made when they run)"
    }
    if {[insideBody $source $at]} {
	return "procedure definitions inside procedure and method bodies (made when the body runs)"
    }
    return "procedure bodies not precompiled"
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
	puts - putb { return "code that generators write out as text" }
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

# Why a cause leaves text by its nature, not by a limit of the compiler:
# the text is data, a framework's definition, or code made when the file
# runs. Every other cause is a form of code that the compiler does not
# compile ahead of time.
proc reasonOf {cause} {
    switch -glob -- $cause {
	"framework definitions *" {
	    return "the framework reads its definition scripts as text and makes the code itself"
	}
	"code generated at run time" - "procedure definitions whose name or argument list *" {
	    return "the code or the words it needs are made when the file runs"
	}
	"code that generators write out as text" {
	    return "the text is the output of a code generator, data to the file"
	}
	"values of set, variable and array" {
	    return "data: templates and tables that the file's code reads, fills in or writes out"
	}
	"scripts and data given to the packages' own commands, and others" {
	    return "scripts handed as text to commands that are not Tcl's (frameworks, other interpreters and processes)"
	}
    }
    return ""
}

set bytesByCause [dict create]
set textProcsByModule [dict create]
set textProcsByCause [dict create]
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
    set texts [literalTexts $compiled bodies]
    # An import by pattern that does not run through the loader's check
    # (it stands in a script that stays text): the file calls by name
    # every command the pattern may bring in, and keeps the scripts of
    # those commands (if, switch, namespace eval, ...) as text.
    set uncheckedImports [expr {$importsByPattern && "::tcl::namespace::import" ni $texts}]
    foreach text $texts {
	if {[string first \n $text] < 0 || ![isCode $text]} {
	    continue
	}
	set holder [holder $source $text]
	set n [string length [encoding convertto utf-8 $text]]
	set cause [causeOf $holder [expr {$uncheckedImports && $holder ne "proc"}]]
	if {$cause eq "procedure bodies not precompiled"} {
	    set cause [procCause $source $text]
	}
	dict incr bytesByCause $cause $n
	incr total $n
	incr inFile $n
	set defined [regexp -all -line {^\s*(?:::)?proc\s+\S} $text]
	if {$holder eq "proc"} {
	    incr defined
	}
	dict incr textProcsByModule $module $defined
	dict incr textProcsByCause $cause $defined
    }
    if {$inFile > 0} {
	incr filesWithCode
    }
}

set allProcs [tcl::mathop::+ {*}[dict values $procsByModule]]
set allText [tcl::mathop::+ {*}[dict values $textProcsByModule]]
puts "Code text left in the $compiledFiles compiled files: $total bytes in $filesWithCode files (the sources hold $sourceBytes bytes). Procedure definitions with text bodies: $allText of $allProcs.\n"
puts "| cause | bytes | definitions with text bodies |"
puts "| --- | --- | --- |"
foreach {cause bytes} [lsort -stride 2 -index 1 -integer -decreasing $bytesByCause] {
    puts "| $cause | $bytes | [dict get $textProcsByCause $cause] |"
}
puts "\nWhy a cause leaves text by its nature (the others are forms of code the compiler does not compile ahead of time):\n"
set causesByReason [dict create]
foreach cause [lsort [dict keys $bytesByCause]] {
    if {[reasonOf $cause] ne ""} {
	dict lappend causesByReason [reasonOf $cause] $cause
    }
}
dict for {reason causes} $causesByReason {
    puts "- [join $causes {, }]: $reason."
}
puts "\nProcedure definitions with text bodies, by module (every module not listed has none):\n"
puts "| module | text | definitions |"
puts "| --- | --- | --- |"
foreach {module count} [lsort -stride 2 -index 1 -integer -decreasing $textProcsByModule] {
    if {$count > 0} {
	puts "| $module | $count | [dict get $procsByModule $module] |"
    }
}
