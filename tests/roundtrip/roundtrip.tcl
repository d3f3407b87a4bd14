# The round trip: compiles a case script into a bytecode file of each
# format, runs the source and the compiled files each in a fresh tclsh
# (through run_script.tcl), and fails unless they print the same on stdout
# and on stderr and end with the same completion code, result and exit
# status. The file with lines (format 3) must match the source exactly; the
# plain file (format 2, no lines) must match it with every line number in
# the output masked (see maskLines).
#
#   tclsh roundtrip.tcl ?-generate GENERATOR? CASE WORKDIR
#
# With -generate, GENERATOR is a Tcl script that writes the case file
# CASE first (for cases too large to keep in the repository).
# TCLLIBPATH must name the build directory.

set here [file dirname [file normalize [info script]]]
if {[lindex $argv 0] eq "-generate"} {
    set generator [lindex $argv 1]
    set argv [lrange $argv 2 end]
}
lassign $argv case workDir
file mkdir $workDir
if {[info exists generator]} {
    exec [info nameofexecutable] $generator $case
}
set name [file rootname [file tail $case]]
set compiled [file join $workDir $name.zvb]
set plain [file join $workDir $name.plain.zvb]

# Compile in a child process too, so that the compiling interpreter leaves
# nothing behind in the ones that run the script.
set tclsh [info nameofexecutable]
foreach {options output} [list -lines $compiled {} $plain] {
    if {[catch {exec $tclsh [file join $here compile_case.tcl] {*}$options \
	    $case $output} message]} {
	puts stderr "compiling $case failed: $message"
	exit 1
    }
}

proc run {file} {
    global tclsh here
    set outFile [file join $::workDir [file tail $file].out]
    set errFile [file join $::workDir [file tail $file].err]
    set status 0
    # The scripts run from the case's folder, as a user would run them.
    set dir [pwd]
    cd [file dirname $::case]
    if {[catch {exec $tclsh [file join $here run_script.tcl] $file \
	    >$outFile 2>$errFile} message options]} {
	set errorCode [dict get $options -errorcode]
	if {[lindex $errorCode 0] eq "CHILDSTATUS"} {
	    set status [lindex $errorCode 2]
	} else {
	    set status "($message)"
	}
    }
    cd $dir
    set out [read [set chan [open $outFile rb]]][close $chan]
    set err [read [set chan [open $errFile rb]]][close $chan]
    return [list $out $err $status]
}

proc firstDifference {a b} {
    set linesA [split $a \n]
    set linesB [split $b \n]
    for {set i 0} {$i < max([llength $linesA], [llength $linesB])} {incr i} {
	if {[lindex $linesA $i] ne [lindex $linesB $i]} {
	    return "line [expr {$i + 1}]:\n  source:   [string range [lindex $linesA $i] 0 300]\n  compiled: [string range [lindex $linesB $i] 0 300]"
	}
    }
    return "(no line differs)"
}

# A plain file has no lines and no names: Tcl counts every command of it
# on line 1 and quotes it as "". So every "line N" and "-errorline N" of
# the output becomes "line N", and every quoted command (run_script.tcl's
# errorShape) "<command>".
proc maskLines {text} {
    regsub -all {(line|-errorline) \d+} $text {\1 N} text
    regsub -all {"<command [^>"]*>"} $text {"<command>"} text
    return $text
}

lassign [run [file normalize $case]] srcOut srcErr srcStatus
lassign [run [file normalize $compiled]] binOut binErr binStatus
lassign [run [file normalize $plain]] plainOut plainErr plainStatus

set failed 0
foreach {what a b} [list stdout $srcOut $binOut stderr $srcErr $binErr \
	"exit status" $srcStatus $binStatus \
	"plain file's stdout" [maskLines $srcOut] [maskLines $plainOut] \
	"plain file's stderr" [maskLines $srcErr] [maskLines $plainErr] \
	"plain file's exit status" $srcStatus $plainStatus] {
    if {$a ne $b} {
	puts "$name: $what differs, [firstDifference $a $b]"
	set failed 1
    }
}
if {$failed} {
    exit 1
}
puts "$name: same output, result and exit status ([string length $srcOut] bytes of output)"
exit 0
