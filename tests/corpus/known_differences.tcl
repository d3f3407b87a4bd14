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
    bare-safe {The module sources its own files into an interpreter made by
	`interp create -safe`, which cannot load packages at all, so a bytecode
	file, which loads its loader by `package require mervane`, cannot run
	there. The loader has no safe-interpreter entry (a safe interpreter
	must not get a command that runs arbitrary bytecode), so this holds for
	any bytecode file.}
    safe-base {The test, or the plugin manager it uses, loads a compiled
	package into a safe interpreter made by `safe::interpCreate`. Loading
	the loader there fails ("no Mervane_SafeInit procedure"): the loader
	has no safe-interpreter entry, by design (a safe interpreter must not
	get a command that runs arbitrary bytecode).}
}

set knownDifferences {
    docstrip docstrip.test docstrip-2.1 {docstrip\.tcl.*tcldocstrip\.dtx}
	source-text
    doctools {doctools.test docidx.test doctoc.test} * {ByteCode Loader is not available}
	bare-safe
    doctools {doctools.test docidx.test doctoc.test} * {command "my(doctools|docidx|doctoc)" already exists, unable to create}
	bare-safe
    math math.test math-12.1 {safe::interpCreate.*ByteCode Loader is not available}
	safe-base
    doctools2idx * * {ByteCode Loader is not available}
	safe-base
    doctools2toc * * {ByteCode Loader is not available}
	safe-base
    pt * * {ByteCode Loader is not available}
	safe-base
    doctools2idx container.test doctools-idx-52.* {deserialize = \$data docidx.*set ::errorCode.*Result was:\nNONE}
	safe-base
    doctools2idx import.test doctools-idx-import-plugin-docidx-2[35].* {I import (text|file) \$(data|input) docidx.*set ::errorCode.*Result was:\nNONE}
	safe-base
    doctools2toc container.test doctools-toc-*-52.* {deserialize = \$data doctoc.*set ::errorCode.*Result was:\nNONE}
	safe-base
    doctools2toc import.test doctools-toc-import-plugin-doctoc-2[35].* {I import (text|file) \$(data|input) doctoc.*set ::errorCode.*Result was:\nNONE}
	safe-base
}

# The reason key for a difference, or "" when no entry explains it.  Only a
# test that passes from source and fails from bytecode can be explained.
proc knownDifference {module file name from to report} {
    global knownDifferences
    if {$from ne "pass" || $to ne "fail"} {
	return ""
    }
    foreach {m files n evidence reason} $knownDifferences {
	if {$m ne $module || ![string match $n $name]} continue
	if {![llength [lmap f $files {if {[string match $f $file]} {set f} else continue}]]} continue
	if {[regexp $evidence $report]} {
	    return $reason
	}
    }
    return ""
}
