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
source [file join $here literal_texts.tcl]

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
    set inFile 0
    foreach text [literalTexts $compiled] {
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
