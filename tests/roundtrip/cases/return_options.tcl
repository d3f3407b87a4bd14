# return with options that Tcl compiles away or cannot compile: an option
# without its value, unknown options, levels and codes given as words.
proc r1 {} { return -l:f0] }
proc r2 {} { return -level }
proc r3 {} { return -code }
proc r4 {} { return -level 0 -code ok value }
proc r5 {} { return -options {-code error -errorcode {A B}} boom }
proc r6 {} { return -level 2 up }
proc r7 {} { return -bogus 1 }
proc r8 {} { set c break; return -code $c }
# a return followed by a command that does not parse: Tcl counts a byte
# for the return that its code does not have
proc r9 {} { return -l:f0]
puts [other::gevel 2 "two up" }
proc caller {p} { $p; return after }
foreach p {r1 r2 r3 r4 r5 r6 r7 r8 r9} {
    set code [catch {$p} result options]
    puts "$p: $code [list $result] [dict get $options -code] [dict get $options -level]"
    set code [catch {caller $p} result]
    puts "  via caller: $code [list $result]"
}
foreach i {1 2} { puts [catch r8]; puts loop$i }
