# Sourced first by the scripts that tests run: the packages such a process
# finds are this build's (TCLLIBPATH) and Tcl's own library, never others
# the machine happens to have installed (tcllib, tklib, critcl, Thread in
# /usr/share/tcltk and the like). Without it a case that calls an unknown
# command would have auto_load read their tclIndex files, and a `package
# require` could pick one of their packages: the outcome would depend on
# the machine. Tcl's own modules (tcltest, msgcat, http) stay on the module
# path; the site directory that other packages install modules into does not.
set ::auto_path [list]
if {[info exists ::env(TCLLIBPATH)]} {
    set ::auto_path $::env(TCLLIBPATH)
}
lappend ::auto_path [info library]
foreach ownPackagesDir [::tcl::tm::list] {
    if {[file tail $ownPackagesDir] eq "site-tcl"} {
	::tcl::tm::path remove $ownPackagesDir
    }
}
unset -nocomplain ownPackagesDir
