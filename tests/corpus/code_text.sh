#!/usr/bin/env bash
# Compiles all of tcllib's modules with a build's dremlin and reports the
# code they still ship as text (code_text.tcl).
#
#   tests/corpus/code_text.sh BUILD_DIR [JOBS]
#
# The sources come from Debian into BUILD_DIR/corpus/sources, as for
# run_all.sh (fetch_sources.sh); the compiled copy goes to
# BUILD_DIR/corpus/code-text.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: code_text.sh BUILD_DIR [JOBS]}" && pwd)
jobs=${2:-4}
tclsh=$(command -v tclsh8.6 || command -v tclsh)
work=$build/corpus
tree=$("$here/fetch_sources.sh" "$work" tcllib | tail -n 1)
out=$build/corpus/code-text
rm -rf "$out"
mkdir -p "$work"
"$build/bin/dremlin" -q -j "$jobs" -o "$out" "$tree/modules" || true
DREMLIN_BUILD_DIR=$build TCLLIBPATH="$build" "$tclsh" "$here/code_text.tcl" "$tree/modules" "$out"
