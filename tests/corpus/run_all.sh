#!/usr/bin/env bash
# Runs the whole corpus comparison, all of tcllib, Tcl's own library and
# Tcl's own test suite, and writes the report docs/corpus.md.
#
#   tests/corpus/run_all.sh BUILD_DIR [JOBS [reuse]]
#
# BUILD_DIR is a built tree of this project (its packages are used);
# JOBS (default 8) is how many test suites run at a time.  The sources
# come from Debian into BUILD_DIR/corpus (see fetch_sources.sh).  With
# "reuse", the tcllib part reports again on its last run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: run_all.sh BUILD_DIR [JOBS]}" && pwd)
jobs=${2:-8}
work=$build/corpus
tclsh=$(command -v tclsh8.6 || command -v tclsh)
export TCLLIBPATH="$build${TCLLIBPATH:+ $TCLLIBPATH}"

status=0
reuse=0
[ "${3:-}" = reuse ] && reuse=1
"$tclsh" "$here/tcllib.tcl" -build "$build" -work "$work" -jobs "$jobs" \
  -report "$work/tcllib-report.md" -check 1 -reuse $reuse || status=$?
"$tclsh" "$here/tcl_library.tcl" -build "$build" -work "$work" \
  -report "$work/tcl-library-report.md" -check 1 || status=$?
"$tclsh" "$here/tcl_suite.tcl" -build "$build" -work "$work" -jobs "$jobs" \
  -report "$work/tcl-suite-report.md" -check 1 || status=$?
"$tclsh" "$here/tcl_suite.tcl" -build "$build" -work "$work" -jobs "$jobs" -subject library \
  -report "$work/tcl-suite-library-report.md" -check 1 || status=$?

{
  cat <<EOF
# Corpus: tcllib and Tcl's own library from bytecode

Real code written by others, compiled by Dremlin and run against its own
tests. Reproduce this report with

    make all && tests/corpus/run_all.sh build $jobs

(on $(nproc) cores; $(date -u +%Y-%m-%d)). It fetches the sources of tcllib
and Tcl from Debian (\`apt-get source\`, adding a deb-src entry when the
machine has none), copies each tree twice, compiles the module files of one
copy over themselves (same names, so that the test files load the compiled
code unchanged) and runs the same tests over both copies in fresh tclsh
processes.

**Module files** are the files that tcllib's own installer installs as code
(\`support/installation/modules.tcl\`: every module's \`*.tcl\`, recursively
for the modules installed whole, and doctools' formatting engine), less the
package indexes. Test files, test support, examples, \`devtools\` and the build
scripts of the generated modules are not installed, so they stay source.
So do, as an application shipping tcllib would keep them (\`dremlin -x\`),
the files that doctools sources into interpreters made by \`interp create
-safe\` without loading the loader there (its engines and checkers, and the
three textutil files they source there): see the README's "Compiled files
in safe interpreters" and \`keptAsSourcePatterns\` in tests/corpus/tcllib.tcl.

**Loading**: besides the tests, every top-level procedure of the module
files is compiled on its own and loaded, so that a body that the loader
refuses shows even where no test loads its file.

**Tests** are tcllib's own suites, run by tcllib's runner (\`sak.tcl test run
-l\`), one module at a time in a folder of its own, several modules at once.
The two logs are compared test by test (pass, fail, skip; a name that a file
runs more than once is told apart by its occurrence). A difference is
explained only by an entry of \`tests/corpus/known_differences.tcl\`, written
after reading the test, whose evidence must match the test's own failure
report; a module with a difference that nothing explains runs once more, and
only a difference that comes again counts.

**Tcl's own library** (\`library/\` of Tcl's sources) is compiled the same
way, \`init.tcl\` with a preamble that declares where the loader is (it is the
file that sets up package loading). Each file has a check of its own, run in
fresh tclsh processes with TCL_LIBRARY at either copy, and Tcl's own test
files for the library run against both.

**Tcl's own test suite** (\`tests/*.test\` of the same sources) is compiled
the same way, each test file over itself (the helper scripts of the folder
stay source), and every test file runs from both copies in fresh tclsh
processes; the tests that need the network or a display are not run.
Differences are explained by \`tests/corpus/tcl_suite_known.tcl\` as above.
ctest runs 31 of the test files (\`tests/corpus/tcl_suite_ci.txt\`,
corpus.tcl_suite); the whole suite takes about 80 seconds with 6 jobs:

    tclsh tests/corpus/tcl_suite.tcl -build build -jobs 6

**Tcl's library compiled with dremlin** (the README's "Compiling Tcl's own
library": \`dremlin -o DIR --with-loader\` over \`library/\`, which keeps its
bootstrap files and \`parray.tcl\` as source) runs under the whole of Tcl's
test suite, the test files as source, with TCL_LIBRARY at a copy of the
library and at the compiled one (\`tcl_suite.tcl -subject library\`; ctest
runs the test files of \`tests/corpus/tcl_suite_library_ci.txt\`,
corpus.tcl_suite_library).

EOF
  # Each report's headings one level down.
  sed 's/^#/##/' "$work/tcllib-report.md"
  echo
  sed 's/^#/##/' "$work/tcl-library-report.md"
  echo
  sed 's/^#/##/' "$work/tcl-suite-report.md"
  echo
  sed 's/^#/##/' "$work/tcl-suite-library-report.md"
  echo
  echo "## Text left in tcllib's compiled files"
  echo
  echo "Produced by tests/corpus/script_text.tcl over the two copies of tcllib:"
  echo "every string literal of the compiled module files that spans more than"
  echo "one line, by the command that holds it in the source (data strings of"
  echo "\`variable\`, \`set\` and \`array\` among them)."
  echo
  "$tclsh" "$here/script_text.tcl" "$work/tcllib-source" "$work/tcllib-bytecode" \
    | sed -n 1,32p || true
  echo
  packages="tepam struct::tree struct::graph fileutil mime ncgi math::statistics textutil htmlparse des json csv uri"
  textProcs=- procs=- textMethods=- methods=-
  read -r textProcs procs textMethods methods namespaces < <("$tclsh" "$here/text_bodies.tcl" \
    "$work/tcllib-bytecode" $packages || true) || true
  echo "After \`package require\` of $packages from the compiled"
  echo "tree (tests/corpus/text_bodies.tcl), $textProcs of the $procs procedures"
  echo "defined (Tcl's own library's among them) and $textMethods of the $methods"
  echo "methods, constructors and destructors of the classes defined have text bodies:"
  echo "the procedures of the three textutil files kept as source above (in"
  echo "\`::textutil::adjust\`, \`::textutil::repeat\`, \`::textutil::string\` and"
  echo "imported into \`::textutil\`), those defined by commands whose words are"
  echo "not literals (\`proc \$name\`, definitions in scripts that stay text) and Tcl's own"
  echo "library procedures. By namespace: \`$namespaces\`."
  echo
  echo "## Code left as text in compiled tcllib"
  echo
  echo "Produced by \`tests/corpus/code_text.sh build\`: all of tcllib's modules"
  echo "compiled with \`dremlin -o\`, and every string literal of the compiled"
  echo "files that is code (it spans lines, and most of its lines that are not"
  echo "blank, comments or closing braces begin with the name of one of Tcl's"
  echo "commands), by the cause read from the command that holds it in the"
  echo "source; a procedure definition ships as text when its proc command"
  echo "stands in such a literal or the literal is its body. Before the"
  echo "compiler checked pattern imports at run time, compiled continued braced"
  echo "words and the namespace and TclOO scripts inside procedure bodies (main"
  echo "7ef6db0): 1632468 bytes in 250 files, 958 of 8233 definitions."
  echo
  "$here/code_text.sh" "$build" "$jobs" || true
  echo
  echo "## Round-trip cases from this corpus"
  echo
  echo "Faults that the corpus found are kept as round-trip cases, each run from"
  echo "source and from bytecode by ctest (tests/roundtrip):"
  echo
  for case in "$root"/tests/roundtrip/cases/corpus_*.tcl; do
    # The case's opening comment, joined into one line.
    text=$(sed -n '/^#/!q; s/^# *//p' "$case" | tr '\n' ' ' | sed 's/ *$//')
    echo "- \`$(basename "$case")\`: $text"
  done
} > "$root/docs/corpus.md"
echo "wrote $root/docs/corpus.md" >&2
exit $status
