# Writes a synthetic Tcl script of about the given size in bytes, built from
# procedure definitions of the kinds found in real libraries (loops, string
# and list work, expr, switch, dict, namespaces), a little top-level code,
# and nothing that runs at load time beyond definitions and constants. The
# same size always gives the same bytes.
#
#   tclsh gen_script.tcl OUTPUT SIZE

lassign $argv output size
if {$output eq "" || ![string is integer -strict $size]} {
    puts stderr "usage: tclsh gen_script.tcl OUTPUT SIZE"
    exit 2
}

# Body templates; @N@ is the procedure's number, @K@ a small constant.
set templates {
{proc @NS@::sum@N@ {list {scale @K@}} {
    set total 0
    foreach item $list {
	if {[string is integer -strict $item]} {
	    incr total [expr {$item * $scale}]
	} else {
	    append @VNS@::log "skipped $item\n"
	}
    }
    return $total
}}
{proc @NS@::classify@N@ {word} {
    switch -glob -- $word {
	a* { return alpha@K@ }
	b* - c* { return [string toupper $word] }
	*z { return [string range $word 0 end-1] }
	default {
	    set n [string length $word]
	    return [expr {$n > @K@ ? "long" : "short"}]
	}
    }
}}
{proc @NS@::table@N@ {keys args} {
    set d [dict create]
    foreach k $keys v $args {
	dict set d $k [list $v @K@]
	dict lappend d all $k
    }
    dict for {k v} $d {
	if {$k eq "all"} continue
	dict set d $k [lindex $v 0]
    }
    return $d
}}
{proc @NS@::fib@N@ {n} {
    set a 0
    set b 1
    for {set i 0} {$i < $n} {incr i} {
	set t [expr {$a + $b}]
	set a $b
	set b $t
    }
    return [format "%d:%d" $n $a]
}}
{proc @NS@::parse@N@ {text} {
    set result {}
    foreach line [split $text \n] {
	set line [string trim $line]
	if {$line eq "" || [string index $line 0] eq "#"} {
	    continue
	}
	if {[regexp {^(\w+)\s*=\s*(.*)$} $line -> key value]} {
	    lappend result $key $value
	} elseif {[catch {llength $line} len]} {
	    error "line @K@ is not a list: $line"
	}
    }
    return $result
}}
{proc @NS@::walk@N@ {tree {depth 0}} {
    variable visits
    incr visits
    if {[llength $tree] < 2} {
	return [string repeat " " $depth]$tree
    }
    set out {}
    foreach child [lrange $tree 1 end] {
	lappend out [walk@N@ $child [expr {$depth + @K@}]]
    }
    return [join [linsert $out 0 [lindex $tree 0]] \n]
}}
{proc @NS@::window@N@ {values width} {
    upvar 1 stats stats
    set n [llength $values]
    set stats(count) $n
    while {$width > 0 && $n >= $width} {
	set chunk [lrange $values 0 [expr {$width - 1}]]
	set values [lreplace $values 0 0]
	incr n -1
	lappend stats(sums) [tcl::mathop::+ {*}$chunk]
    }
    return [array get stats]
}}
}

set chan [open $output w]
fconfigure $chan -translation lf
set written 0
set n 0
set ns 0
while {$written < $size} {
    incr ns
    set block "namespace eval ::gen$ns \{\n    variable log {}\n    variable visits 0\n\}\n"
    # Odd blocks define their procedures inside namespace eval, even ones
    # at top level under qualified names.
    set inside [expr {$ns % 2}]
    if {$inside} {
	append block "namespace eval ::gen$ns \{\n"
    }
    for {set i 0} {$i < 40} {incr i} {
	set template [lindex $templates [expr {$n % [llength $templates]}]]
	set prefix [expr {$inside ? "" : "::gen$ns\::"}]
	append block [string map [list @VNS@ ::gen$ns @NS@:: $prefix \
		@N@ $n @K@ [expr {$n % 17 + 1}]] $template] \n
	incr n
    }
    if {$inside} {
	append block "\}\n"
    }
    append block "set ::gen${ns}::ready \[list $ns [expr {$n - 40}] $n\]\n\n"
    puts -nonewline $chan $block
    incr written [string length $block]
}
close $chan
