# Runs one script (source or compiled) at the global level the way tclsh
# runs a file, then reports how it ended in a form that the two runs of a
# round trip can compare: the completion code, the result, and for errors
# the message, -errorcode and the shape of errorInfo (roundtrip::errorShape).
#
#   tclsh run_script.tcl FILE
source [file join [file dirname [info script]] .. support own_packages.tcl]
# Requiring a package defines a few procedures of Tcl's library
# (tclPkgUnknown, pkg_mkIndex, ...); the loader is required first in both
# runs so that a script listing procedures sees the same ones.
catch {package require mervane}

namespace eval roundtrip {
    # errorInfo as the two runs can compare it, line by line: the text that
    # Tcl quotes of each command becomes "<command NAME>" with the
    # command's name (a compiled file has no source text to quote, it
    # quotes the name only), or "<command>" for a command whose name is
    # substituted (which the compiled file quotes as ""); and the file
    # named by a "(file ...)" line becomes FILE. Every other line, every
    # procedure name and every line number stays. Cases call it for caught
    # errors.
    proc errorShape {info} {
	set lines [split $info \n]
	set shape {}
	for {set i 0} {$i < [llength $lines]} {incr i} {
	    set line [lindex $lines $i]
	    regsub {^    \(file ".*" line (\d+)\)$} $line {    (file FILE line \1)} line
	    lappend shape $line
	    if {$line ni {"    while executing" "    invoked from within"}} {
		continue
	    }
	    # The quoted text ends at the first closing quote that the next
	    # line of errorInfo follows.
	    for {set j [expr {$i + 1}]} {$j < [llength $lines]} {incr j} {
		set next [lindex $lines [expr {$j + 1}]]
		if {[string index [lindex $lines $j] end] eq "\""
			&& ($j + 1 == [llength $lines] || [string match "    (*" $next]
			|| $next in {"    while executing" "    invoked from within"})} {
		    break
		}
	    }
	    set quoted [join [lrange $lines [expr {$i + 1}] $j] \n]
	    lappend shape "\"[commandShape [string range $quoted 1 end-1]]\""
	    set i $j
	}
	join $shape \n
    }
}

# A quoted command as errorShape shows it: <command NAME> when its first
# word is plain text, <command> when it is empty or substituted.
proc roundtrip::commandShape {text} {
    if {[regexp {^[^\s$\[\]\\{}";]+(?=\s|$)} $text name]} {
	return "<command $name>"
    }
    return "<command>"
}

set file [lindex $argv 0]
set argv [lrange $argv 1 end]
set argc [llength $argv]
set code [catch {uplevel #0 [list source $file]} result options]
flush stdout
puts "\n=== completion code $code"
puts "=== result: $result"
if {$code == 1} {
    puts "=== errorcode: [dict get $options -errorcode]"
    puts "=== errorinfo:\n[roundtrip::errorShape [dict get $options -errorinfo]]"
}
flush stdout
exit [expr {$code == 0 ? 0 : 1}]
