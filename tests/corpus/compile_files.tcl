# Compiles each file named on the command line over itself and prints one
# Tcl list per file:
#   compiled FILE ok
#   compiled FILE error MESSAGE ERRORINFO
# The bytecode goes to a temporary name first and replaces the source only
# when the compilation succeeded, so that a failed file keeps its source.
package require compiler 1.4

foreach file $argv {
    set tmp $file.compiling
    if {[catch {compiler::compile $file $tmp} msg opts]} {
	file delete $tmp
	puts [list compiled $file error $msg [dict get $opts -errorinfo]]
    } else {
	file rename -force $tmp $file
	puts [list compiled $file ok]
    }
    flush stdout
}
exit 0
