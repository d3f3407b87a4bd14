# How much script text the compiled module files of tcllib still carry,
# and which procedures and methods load with text bodies.
#
#   tclsh script_text.tcl SOURCE_TREE BYTECODE_TREE
#
# SOURCE_TREE and BYTECODE_TREE are the two copies of tcllib that the
# corpus run makes (BUILD/corpus/tcllib-source, tcllib-bytecode): the
# second holds the compiled module files under the names of their sources.
# Prints a Markdown section.
#
# Script text: every string literal of a compiled file that spans more than
# one line (single-line strings are messages, names and short words). Each
# is counted under the command that holds it in the source: the first
# words of the line where the literal's text starts ("namespace eval",
# "snit::type", "proc" for a body whose words are not all literals, "set"
# or "variable" for a value that is data).

lassign $argv sourceTree bytecodeTree
set here [file dirname [file normalize [info script]]]
set argv {}
package require tcltest 2
if {![info exists env(DREMLIN_BUILD_DIR)]} {
    set env(DREMLIN_BUILD_DIR) [file dirname [file dirname $bytecodeTree]]
}
source [file join $here .. tcl compile_support.tcl]

# The reader of compile_support.tcl, asked for the text of each string
# literal as it goes.
namespace eval compileTest::reader { variable texts {} }
rename compileTest::reader::bytes compileTest::reader::Bytes
proc compileTest::reader::bytes {} {
    set value [Bytes]
    variable lastBytes $value
    return $value
}
rename compileTest::reader::object compileTest::reader::Object
proc compileTest::reader::object {} {
    variable lines
    variable pos
    variable texts
    set letter [lindex $lines $pos]
    Object
    if {$letter eq "x"} {
	variable lastBytes
	lappend texts [encoding convertfrom utf-8 $lastBytes]
    }
}

# The command that holds a literal text in the source: the first one or
# two words of the line where "{text}" starts.
proc holder {source text} {
    set at [string first "\{$text\}" $source]
    # Tcl replaces a backslash-newline even inside braces, so a text may
    # stand in the source only up to its first one.
    foreach length {-1 60 20} {
	if {$at >= 0} {
	    break
	}
	set prefix [expr {$length < 0 ? $text : [string range $text 0 $length-1]}]
	set at [string first $prefix $source]
	if {$at > 0} {
	    incr at -1	;# the opening brace or quote
	}
    }
    if {$at < 0} {
	return "(a word with substitutions: not in the source as it stands)"
    }
    set lineStart [string last "\n" $source $at]
    set line [string trimleft [string range $source $lineStart+1 $at]]
    set words [regexp -all -inline {[^\s\{\}\[\]]+} $line]
    set first [lindex $words 0]
    if {$first in {namespace dict interp}} {
	return [join [lrange $words 0 1]]
    }
    if {$first eq ""} {
	return "(a word of its own line)"
    }
    return $first
}

set bytesByHolder [dict create]
set countByHolder [dict create]
set total 0
set filesWithText 0
set totalModuleBytes 0
foreach path [lsort [glob -nocomplain -directory [file join $bytecodeTree modules] */*.tcl]] {
    set compiled [compileTest::readFile $path]
    if {![string match "*mervane::bceval \{*" $compiled]} {
	continue	;# not compiled: a file that failed, or pkgIndex.tcl
    }
    set relative [file join {*}[lrange [file split $path] end-2 end]]
    set source [encoding convertfrom utf-8 [compileTest::readFile [file join $sourceTree $relative]]]
    incr totalModuleBytes [string length $source]
    set compileTest::reader::texts {}
    compileTest::reader::checkFile $compiled
    set inFile 0
    foreach text $compileTest::reader::texts {
	if {[string first "\n" $text] < 0} {
	    continue
	}
	set holder [holder $source $text]
	set n [string length [encoding convertto utf-8 $text]]
	dict incr bytesByHolder $holder $n
	dict incr countByHolder $holder
	incr total $n
	incr inFile $n
    }
    if {$inFile > 0} {
	incr filesWithText
    }
}

puts "Multi-line string literals left in the compiled module files: $total bytes in $filesWithText files (the module sources hold $totalModuleBytes bytes), by the command that holds them:\n"
puts "| command | literals | bytes |"
puts "| --- | --- | --- |"
foreach {name bytes} [lsort -stride 2 -index 1 -integer -decreasing $bytesByHolder] {
    puts "| `$name` | [dict get $countByHolder $name] | $bytes |"
}
