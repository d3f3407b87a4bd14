# The string literals of a compiled file, as the reader of the test
# support reads them, and the command that holds a text in the source;
# shared by script_text.tcl and code_text.tcl, which set $here (their
# folder) and $bytecodeTree (the compiled copy) before sourcing this file.

set argv {}
package require tcltest 2
if {![info exists env(DREMLIN_BUILD_DIR)]} {
    set env(DREMLIN_BUILD_DIR) [file dirname [file dirname $bytecodeTree]]
}
source [file join $here .. tcl compile_support.tcl]

# The reader of compile_support.tcl, asked for the text of each string
# literal as it goes.
namespace eval compileTest::reader { variable texts {}; variable numBodies 0 }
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
    variable numBodies
    set letter [lindex $lines $pos]
    Object
    if {$letter eq "x"} {
	variable lastBytes
	lappend texts [encoding convertfrom utf-8 $lastBytes]
    } elseif {$letter eq "p"} {
	incr numBodies
    }
}

# The text of every string literal of a compiled file, and in the variable
# named by bodiesVar (if given) how many precompiled bodies it holds.
proc literalTexts {compiled {bodiesVar {}}} {
    set compileTest::reader::texts {}
    set compileTest::reader::numBodies 0
    compileTest::reader::checkFile $compiled
    if {$bodiesVar ne {}} {
	upvar 1 $bodiesVar bodies
	set bodies $compileTest::reader::numBodies
    }
    return $compileTest::reader::texts
}

# Where a literal text starts in the source (its opening brace or quote),
# or -1 when it does not stand there as it is.
proc textStart {source text} {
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
    return $at
}

# The command that holds a literal text in the source: the first one or
# two words of the line where "{text}" starts.
proc holder {source text} {
    set at [textStart $source $text]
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

