# Narrows a script file that fails to load from bytecode down to the
# procedures that cause it: compiles each top-level `proc` command of the
# file on its own (in a script that first creates its namespace), loads the
# result in a fresh tclsh and prints each procedure whose loading fails,
# with the loader's message.
#
#   TCLLIBPATH=BUILD_DIR tclsh failing_procs.tcl FILE ?WORKDIR?
package require compiler 1.4

lassign $argv file work
if {$work eq ""} {
    set work [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] failing-procs-[pid]]
}
file mkdir $work
set f [open $file]
set text [read $f]
close $f

set command ""
set count 0
set failing 0
foreach line [split $text \n] {
    append command $line \n
    if {![info complete $command]} continue
    if {[regexp {^\s*proc\s+(\S+)} $command -> name]} {
	set one [file join $work proc$count.tcl]
	set f [open $one w]
	puts $f [list namespace eval [namespace qualifiers $name] {}]
	puts $f $command
	close $f
	if {[catch {compiler::compile $one $one.zvb} msg]} {
	    puts "$name: does not compile: $msg"
	    incr failing
	} elseif {[catch {exec [info nameofexecutable] $one.zvb 2>@1} msg]} {
	    puts "$name: [lindex [split $msg \n] 0]"
	    incr failing
	}
	incr count
    }
    set command ""
}
puts "$count procedures, $failing failing"
file delete -force $work
