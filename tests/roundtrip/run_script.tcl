# Runs one script (source or compiled) at the global level the way tclsh
# runs a file, then reports how it ended in a form that the two runs of a
# round trip can compare: the completion code, the result, and for errors
# the message and -errorcode (errorInfo names different files and lines).
#
#   tclsh run_script.tcl FILE
# Requiring a package defines a few procedures of Tcl's library
# (tclPkgUnknown, pkg_mkIndex, ...); the loader is required first in both
# runs so that a script listing procedures sees the same ones.
catch {package require mervane}
set file [lindex $argv 0]
set argv [lrange $argv 1 end]
set argc [llength $argv]
set code [catch {uplevel #0 [list source $file]} result options]
flush stdout
puts "\n=== completion code $code"
puts "=== result: $result"
if {$code == 1} {
    puts "=== errorcode: [dict get $options -errorcode]"
}
flush stdout
exit [expr {$code == 0 ? 0 : 1}]
