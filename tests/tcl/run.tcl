# Runs one tcltest file and exits non-zero when any of its tests failed,
# so that ctest sees the failure (tcltest itself always exits 0).
package require tcltest 2
set file [lindex $argv 0]
set ::env(DREMLIN_TEST_FILE) $file
tcltest::configure -verbose {error skip} -testdir [file dirname $file]
set failed 0
proc tcltest::cleanupTestsHook {} {
    set ::failed $::tcltest::numTests(Failed)
}
source $file
if {$failed || ![info exists ::tcltest::numTests(Total)]} { exit 1 }
exit 0
