# Which procedures and methods load with text bodies after requiring a
# few packages of a tcllib tree.
#
#   tclsh text_bodies.tcl TREE PACKAGE...
#
# TREE is a copy of tcllib (its modules/ directory goes on auto_path),
# compiled or not. A precompiled procedure's info body is the loader's
# stand-in (MERVANE NOSOURCE); a precompiled method's body, as TclOO's
# introspection gives it, is the text of a compiled value (MERVANE
# COMPILED TEXT). Prints one line: procedures with text bodies of all,
# methods (with constructors and destructors) with text bodies of all,
# then the namespaces of the procedures with text bodies.

set tree [lindex $argv 0]
set packages [lrange $argv 1 end]
set auto_path [linsert $auto_path 0 [file join $tree modules]]
foreach package $packages {
    package require $package
}

proc allNamespaces {{ns ::}} {
    set all [list $ns]
    foreach child [namespace children $ns] {
	lappend all {*}[allNamespaces $child]
    }
    return $all
}

proc allClasses {{metaclass ::oo::class}} {
    set classes [info class instances $metaclass]
    foreach sub [info class subclasses $metaclass] {
	lappend classes {*}[allClasses $sub]
    }
    return [lsort -unique $classes]
}

set procs 0
set textProcs 0
set textNamespaces {}
foreach ns [allNamespaces] {
    foreach name [info procs ${ns}::*] {
	incr procs
	if {![string match *NOSOURCE* [info body $name]]} {
	    incr textProcs
	    dict incr textNamespaces [namespace qualifiers $name]
	}
    }
}

set methods 0
set textMethods 0
foreach class [allClasses] {
    if {[string match ::oo::* $class]} {
	continue	;# TclOO's own
    }
    set bodies {}
    foreach method [info class methods $class -private] {
	if {![catch {info class definition $class $method} definition]} {
	    lappend bodies [lindex $definition 1]
	}
    }
    foreach kind {constructor destructor} {
	set definition [info class $kind $class]
	if {$definition ne ""} {
	    lappend bodies [lindex $definition end]
	}
    }
    foreach body $bodies {
	incr methods
	if {![string match *COMPILED* $body]} {
	    incr textMethods
	}
    }
}

puts [list $textProcs $procs $textMethods $methods $textNamespaces]
