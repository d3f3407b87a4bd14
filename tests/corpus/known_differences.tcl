# Tests of tcllib whose outcome from bytecode differs from their outcome
# from source for a reason inherent in shipping compiled code, each entered
# after reading the test.  Every other difference is a fault.
#
# An entry: module, test files (list of globs), test names (glob), evidence
# and the key of the reason.  The evidence is a regular expression that
# tcltest's failure report of the test (its body, result and errorInfo)
# must match, so that an entry cannot cover a test that fails for another
# cause; "" where the report itself shows no cause and the test was read.

set differenceReasons {
    source-text {The test reads a module file as text. A compiled file holds
	no source text.}
    error-info {The test compares errorInfo. For an error that passes
	through a compiled procedure it has the lines that the source gives,
	but not the text of the procedure's commands: where the source quotes
	a command ("invoked from within ..."), a compiled file, which has no
	source, quotes only its name.}
    bare-safe {The module sources its own files into an interpreter made by
	`interp create -safe`, which has no package path, no `load` and no
	`source`, so a bytecode file there cannot load its loader (the
	README's "Compiled files in safe interpreters": the application loads
	the loader into such a child first, which doctools does not). Files
	that an application sources into such interpreters without doing so
	must ship as source: with doctools' engine files (api*.tcl,
	checker*.tcl, mpformats/*.tcl) and the three textutil files that the
	engine sources there kept as source, all 599 doctools tests pass from
	bytecode.}
    timing {The test compares how long two computations take (an FFT must
	be three times faster than a DFT); on a loaded machine, as under the
	sanitizers, either run can miss the factor, from source or from
	bytecode.}
}

set knownDifferences {
    docstrip docstrip.test docstrip-2.1 {docstrip\.tcl.*tcldocstrip\.dtx}
	source-text
    struct tree.test tree-tcl-4.[46].17 {list \$t \$result \$::errorInfo.*---- Result was:.*\(procedure "::struct::tree::_walk(proc)?" line}
	error-info
    math fourier.test dft-2.3 {Expect a dramatic difference - at least factor 3}
	timing
    doctools {doctools.test docidx.test doctoc.test} * {ByteCode Loader is not available}
	bare-safe
    doctools {doctools.test docidx.test doctoc.test} * {command "my(doctools|docidx|doctoc)" already exists, unable to create}
	bare-safe
}

# The reason key for a difference, or "" when no entry explains it.  Only a
# test that passes from source and fails from bytecode can be explained,
# and a timing test either way (report: the failing run's).
proc knownDifference {module file name from to report} {
    global knownDifferences
    set sourceFailed [expr {$from eq "fail" && $to eq "pass"}]
    if {!($from eq "pass" && $to eq "fail") && !$sourceFailed} {
	return ""
    }
    foreach {m files n evidence reason} $knownDifferences {
	if {$m ne $module || ![string match $n $name]} continue
	if {$sourceFailed && $reason ne "timing"} continue
	if {![llength [lmap f $files {if {[string match $f $file]} {set f} else continue}]]} continue
	if {[regexp $evidence $report]} {
	    return $reason
	}
    }
    return ""
}

# Faults of ours found by this corpus and not fixed yet, so that the report
# names the fault behind each unexplained difference: a regular expression
# matched against the test's failure report (or, for a test that never ran,
# the abort of its test file), and the round-trip case that reproduces it.
# A difference that matches one is still a difference.
set knownFaults {
    {paths meet at offset \d+ with different catches in progress at offset \d+ \((returnStk|dictNext)\)}
	{the loader rejects `dict for` in a procedure} corpus_dict_for.tcl
    {paths meet at offset \d+ with different expansions in progress}
	{the loader rejects an argument expansion inside `dict for`} corpus_expand_in_loop.tcl
    {instruction not allowed at offset \d+ \(returnCodeBranch\)}
	{the loader rejects `subst` compiled inline} corpus_subst.tcl
    {stack depth not known exactly \(\d+ to \d+\) at offset \d+ \(foreach_step\)}
	{the loader rejects break out of an inner foreach} corpus_foreach_break.tcl
    {wrong # args: should be "string is class|unknown or ambiguous subcommand "[^"]*": must be (bytelength, cat, compare|convertfrom, convertto, dirs)}
	{a namespace's own command named like a built-in one is compiled as the built-in} corpus_namespace_command.tcl
}

proc knownFault {report} {
    global knownFaults
    foreach {pattern description case} $knownFaults {
	if {[regexp $pattern $report]} {
	    return "$description (tests/roundtrip/cases/$case)"
	}
    }
    return ""
}
