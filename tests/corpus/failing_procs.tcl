# Loads every top-level procedure of script files from bytecode, one by
# one, so that a body that the loader refuses shows even when no test ever
# loads its file: compiles each `proc` command on its own (in a script that
# first creates its namespace), loads the result into an interpreter that
# has none of the file's other code (the loader builds a body only when it
# is first called, so each loaded file also goes through `dremlin dump`,
# which builds and verifies every body) and prints, per file, a Tcl list
#   procs FILE COUNT {NAME MESSAGE-IN-BASE64 ...}
# naming each procedure whose compilation or loading failed.
#
#   TCLLIBPATH=BUILD_DIR tclsh failing_procs.tcl FILE...
package require compiler 1.4

proc encode {text} {
    return [binary encode base64 [encoding convertto utf-8 $text]]
}

# The top-level proc commands of a script whose three words are literals
# (the ones that the compiler precompiles), as {name command} pairs.
proc procCommands {file} {
    set f [open $file]
    set text [read $f]
    close $f
    set found {}
    set command ""
    set lines 0
    foreach line [split $text \n] {
	append command $line \n
	# Completeness is asked only where a command may end (a line that
	# starts with a close-brace, or every 200 lines), since asking it of
	# every line of a procedure of thousands of lines takes minutes.
	incr lines
	if {$lines > 1 && [string index $line 0] ne "\}" && $lines % 200} continue
	if {![info complete $command]} continue
	set lines 0
	if {[regexp {^\s*proc\s} $command] && [literalWords $command]} {
	    lappend found [lindex $command 1] $command
	}
	set command ""
    }
    return $found
}

# Whether a command is four words none of which substitutes anything.
proc literalWords {command} {
    # A backslash-newline separates words as a space does.
    set command [regsub -all {\\\n\s*} $command " "]
    if {[catch {llength $command} n] || $n != 4} {
	return 0
    }
    foreach word [lrange $command 1 end] {
	if {[regexp {^[$\[]} $word]} {
	    return 0
	}
    }
    return 1
}

# The command line program of the build whose loader is on the path.
proc dremlinProgram {} {
    foreach dir $::env(TCLLIBPATH) {
	set program [file join $dir bin dremlin]
	if {[file executable $program]} {
	    return $program
	}
    }
    error "no bin/dremlin in the builds of TCLLIBPATH"
}

# The messages of `dremlin dump` for the files it refuses, by file.
proc dumpRefusals {files} {
    set refusals [dict create]
    if {![llength $files]} {
	return $refusals
    }
    catch {exec [dremlinProgram] dump {*}$files >/dev/null 2>@1} output
    foreach file $files {
	foreach line [split $output \n] {
	    if {[string first "$file: " $line] == 0} {
		dict set refusals $file [string range $line [string length "$file: "] end]
	    }
	}
    }
    return $refusals
}

set work [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] procs-[pid]]
file mkdir $work
foreach file $argv {
    set failing {}
    set count 0
    set loader ""
    set loaded [dict create]
    foreach {name command} [procCommands $file] {
	# A procedure may replace a command that the next one needs: one
	# that replaces any is loaded into an interpreter of its own, which
	# goes away after it.
	set replaces [expr {$loader ne "" && [llength [$loader eval [list info commands $name]]]}]
	if {$loader eq "" || $replaces} {
	    if {$loader ne ""} {
		interp delete $loader
	    }
	    set loader [interp create]
	    $loader eval {package require mervane 1.4}
	    set replaces [llength [$loader eval [list info commands $name]]]
	}
	set one [file join $work proc[incr count].tcl]
	set f [open $one w]
	puts $f [list namespace eval [namespace qualifiers $name] {}]
	puts $f $command
	close $f
	if {[catch {compiler::compile $one $one.zvb} msg]} {
	    lappend failing $name [encode "does not compile: $msg"]
	} elseif {[catch {$loader eval [list source $one.zvb]} msg]} {
	    lappend failing $name [encode $msg]
	} else {
	    dict set loaded $one.zvb $name
	}
	file delete $one
	if {$replaces} {
	    interp delete $loader
	    set loader ""
	}
    }
    if {$loader ne ""} {
	interp delete $loader
    }
    dict for {zvb msg} [dumpRefusals [dict keys $loaded]] {
	lappend failing [dict get $loaded $zvb] [encode $msg]
    }
    file delete {*}[dict keys $loaded]
    puts [list procs $file $count $failing]
    flush stdout
}
file delete -force $work
exit 0
