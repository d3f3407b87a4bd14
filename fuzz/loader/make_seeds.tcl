# Builds the loader fuzzer's seed corpus:
#   tclsh make_seeds.tcl OUTDIR SCRIPT...
# Each script is compiled by this tree's compiler (package compiler, found
# through TCLLIBPATH) into OUTDIR/NAME.zvb; beside it OUTDIR/NAME.patch
# holds the same file followed by a NUL byte and a few patches, the form in
# which the fuzzer changes instruction bytes behind the reader's checks, and
# OUTDIR/NAME.handK the file with a hand-over patch: its code gives its
# precompiled bodies and compiled scripts to other commands.
package require compiler
lassign $argv outdir
file mkdir $outdir
expr {srand(1)}
foreach script [lrange $argv 1 end] {
    set name [file rootname [file tail $script]]
    set zvb [file join $outdir $name.zvb]
    if {[catch {compiler::compile $script $zvb} message]} {
	puts stderr "skipped $script: $message"
	continue
    }
    set in [open $zvb rb]
    set text [read $in]
    close $in
    set patches ""
    for {set i 0} {$i < 4} {incr i} {
	append patches [binary format cSc [expr {int(rand() * 3)}] \
		[expr {int(rand() * 65536)}] [expr {int(rand() * 190)}]]
    }
    set out [open [file join $outdir $name.patch] wb]
    puts -nonewline $out "$text\0$patches"
    close $out
    # The same file handing its precompiled bodies and compiled scripts
    # to each helper of the fuzzer's hand-over table in turn, from the
    # top-level image.
    for {set k 0} {$k < 8} {incr k} {
	set out [open [file join $outdir $name.hand$k] wb]
	puts -nonewline $out "$text\0[binary format cSc 0xE0 $k 0]"
	close $out
    }
}
