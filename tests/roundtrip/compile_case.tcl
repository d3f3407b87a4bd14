# Compiles one script into a bytecode file: tclsh compile_case.tcl IN OUT
package require compiler
compiler::compile [lindex $argv 0] [lindex $argv 1]
