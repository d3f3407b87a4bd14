# What both fuzzers' run.sh do: build the libFuzzer project beside them,
# replay its regression inputs and run a campaign. They source this file
# after setting `here` to their folder; it sets `root` and `jobs` (JOBS may
# be overridden) and the sanitizers' options.
root=$(cd "$here/../.." && pwd)
jobs=${JOBS:-8}
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# build_fuzzer TARGET DEFAULT_DIR: configures and builds the project in
# BUILD_DIR (by default DEFAULT_DIR) with clang; sets `build` and `fuzzer`.
build_fuzzer() {
  build=${BUILD_DIR:-$2}
  cmake -S "$here" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  fuzzer=$build/$1
}

# replay_regressions [OPTIONS...]: runs every input of regressions/ once;
# any report ends the script with the fuzzer's output.
replay_regressions() {
  shopt -s nullglob
  local inputs=("$here"/regressions/*)
  shopt -u nullglob
  if [ ${#inputs[@]} -gt 0 ]; then
    "$fuzzer" "$@" "${inputs[@]}" >"$build/regressions.log" 2>&1 \
      || { cat "$build/regressions.log"; exit 1; }
    echo "replayed ${#inputs[@]} regression inputs"
  fi
}

# run_campaign SECONDS OPTIONS...: fuzzes in the build directory for the
# given time, the output in fuzz.log; sets `status` to the fuzzer's.
run_campaign() {
  local seconds=$1
  shift
  cd "$build"
  set +e
  "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 "$@" >"$build/fuzz.log" 2>&1
  status=$?
  set -e
}

# report_campaign SECONDS: the first and last progress lines (executions,
# coverage) and any report of the campaign, then its status.
report_campaign() {
  grep -E '^#[0-9]+' "$build/fuzz.log" | sed -n '1p;$p' || true
  grep -E 'ERROR|SUMMARY|refuses|stat::' "$build/fuzz.log" | head -20 || true
  if [ "$status" -eq 0 ]; then
    echo "no finding in at most $1 seconds"
  fi
}
