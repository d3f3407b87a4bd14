# Compiles examples/hello.tcl into the build directory with
# compiler::compile, shows how the bytecode file it wrote begins, and, when
# the loader package can run it, runs the source and the compiled file each
# in a fresh tclsh and shows both outputs.
#
#   TCLLIBPATH=$PWD/build tclsh examples/run_example.tcl

package require compiler

set here [file dirname [file normalize [info script]]]
set source [file join $here hello.tcl]
if {[info exists env(DREMLIN_BUILD_DIR)]} {
    set buildDir $env(DREMLIN_BUILD_DIR)
} else {
    set buildDir [file join [pwd] build]
}
file mkdir $buildDir
set compiled [file join $buildDir hello[compiler::getBytecodeExtension]]

compiler::compile $source $compiled

# The head of the file: the script that loads the loader and the
# signature line; the rest is the compiled image.
set chan [open $compiled]
set lines [split [read $chan] \n]
close $chan
puts "== [file tail $source] compiled to $compiled ([file size $compiled] bytes), which begins:"
foreach line [lrange $lines 0 4] {
    puts "    $line"
}
puts "    ... ([llength $lines] lines)"

# Runs a script in a fresh tclsh that finds this build's packages (those
# of TCLLIBPATH, or else of the build directory) and returns what it
# printed, errors included.
proc runInTclsh {script} {
    global buildDir env
    if {![info exists env(TCLLIBPATH)]} {
	set env(TCLLIBPATH) [list $buildDir]
    }
    set tclsh [info nameofexecutable]
    if {[catch {exec $tclsh << $script 2>@1} output]} {
	return "$output\n(exit status: [lindex $::errorCode 2])"
    }
    return $output
}

set probe {
    if {[catch {package require mervane 1.4}]} { puts no; exit }
    puts [expr {[llength [info commands ::mervane::bceval]] ? "yes" : "no"}]
}
if {[runInTclsh $probe] ne "yes"} {
    puts "== the loader cannot run bytecode files yet; not running them"
    exit 0
}

set fromSource [runInTclsh [list source $source]]
set fromCompiled [runInTclsh [list source $compiled]]
if {$fromSource eq $fromCompiled} {
    puts "== output of [file tail $source] and of [file tail $compiled], each run in a fresh tclsh"
    puts $fromSource
    puts "== the outputs are the same"
} else {
    puts "== output of [file tail $source]"
    puts $fromSource
    puts "== output of [file tail $compiled]"
    puts $fromCompiled
    puts "== the outputs differ"
    exit 1
}
