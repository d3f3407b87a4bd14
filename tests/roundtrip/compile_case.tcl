# Compiles one script into a bytecode file: tclsh compile_case.tcl ?-lines? IN OUT
package require compiler
compiler::compile {*}$argv
