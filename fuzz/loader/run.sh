#!/usr/bin/env bash
# Builds the loader fuzzer and runs it.
#   fuzz/loader/run.sh [seconds] [extra libFuzzer options...]
# First replays every input of regressions/ (each must pass), then fuzzes
# for the given time (default 60 s) from a corpus seeded with the
# round-trip cases and a few of Tcl's library files, compiled by this
# tree's compiler. A crash input is left in the build directory as
# crash-*; copy it into regressions/ once the fault is fixed.
# A load (or compilation) that takes more memory or CPU time than a
# linear bound of its input is a finding too ("==resource oracle" in the
# log; fuzz/resource_oracle.h); DREMLIN_FUZZ_COSTS=1 prints every
# measure, to calibrate the bounds on a corpus.
# BUILD_DIR (the fuzzer's build), PKG_BUILD_DIR (an ordinary build, by
# default inside BUILD_DIR, whose packages compile the seeds) and JOBS may
# be overridden. With MERVANE_FUZZ_BOTH_WAYS=1 every ByteCode is also
# verified without the verifier's fast paths and every image built at its
# first run is built from its text as well as from its decoded items, and
# a difference in verdict or message is a finding (ctest's
# fuzz.loader_both_ways replays the regressions and the round-trip cases
# so).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-60}
shift || true
source "$here/../common.sh"

build_fuzzer loader_fuzzer "$root/build-fuzz-loader"
pkgs=${PKG_BUILD_DIR:-$build/packages}
replay_regressions -runs=0

seeds=$build/seeds
if [ ! -d "$seeds" ]; then
  if [ ! -f "$pkgs/dremlin1.4/libdremlin.so" ]; then
    cmake -S "$root" -B "$pkgs" >/dev/null
    cmake --build "$pkgs" -j "$jobs" --target dremlin mervane >/dev/null
  fi
  library=()
  for f in /usr/share/tcltk/tcl8.6/*.tcl; do
    [ "$(stat -c %s "$f")" -le 32768 ] && library+=("$f")
  done
  TCLLIBPATH=$pkgs tclsh "$here/make_seeds.tcl" "$seeds" \
    "$root"/tests/roundtrip/cases/*.tcl "$here"/templates/*.tcl "${library[@]}" 2>/dev/null
fi
corpus=$build/corpus
mkdir -p "$corpus"

run_campaign "$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
  -dict="$here/mervane.dict" "$@" "$corpus" "$seeds"
report_campaign "$seconds"
exit $status
