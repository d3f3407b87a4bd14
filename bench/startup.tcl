# Start-up of a compiled file against its source, side by side in one run:
# a script of N procedures (the shape below), sourced and every procedure
# called once, from source and from its bytecode file, each measurement in
# a fresh tclsh, the variants interleaved. Prints the median time of each
# variant and the median peak resident memory (VmHWM) of its processes.
#
#   tclsh bench/startup.tcl ?-build DIR? ?-procs N? ?-runs N? ?-work DIR?
#	    ?-ownpackages 0|1?
#
# -build  a build tree holding dremlin1.4/ and mervane1.4/ (default: build)
# -procs  number of procedures (default 3000)
# -runs   processes per variant (default 11)
# -work   scratch folder (default: BUILD/startup-work)
# -ownpackages  1: every process sees only the build's packages and Tcl's
#	  own library (tests/support/own_packages.tcl), so that the
#	  loader's `package require` does not scan the packages the machine
#	  has installed (tcllib and the like: 60M instructions here)
#
# Variants: "source" (source only), "source+calls" (source, then one call
# of each procedure, which compiles its body), "compiled+calls" (the
# bytecode file, loader included, then the same calls), and
# "compiled+calls, loader loaded" (the loader required before the clock).

set here [file dirname [file normalize [info script]]]
source [file join $here common.tcl]
array set opt [list build [file join [file dirname $here] build] procs 3000 \
	runs 11 work {} ownpackages 0]
parseOptions opt $argv
if {$opt(work) eq ""} {
    set opt(work) [file join $opt(build) startup-work]
}
file mkdir $opt(work)
set ::env(TCLLIBPATH) [list $opt(build)]
lappend auto_path $opt(build)



# The script: procedures with a loop, a condition, a dict and expr.
set source [file join $opt(work) big$opt(procs).tcl]
set text ""
for {set i 0} {$i < $opt(procs)} {incr i} {
    append text "proc p$i {a b} { set s 0; foreach x \[list \$a \$b $i\] { incr s \$x };\
	    if {\$s > 10} { return \[string repeat x 3\] }; dict set d k\$a \$b;\
	    return \[expr {\$s * 2}\] }\n"
}
writeFile $source $text
set compiled [file rootname $source].zvb
package require compiler
set compileStart [clock microseconds]
compiler::compile $source $compiled
puts "compiled in [expr {([clock microseconds] - $compileStart) / 1000.0}] ms:\
	[file size $source] bytes of source, [file size $compiled] bytes compiled"

# One measurement: a fresh tclsh that times the variant and prints the
# time in microseconds and its peak resident memory in kB.
set runner [file join $opt(work) runner.tcl]
set ownPackages ""
if {$opt(ownpackages)} {
    set ownPackages [list source [file join [file dirname $here] tests support \
	    own_packages.tcl]]
}
set runnerScript {
    lassign $argv variant file count
    if {$variant eq "loaded"} {
	package require mervane
    }
    set start [clock microseconds]
    source $file
    if {$variant ne "source"} {
	for {set i 0} {$i < $count} {incr i} {
	    p$i 1 2
	}
    }
    set elapsed [expr {[clock microseconds] - $start}]
    set chan [open /proc/self/status]
    regexp {VmHWM:\s+(\d+)} [read $chan] -> peak
    close $chan
    puts "$elapsed $peak"
}
writeFile $runner $ownPackages\n$runnerScript

set variants {
    source {source source}
    source+calls {calls source}
    compiled+calls {calls compiled}
    {compiled+calls, loader loaded} {loaded compiled}
}
foreach {name spec} $variants {
    set times($name) {}
    set peaks($name) {}
}
for {set run 0} {$run < $opt(runs)} {incr run} {
    foreach {name spec} $variants {
	lassign $spec variant kind
	set file [expr {$kind eq "source" ? $source : $compiled}]
	lassign [exec [info nameofexecutable] $runner $variant $file $opt(procs)] us kb
	lappend times($name) $us
	lappend peaks($name) $kb
    }
}
printStartupTable $variants times peaks
