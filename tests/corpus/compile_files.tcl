# Compiles each file named on the command line over itself and prints one
# Tcl list per file:
#   compiled FILE ok
#   compiled FILE error MESSAGE ERRORINFO
# with the message and errorInfo in base64 (UTF-8), so that each result
# stays on one line.  The bytecode goes to a temporary name first and replaces the source only
# when the compilation succeeded, so that a failed file keeps its source.
package require compiler 1.4

proc encode {text} {
    return [binary encode base64 [encoding convertto utf-8 $text]]
}

foreach file $argv {
    set tmp $file.compiling
    if {[catch {compiler::compile $file $tmp} msg opts]} {
	file delete $tmp
	puts [list compiled $file error [encode $msg] [encode [dict get $opts -errorinfo]]]
    } else {
	file rename -force $tmp $file
	puts [list compiled $file ok]
    }
    flush stdout
}
exit 0
