# Writes the manual page of dremlin from the text of `dremlin --help`, so
# that the page and --help come from the one text in options.cpp and
# cannot disagree.
#
#   tclsh manpage.tcl DREMLIN VERSION OUTPUT
#
# The help text is read as: the usage lines, the paragraphs that describe
# the program, the option lines after "options:" (two spaces, the option
# and its value, two spaces or more, what it does), and paragraphs after
# them. A line of the options that starts with more spaces continues the
# one before.

lassign $argv program version output

# Text for roff: backslashes escaped, dashes as minus signs, and no line
# that starts with a control character.
proc roff {text} {
    set text [string map {\\ \\e - \\-} $text]
    regsub -all -line {^([.'])} $text {\\\&\1} text
    return $text
}

proc paragraphs {lines} {
    set result {}
    set current {}
    foreach line $lines {
	if {[string trim $line] eq ""} {
	    if {[llength $current]} { lappend result [join $current " "] }
	    set current {}
	} else {
	    lappend current [string trim $line]
	}
    }
    if {[llength $current]} { lappend result [join $current " "] }
    return $result
}

# Splits the help text into its parts: a dict of usage, description,
# options (a list of option and meaning) and notes.
proc parseHelp {text} {
    set lines [split [string trimright $text \n] \n]
    set usage {}
    while {[llength $lines] && [string trim [lindex $lines 0]] ne ""} {
	set lines [lassign $lines line]
	lappend usage [regsub {^(usage:)?\s+} $line ""]
    }
    set at [lsearch -exact $lines "options:"]
    if {$at < 0} {
	error "no \"options:\" line in the help text"
    }
    set description [paragraphs [lrange $lines 0 $at-1]]
    set options {}
    set rest [lrange $lines $at+1 end]
    while {[llength $rest] && [string trim [lindex $rest 0]] ne ""} {
	set rest [lassign $rest line]
	if {[regexp {^  (\S.*?)\s{2,}(\S.*)$} $line -> option meaning]} {
	    lappend options $option $meaning
	} elseif {[llength $options] && [regexp {^\s{3,}(\S.*)$} $line -> more]} {
	    lset options end "[lindex $options end] $more"
	} else {
	    error "option line not understood: \"$line\""
	}
    }
    dict create usage $usage description $description options $options notes [paragraphs $rest]
}

proc manPage {help version} {
    # No date: the page is the same from every build of the same text.
    set out ".TH DREMLIN 1 \"\" \"dremlin $version\" \"User Commands\"\n"
    append out ".SH NAME\ndremlin \\- compile Tcl 8.6 scripts and trees to bytecode files\n"
    append out ".SH SYNOPSIS\n"
    foreach line [dict get $help usage] {
	append out ".B [roff $line]\n.br\n"
    }
    append out ".SH DESCRIPTION\n"
    foreach paragraph [dict get $help description] {
	append out ".PP\n[roff $paragraph]\n"
    }
    append out ".SH OPTIONS\n"
    foreach {option meaning} [dict get $help options] {
	append out ".TP\n.B [roff $option]\n[roff $meaning]\n"
    }
    append out ".SH NOTES\n"
    foreach paragraph [dict get $help notes] {
	append out ".PP\n[roff $paragraph]\n"
    }
    append out ".SH SEE ALSO\n.BR tclsh (1).\n"
    append out "The README of the project tells how compiled files behave and how to ship them.\n"
    return $out
}

set chan [open |[list $program --help]]
set text [read $chan]
close $chan
file mkdir [file dirname $output]
set chan [open $output.tmp w]
puts -nonewline $chan [manPage [parseHelp $text] $version]
close $chan
file rename -force $output.tmp $output
