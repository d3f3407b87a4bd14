# Why tests of Tcl's own suite behave otherwise from bytecode, found by
# reading each test. An entry: test file (glob), test names (glob),
# evidence (a regular expression that the test's failure report from
# bytecode must match) and the reason.
#
# What the differences have in common, for the report.
set tclSuiteSummary {
    Every difference is one limit of a file without source. Tcl knows
    where in the file a command lies (`info frame` gives type source, the
    file and the absolute line; `getbytecode` the initial line and the
    file) from the location tables of the code that holds it. A precompiled
    ByteCode has none: its own frames have the type precompiled and no
    line or command text, and a script that Tcl compiles when it runs from
    one of its literals (a test body that tcltest evaluates, the body of a
    procedure defined at run time, an eval'd or subst'ed literal) gets
    lines counted within that script, type eval or proc, and no file.
    The rest are the other limits of precompiled procedures that the
    README names: no command text in errorInfo, no body text to copy a
    procedure by, and no commands compiled inline seen by step traces.
}

set tclSuiteExplained {
    info.test info-* {---- Result was:\n(?:[^\n]*\n){0,3}[^\n]*type (eval|proc) line \d+}
	{info frame in a script that Tcl compiled at run time from a literal
	of the compiled file: type eval or proc and the line within that
	script, where the source gives type source, the file and the line in
	it (the report says why after its table).}
    info.test info-* {key "cmd" not known in dictionary}
	{the test reads the cmd of every frame up the stack; a frame of
	precompiled code has only its type (precompiled) and level.}
    info.test info-30.4[67] {can't read "a\(\n?\d+\)": no such element in array}
	{the test indexes an array with the line that info frame gives for a
	subst'ed literal: the line within the test body, not in the file.}
    compile.test compile-18.* {exceptdepth\n---- Result should have been[^\n]*\n[^\n]*initiallinenumber sourcefile}
	{tcl::unsupported::getbytecode gives initiallinenumber and sourcefile
	only for code whose location in a file Tcl knows; these lambdas,
	procedures and methods are compiled at run time from literals of the
	compiled file, which has no location tables.}
    trace.test trace-2[1-5].* {---- Result should have been.*(enter|leave)step}
	{the test counts the commands that an enterstep or leavestep trace
	sees inside a procedure of the file. From source, Tcl compiles the
	body again without inline commands while such a trace exists; a
	precompiled body is never compiled again, so the trace does not see
	the commands compiled inline in it (`set b 3`).}
    trace.test trace-20.6 {---- Result was:\n\{\} \{\}\n---- Result should have been[^\n]*\n\{::foo ::bar rename\}}
	{the test copies its procedure traceCommand into a child interpreter
	with `proc $p [info args $p] [info body $p]`; a precompiled
	procedure has no body text (the copy raises the error that names
	it), and Tcl ignores the errors of rename and delete traces, so the
	trace records nothing.}
    info.test info-3.3 {MERVANE NOSOURCE ::testinfocmdcount}
	{the test's body is `[info body testinfocmdcount]`, the text of a
	procedure of the file; a precompiled procedure has no body text, and
	the text that info body gives raises the error that names it.}
    info.test info-* {procedure "::reduce" was compiled to bytecode and has no source text|interpreter named "sub" already exists}
	{the test copies its procedure reduce into a child interpreter with
	`proc reduce [info args reduce] [info body reduce]` (subinterp); a
	precompiled procedure has no body text, so the copy raises the error
	that names it, and a test that stops at that error before its
	`interp delete sub` leaves the child behind for the next one.}
    error.test error-2.* {while executing\n""\n    \(procedure "[^"]+" line \d+\)}
	{the test compares errorInfo. For an error in a precompiled procedure
	it has the line that the source gives, but not the text of the
	command: where the source quotes it ("while executing ..."), the
	compiled procedure, which has no source, quotes nothing.}
    * * {\[linenumber\].*---- Result was:\n\d+\n}
	{the test subtracts the line that info frame gives inside a lambda
	from the line of the call: both come from literals of the compiled
	file, so both are counted within their own scripts, not in the file.}
}
