# One check per file of Tcl's own library: a script that exercises part of
# what the file defines and prints what it sees.  tcl_library.tcl runs each
# script in a fresh tclsh once with the library as source and once with the
# library compiled, and compares everything printed.  Scripts print nothing
# that differs between two runs of the same library (no times, process ids
# or absolute paths).  CHECK_TMP names an empty folder for the script's
# files.
#
# Each entry: the library file, then the script.  libraryExplained holds
# the differences inherent in running the library from bytecode, as triples:
# the file, a regular expression that the compiled run's output must match,
# and the reason.

set libraryChecks {
init.tcl {
    # tclsh sourced init.tcl to start; what it defines:
    puts [expr {[info library] eq $::tcl_library}]
    puts [lsort [info commands ::tcl::*Init*]]
    puts [package unknown]
    puts [llength [auto_execok sh]]
    puts [auto_qualify foo ::a::b]
    proc ::tcl::mytest {} {return ok}
    puts [catch {nosuchcommand 1 2} msg]:$msg
    puts [info exists ::auto_index(parray)]
    # unknown's abbreviation handling (interactive only) stays off here.
    puts [catch {stri length abc} msg]:$msg
    namespace eval ::a {proc p {} {return a}}
    puts [auto_import ::a::*]
    puts [catch {tcl_findLibrary nosuchlib 1.0 1.0 nosuch.tcl NOSUCH_LIBRARY nosuch_library} msg]
    puts [lindex [split $msg \n] 0]
}
auto.tcl {
    set dir $env(CHECK_TMP)
    set f [open [file join $dir lib.tcl] w]
    puts $f {proc autoOne {a} {return one:$a}}
    puts $f {namespace eval ns {proc autoTwo {} {return two}}}
    close $f
    auto_mkindex $dir *.tcl
    set f [open [file join $dir tclIndex]]
    set lines [lsort [lmap l [split [read $f] \n] {if {[string match set* $l]} {set l} else continue}]]
    close $f
    puts [join $lines \n]
    lappend auto_path $dir
    auto_reset
    puts [autoOne x]
    puts [ns::autoTwo]
    puts [auto_load nosuch]
    puts [lsort [array names auto_index auto*]]
    puts [tcl_findLibrary tcl $tcl_version $tcl_patchLevel init.tcl TCL_LIBRARY tcl_library]
}
clock.tcl {
    set times {0 86399 951782400 1000000000 1234567890 1700000000 2147483647 4102444800 -1 -86400000}
    set formats {
	%a %A %b %B %c %C %d %D %e %Ec %EC %Ex %EX %Ey %EY %g %G %h %H %I %j
	%J %k %l %m %M %N %Od %Oe %OH %OI %Ok %Ol %Om %OM %OS %Ou %Ow %Oy %p
	%P %Q %r %R %s %S %t %T %u %U %V %w %W %x %X %y %Y %z %Z %+ %%
	{%Y-%m-%dT%H:%M:%S%z} {%A, %B %d, %Y at %I:%M %p}
    }
    foreach tz {:UTC :America/New_York :Europe/Berlin :Asia/Kolkata :Australia/Lord_Howe -0330 +1400} {
	foreach t $times {
	    set line {}
	    foreach fmt $formats {
		lappend line [clock format $t -format $fmt -timezone $tz]
	    }
	    puts "$tz $t: $line"
	}
    }
    foreach locale {C en de fr it ja ru es_mx zh_cn} {
	puts "$locale: [clock format 1234567890 -format {%c | %x | %X | %A %B %p | %Ey %EY %Od} -locale $locale -gmt 1]"
    }
    set base 1234567890
    foreach {text fmt} {
	2009-02-13 %Y-%m-%d
	{13 Feb 2009 23:31:30} {%d %b %Y %H:%M:%S}
	{Friday, February 13, 2009} {%A, %B %d, %Y}
	1234567890 %s
	{09 044} {%y %j}
	{2009-W07-5} {%G-W%V-%u}
	{11:31 PM} {%I:%M %p}
	{Fri Feb 13 23:31:30 2009} %c
	{02/13/09} %D
	{20090213T233130} %Y%m%dT%H%M%S
    } {
	puts "$text / $fmt: [catch {clock scan $text -format $fmt -gmt 1 -base $base} r] $r"
    }
    foreach text {
	{2009-02-13 23:31:30} {tomorrow} {yesterday} {next monday} {last friday}
	{2 weeks ago} {+3 days} {1 year} {noon} {midnight} {feb 29 2008}
	{13 feb 2009 12:00 pm} {23:31} {20090213T233130} {monday} {fortnight ago}
	{now} {today} {10/12/2008} {3rd tuesday}
    } {
	puts "$text: [catch {clock scan $text -base $base -gmt 1} r] $r"
    }
    foreach {n unit} {1 seconds 90 minutes 5 hours 3 days 2 weeks 1 month 13 months 1 year -1 month 29 fortnights} {
	puts "add $n $unit: [catch {clock add $base $n $unit -timezone :Europe/Berlin} r] $r"
    }
    puts [clock add 951782400 1 month 1 day -gmt 1]
    puts [catch {clock scan {not a date} -format %Y} r]:$r
    puts [catch {clock format abc} r]:$r
    puts [catch {clock format 0 -timezone :No/Such_Zone} r]:$r
    puts [catch {clock scan 2009 -format %Y -locale nosuch} r]:$r
}
history.tcl {
    history keep 5
    foreach cmd {{set a 1} {set b 2} {incr a} {list $a $b} {string length xyz} {set c 3}} {
	history add $cmd exec
    }
    puts [history info]
    puts [history keep]
    puts [history event -1]
    puts [history nextid]
    puts [catch {history event 1} msg]:$msg
    history change {set a 100} 0
    puts [history event 0]
    puts [history redo -2]
    history clear
    puts [history info]
}
package.tcl {
    set dir $env(CHECK_TMP)
    file mkdir [file join $dir pkgs]
    set f [open [file join $dir pkgs mypkg.tcl] w]
    puts $f {namespace eval mypkg {namespace export hello}}
    puts $f {proc mypkg::hello {} {return hello}}
    puts $f {package provide mypkg 2.3}
    close $f
    set f [open [file join $dir pkgs pkgIndex.tcl] w]
    puts $f {package ifneeded mypkg 2.3 [list source [file join $dir mypkg.tcl]]}
    puts $f {package ifneeded mypkg 1.9 {error "not this one"}}
    close $f
    lappend auto_path [file join $dir pkgs]
    puts [package require mypkg]
    puts [mypkg::hello]
    puts [catch {package require mypkg 3} msg]:$msg
    puts [catch {package require nosuchpkg} msg]:$msg
    puts [lsort [package versions mypkg]]
    puts [tcl::Pkg::CompareExtension foo.so .so]
    puts [tcl::Pkg::CompareExtension foo.tcl]
    puts [::pkg::create -name p -version 1.0 -source p.tcl -load {q.so qinit}]
    puts [catch {::pkg::create -name p} msg]:$msg
    # pkg_mkIndex last: it runs the files in a child interpreter.
    set f [open [file join $dir other.tcl] w]
    puts $f {package provide otherpkg 1.0}
    close $f
    pkg_mkIndex -verbose -direct $dir *.tcl
    set f [open [file join $dir pkgIndex.tcl]]
    puts [lsort [lmap l [split [read $f] \n] {if {[string match package* $l]} {set l} else continue}]]
    close $f
}
parray.tcl {
    array set colours {red 1 green 22 blue 333 {a long key} x}
    parray colours
    parray colours g*
    puts [catch {parray nosuch} msg]:$msg
}
safe.tcl {
    set s [safe::interpCreate]
    puts [interp issafe $s]
    puts [interp eval $s {expr {6 * 7}}]
    puts [catch {interp eval $s {exec ls}} msg]:$msg
    puts [catch {interp eval $s {open /etc/passwd}} msg]:$msg
    puts [llength [safe::interpConfigure $s -accessPath]]
    puts [safe::interpConfigure $s -nested]
    puts [interp eval $s {info exists auto_path}]
    safe::interpDelete $s
    puts [interp exists $s]
    set t [safe::interpCreate -nested 1 -statics 0]
    puts [safe::interpConfigure $t -nested]
    puts [safe::interpConfigure $t -statics]
    safe::interpDelete $t
    puts [catch {safe::interpConfigure nosuch} msg]:$msg
}
tm.tcl {
    set dir $env(CHECK_TMP)
    file mkdir [file join $dir mods sub]
    set f [open [file join $dir mods mymod-1.2.tm] w]
    puts $f {package provide mymod 1.2; proc mymod {} {return tm}}
    close $f
    set f [open [file join $dir mods sub modx-0.1.tm] w]
    puts $f {package provide sub::modx 0.1}
    close $f
    tcl::tm::path add [file join $dir mods]
    puts [string map [list $dir DIR] [lindex [tcl::tm::path list] 0]]
    puts [package require mymod]
    puts [mymod]
    puts [package require sub::modx]
    puts [catch {tcl::tm::path add relative/dir} msg]:$msg
    tcl::tm::path remove [file join $dir mods]
    puts [lsearch [tcl::tm::path list] [file join $dir mods]]
    puts [catch {package require nosuchmod} msg]:$msg
}
word.tcl {
    set text "Hello, world: this_is a test...  of words\tand  tabs"
    foreach i {-1 0 3 5 6 7 12 13 20 30 40 100} {
	puts "$i: [tcl_wordBreakAfter $text $i] [tcl_wordBreakBefore $text $i] [tcl_endOfWord $text $i] [tcl_startOfNextWord $text $i] [tcl_startOfPreviousWord $text $i]"
    }
}
http/http.tcl {
    package require http
    puts [package present http]
    puts [http::formatQuery a 1 b {x y} c &=? d \u00e9]
    puts [http::config -useragent]
    puts [http::mapReply "a b/c?d"]
    # A request to a server on the loopback address that this script runs
    # in the same event loop.
    proc serve {chan addr port} {
	fconfigure $chan -translation crlf -blocking 0
	chan event $chan readable [list respond $chan]
    }
    proc respond {chan} {
	while {[set n [gets $chan line]] > 0} {}
	if {$n < 0} {
	    if {[eof $chan]} {
		close $chan
	    }
	    return
	}
	puts $chan "HTTP/1.0 200 OK"
	puts $chan "Content-Type: text/plain"
	puts $chan "X-Check: yes"
	puts $chan "Content-Length: 21"
	puts $chan ""
	fconfigure $chan -translation lf
	puts -nonewline $chan "hello from the server"
	close $chan
    }
    set server [socket -server serve -myaddr 127.0.0.1 0]
    set port [lindex [fconfigure $server -sockname] 2]
    set tok [http::geturl http://127.0.0.1:$port/path?q=1 -timeout 10000]
    puts [http::status $tok]
    puts [http::ncode $tok]
    puts [http::data $tok]
    puts [dict get [http::meta $tok] X-Check]
    http::cleanup $tok
    close $server
    puts [catch {http::geturl nosuchscheme://x} msg]:$msg
}
http1.0/http.tcl {
    source [file join [info library] http1.0 http.tcl]
    puts [http_formatQuery a 1 b {x y} c &=?]
    puts [lsort [http_config]]
}
msgcat/msgcat.tcl {
    package require msgcat
    puts [package present msgcat]
    namespace eval check {
	namespace import ::msgcat::*
	mcset en greet "Hello %s"
	mcset de greet "Hallo %s"
	mcset fr greet "Bonjour %s"
	mclocale de
	puts [mc greet Welt]
	mclocale fr_CA
	puts [mc greet monde]
	puts [mcpreferences]
	mclocale en_US
	puts [mc greet world]
	puts [mc untranslated]
	puts [mcexists greet]
	puts [mcmax greet]
	set dir $::env(CHECK_TMP)
	set f [open [file join $dir de.msg] w]
	puts $f {::msgcat::mcset de bye "Tschuess"}
	close $f
	mclocale de
	puts [mcload $dir]
	puts [mc bye]
	puts [mcpackagelocale get]
    }
}
opt/optparse.tcl {
    package require opt
    puts [package present opt]
    ::tcl::OptProc optcheck {
	{-flag "a boolean flag"}
	{-level -int 3 "a level"}
	{-mode -choice {fast slow} "the mode"}
	{name -string "" "a name"}
	{?rest? -list {} "the rest"}
    } {
	return [list $flag $level $mode $name $rest]
    }
    puts [optcheck x]
    puts [optcheck -flag -level 7 -mode slow y {a b}]
    puts [catch {optcheck -level notanint z} msg]:$msg
    puts [catch {optcheck} msg]:$msg
    puts [catch {optcheck -mode medium z} msg]:$msg
}
platform/platform.tcl {
    package require platform
    puts [package present platform]
    puts [platform::generic]
    puts [platform::identify]
    puts [platform::patterns [platform::identify]]
    puts [platform::patterns linux-glibc2.3-x86_64]
    puts [platform::patterns macosx10.5-i386-x86_64]
}
platform/shell.tcl {
    package require platform::shell
    puts [package present platform::shell]
    puts [platform::shell::generic [info nameofexecutable]]
    puts [platform::shell::platform [info nameofexecutable]]
    puts [catch {platform::shell::generic /no/such/shell} msg]:[string map [list [info nameofexecutable] SHELL] $msg]
}
tcltest/tcltest.tcl {
    package require tcltest 2
    puts [package present tcltest]
    set dir $env(CHECK_TMP)
    set f [open [file join $dir sample.test] w]
    puts $f {
	package require tcltest 2
	namespace import ::tcltest::*
	testConstraint alwaysOff 0
	test pass-1 {passes} {expr {1 + 1}} 2
	test fail-1 {fails} {expr {1 + 1}} 3
	test error-1 {errors} -body {error boom} -returnCodes error -result boom
	test skip-1 {skipped} -constraints alwaysOff -body {error never}
	test match-1 {glob match} -body {return abcdef} -match glob -result a*f
	test output-1 {output} -body {puts hi} -output "hi\n"
	test setup-1 {setup and cleanup} -setup {set x 1} -body {incr x} -cleanup {unset x} -result 2
	set tf [makeFile {content} made.txt]
	test file-1 {made file} -body {viewFile made.txt} -result content
	removeFile made.txt
	cleanupTests
    }
    close $f
    set out [exec [info nameofexecutable] [file join $dir sample.test] -tmpdir $dir -verbose bpse 2>@1]
    # The summary line names the test file with its folder.
    puts [string map [list $dir DIR] [regsub -all {\d+ (ms|µs|microseconds)} $out T]]
}
}

set libraryExplained {
    package.tcl {warning: error while loading or sourcing other.tcl: procedure "::tcl::Pkg::CompareExtension" was compiled to bytecode and has no source text}
	{pkg_mkIndex copies its helper procedures into the child interpreter
	that runs the files with `proc $p [info args $p] [info body $p]`; a
	compiled procedure has no body text, so the copy raises the error
	that names it, and the index stays empty. Everything before
	pkg_mkIndex behaves the same.}
}

# Checks that also run against the compiled library with init.tcl and
# tm.tcl kept as source, to exercise the compiled file where compiled
# init.tcl cannot go.
set librarySourceInit {safe.tcl}

# Tcl's own test files that exercise the library, run from its tests folder
# with either library.  Each entry of tclTestsExplained: test file, test
# names (glob), evidence that the test's failure report from the compiled
# library must match, and the reason.
set tclTestFiles {
    autoMkindex clock history http httpold init msgcat opt package
    pkgMkIndex platform safe safe-stock tcltest tm unknown
}

set tclTestsExplained {
    init.test init-4.* {::errorInfo produced by \[unknown\]}
	{unknown (init.tcl) trims the lines of its own frames from errorInfo
	by matching the text that a procedure compiled from source leaves
	there ("invoked from within" and the command); a compiled procedure
	leaves no command text, so the lines stay.}
    package.test package-1.* {ByteCode Loader is not available}
	{package.test forgets every package, the loader with them, and clears
	`package unknown` before it calls pkg::create, whose compiled
	package.tcl is then autoloaded and cannot find its loader.}
    pkgMkIndex.test * {pkgtest::runIndex[^\n]*\n.*---- Result was:\n0 \{\}\n}
	{the index comes out empty: pkg_mkIndex copies its helper procedures
	into the child interpreter that runs the files with `proc $p [info
	args $p] [info body $p]`, and a compiled procedure has no body text
	(the copy raises an error that names the procedure).}
    safe.test * {ByteCode Loader is not available}
	{safe::interpCreate sources init.tcl into every safe interpreter, and
	from bytecode init.tcl needs the loader there; these tests make a
	safe interpreter that may load neither a file outside its access
	path, which is only Tcl's library (not the loader's folder), nor a
	package the process has loaded (-nostatics). Such a child has not
	been given the loader.}
    safe-stock.test * {ByteCode Loader is not available}
	{as for safe.test: a safe interpreter given neither the loader's
	folder nor packages loaded already (-nostatics).}
    safe.test safe-7.3* {residue of an earlier test}
	{safe-7.2, refused the loader as above, leaves its interpreter
	behind, and these tests begin by checking that none is left.}
    tcltest.test tcltest-19.1 {procedure "::parray" was compiled to bytecode and has no source text}
	{tcltest.tcl defines its own parray with `proc tcltest::parray {a
	{pattern *}} [info body ::parray]`; the compiled parray.tcl has no
	body text, so that copy raises the error that names ::parray when
	-debug 3 prints the options.}
    tcltest.test tcltest-7.5 {test.tcl -debug 3.*---- Result was:\n1 0\n}
	{the same copy of parray by its body text, in the child tclsh that
	the test runs with -debug 3: it stops at the error before "Running".}
}
