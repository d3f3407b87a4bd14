# ::errorCode and ::errorInfo after errors that the code catches itself,
# at the top level, in procedures, nested procedures, namespaces and TclOO
# methods: the variables as the source leaves them, errorInfo line by line
# (procedure lines, file lines, the frames that Tcl names), with the text
# of the quoted commands left out (roundtrip::errorShape).

proc report {what} {
    puts "--- $what"
    puts "errorCode: $::errorCode"
    puts [roundtrip::errorShape $::errorInfo]
}

# A direct catch of a command's error refreshes both variables.
catch {error reset {} RESET}
catch {lindex}
report "wrong args caught at the top level"

proc boom {} {
    set a 1

    error "boom!" {} {APP BOOM}
}
proc outer {} {
    set x 1
    boom
}
proc outermost {} {
    if {1} {
	outer
    }
}
catch {error reset {} RESET}
if {[catch outermost]} { report "nested procedures" }

proc catchesItself {} {
    catch {error reset {} RESET}
    catch {lindex}
    set code $::errorCode
    catch {expr {1 / 0}}
    return [list $code $::errorCode]
}
puts "inside a procedure: [catchesItself]"
report "after a procedure that caught its own errors"

proc inlineErrors {} {
    set results {}
    foreach script {
	{set undefined}
	{incr notANumber}
	{expr {"a" + 1}}
	{dict get {a 1} b}
	{string repeat x -1 extra}
	{lindex {a b} bad}
	{throw {APP THROWN} "thrown"}
	{return -code error -errorcode {APP RETURNED} "returned"}
    } {
	set notANumber abc
	catch {error reset {} RESET}
	catch [list apply [list {} $script]]
	lappend results $::errorCode
    }
    return $results
}
puts "inline commands: [inlineErrors]"

proc inline {} {
    set notANumber abc
    catch {error reset {} RESET}
    catch {incr notANumber}
    lappend r $::errorCode
    catch {set nowhere}
    lappend r $::errorCode
    catch {expr {1 / 0}}
    lappend r $::errorCode [roundtrip::errorShape $::errorInfo]
}
puts "compiled inline in a body: [inline]"

# Errors in the inline-compiled bodies of the top level.
set i 0
while {$i < 3} {
    incr i
    if {$i == 2} {
	if {[catch {
	    expr {$i / 0}
	}]} {
	    report "expr in a while body"
	}
    }
}

# Qualified procedures are precompiled; namespace eval bodies are not.
namespace eval ns {
    proc inside {} {
	error "in ns" {} {APP NS}
    }
}
proc ns::qualified {} {
    set v 1
    ns::inside
}
catch ns::qualified
report "qualified procedure into a namespace body's procedure"

oo::class create Counter {
    method bump {} {
	my fail
    }
    method fail {} {
	error "method failed" {} {APP OO}
    }
}
proc useObject {} {
    set c [Counter new]
    $c bump
}
catch useObject
report "TclOO methods called from a compiled procedure"

try {
    outer
} on error {message options} {
    puts "try: $message [dict get $options -errorcode]"
    puts [roundtrip::errorShape [dict get $options -errorinfo]]
}
report "after try"

# errorInfo built up through several levels of catch and rethrow.
proc rethrow {} {
    if {[catch boom message options]} {
	return -options $options "again: $message"
    }
}
catch rethrow
report "rethrown with return -options"

# The -errorline of the options: the line in the caught script.
catch {
    set x 1
    expr {1/0}
} m o
puts "at the top level: -errorline [dict get $o -errorline]"
proc errorLineInBody {} {
    catch {
	set y 2

	lindex
    } m o
    return [dict get $o -errorline]
}
puts "in a body: -errorline [errorLineInBody]"

# The last error of the file is not caught: run_script reports it.
proc last {} {
    set x 1
    error "uncaught" {} {APP LAST}
}
last
