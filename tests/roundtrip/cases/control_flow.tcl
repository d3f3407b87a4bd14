# catch, try with on/trap/finally, loops with break and continue, and
# the return options that errors and other codes carry.
proc risky {kind} {
    switch $kind {
	error { error "failed" "" {APP FAIL 7} }
	break { return -code break }
	continue { return -code continue }
	value { return 42 }
	custom { return -code 7 seven }
    }
}
foreach kind {error break continue value custom} {
    set code [catch {risky $kind} result options]
    puts "$kind: $code [list $result] [dict get $options -code] [dict exists $options -errorcode]"
}
proc tryIt {kind} {
    set log {}
    try {
	lappend log start
	risky $kind
	lappend log after
    } trap {APP FAIL} {msg opts} {
	lappend log "trapped $msg [dict get $opts -errorcode]"
    } on break {} {
	lappend log "on break"
    } on 7 {r} {
	lappend log "on 7 $r"
    } on ok {r} {
	lappend log "ok $r"
    } finally {
	lappend log finally
    }
    return $log
}
foreach kind {error break value custom} { puts [tryIt $kind] }
set out {}
for {set i 0} {$i < 10} {incr i} {
    if {$i % 2} continue
    if {$i > 6} break
    lappend out $i
}
puts $out
set i 0
while 1 {
    incr i
    if {$i < 3} { continue }
    if {$i >= 5} { break }
    puts "while $i"
}
proc nested {} {
    set r {}
    foreach a {1 2 3} {
	foreach b {1 2 3} {
	    if {$b == 2} continue
	    if {$a == 3} break
	    lappend r $a$b
	}
    }
    return $r
}
puts [nested]
puts [catch {expr {1/0}} m]: $m
puts [catch {error a b c} m o]: $m [dict get $o -errorcode]
try { puts body } finally { puts cleanup }
puts [catch {try { error inner } finally { puts "finally runs" }} m]: $m
proc retLevel {} { return -level 2 "two up" }
proc caller {} { retLevel; return "not here" }
puts [caller]
