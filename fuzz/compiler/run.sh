#!/usr/bin/env bash
# Builds the compiler fuzzer and runs it.
#   fuzz/compiler/run.sh [seconds] [extra libFuzzer options...]
# First replays every input of regressions/ (each must pass), then fuzzes
# for the given time (default 60 s) from a corpus seeded with the
# project's round-trip cases and Tcl's own library. A crash input is left
# in the build directory as crash-*; copy it into regressions/ once the
# fault is fixed. BUILD_DIR and JOBS may be overridden.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-60}
shift || true
build=${BUILD_DIR:-$root/build-fuzz-compiler}
jobs=${JOBS:-8}

cmake -S "$here" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
fuzzer=$build/compile_fuzzer

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

shopt -s nullglob
regressions=("$here"/regressions/*)
if [ ${#regressions[@]} -gt 0 ]; then
  "$fuzzer" "${regressions[@]}" >"$build/regressions.log" 2>&1 \
    || { cat "$build/regressions.log"; exit 1; }
  echo "replayed ${#regressions[@]} regression inputs"
fi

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

cd "$build"
set +e
"$fuzzer" -max_total_time="$seconds" -max_len=16384 -timeout=20 -rss_limit_mb=4096 \
  -dict="$here/tcl.dict" -print_final_stats=1 "$@" "$corpus" "$seeds" >"$build/fuzz.log" 2>&1
status=$?
set -e
# The first and last progress lines (executions, coverage) and any report.
grep -E '^#[0-9]+' "$build/fuzz.log" | sed -n '1p;$p' || true
grep -E 'ERROR|SUMMARY|refuses|stat::' "$build/fuzz.log" | head -20 || true
if [ $status -eq 0 ]; then
  echo "no finding in $seconds seconds"
fi
exit $status
