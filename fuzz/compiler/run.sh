#!/usr/bin/env bash
# Builds the compiler fuzzer and runs it.
#   fuzz/compiler/run.sh [seconds] [extra libFuzzer options...]
# First replays every input of regressions/ (each must pass), then fuzzes
# for the given time (default 60 s) from a corpus seeded with the
# project's round-trip cases and Tcl's own library. A crash input is left
# in the build directory as crash-*; copy it into regressions/ once the
# fault is fixed. BUILD_DIR and JOBS may be overridden.
# A load (or compilation) that takes more memory or CPU time than a
# linear bound of its input is a finding too ("==resource oracle" in the
# log; fuzz/resource_oracle.h); DREMLIN_FUZZ_COSTS=1 prints every
# measure, to calibrate the bounds on a corpus.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-60}
shift || true
source "$here/../common.sh"

build_fuzzer compile_fuzzer "$root/build-fuzz-compiler"
replay_regressions

# New inputs go to the corpus; the seeds are read afresh on every run, so
# that new round-trip cases seed the next campaign.
corpus=$build/corpus
seeds=$build/seeds
mkdir -p "$corpus"
rm -rf "$seeds"
mkdir -p "$seeds"
for f in "$root"/tests/roundtrip/cases/*.tcl /usr/share/tcltk/tcl8.6/*.tcl \
    /usr/share/tcltk/tcl8.6/*/*.tcl; do
  if [ "$(stat -c %s "$f")" -le 65536 ]; then
    cp "$f" "$seeds/$(basename "$(dirname "$f")")-$(basename "$f")"
  fi
done

run_campaign "$seconds" -max_len=16384 -timeout=20 -rss_limit_mb=4096 \
  -dict="$here/tcl.dict" "$@" "$corpus" "$seeds"
report_campaign "$seconds"
exit $status
