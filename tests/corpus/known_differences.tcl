# Tests of tcllib whose outcome from bytecode differs from their outcome
# from source for a reason inherent in shipping compiled code, each entered
# after reading the test.  Every other difference is a fault.
#
# One entry per test (or family of generated tests): module, test file
# (glob), test name (glob), reason.

set knownDifferences {
}

proc knownDifference {module file name} {
    global knownDifferences
    foreach {m f n reason} $knownDifferences {
	if {$m eq $module && [string match $f $file] && [string match $n $name]} {
	    return $reason
	}
    }
    return ""
}
