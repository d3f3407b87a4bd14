#!/usr/bin/env bash
# Builds the loader fuzzer and runs it.
#   fuzz/loader/run.sh [seconds] [extra libFuzzer options...]
# First replays every input of regressions/ (each must pass), then fuzzes
# for the given time (default 60 s) from a corpus seeded with the
# round-trip cases and a few of Tcl's library files, compiled by this
# tree's compiler. A crash input is left in the build directory as
# crash-*; copy it into regressions/ once the fault is fixed.
# BUILD_DIR (the fuzzer's build), PKG_BUILD_DIR (an ordinary build, by
# default inside BUILD_DIR, whose packages compile the seeds) and JOBS may
# be overridden.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-60}
shift || true
build=${BUILD_DIR:-$root/build-fuzz-loader}
pkgs=${PKG_BUILD_DIR:-$build/packages}
jobs=${JOBS:-8}

cmake -S "$here" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
fuzzer=$build/loader_fuzzer

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

shopt -s nullglob
regressions=("$here"/regressions/*)
if [ ${#regressions[@]} -gt 0 ]; then
  "$fuzzer" -runs=0 "${regressions[@]}" >"$build/regressions.log" 2>&1 \
    || { cat "$build/regressions.log"; exit 1; }
  echo "replayed ${#regressions[@]} regression inputs"
fi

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

cd "$build"
set +e
"$fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
  -dict="$here/mervane.dict" -print_final_stats=1 "$@" "$corpus" "$seeds" \
  >"$build/fuzz.log" 2>&1
status=$?
set -e
grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|ERROR|SUMMARY|stat::|Done' "$build/fuzz.log" | tail -20
exit $status
