# Sources one script, source or bytecode file alike, and prints to stderr
# how long the source command took in microseconds, after the script's own
# output. Run in a fresh tclsh for each measurement. The loader package is
# loaded beforehand for both kinds of file, so that the time is the
# script's own.
#
#   tclsh time_script.tcl FILE

catch {package require mervane 1.4}
set file [lindex $argv 0]
set argv {}
set argc 0
set start [clock microseconds]
source $file
set elapsed [expr {[clock microseconds] - $start}]
flush stdout
puts stderr "elapsed-us $elapsed"
