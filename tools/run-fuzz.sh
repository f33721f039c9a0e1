#!/bin/sh
# Builds the libFuzzer targets with clang into build/fuzz (the "fuzz"
# preset) and runs each one for a bounded time, starting from a copy of its
# committed seed corpus.  Prints every target's execution count and corpus
# size; fails on any crash, sanitizer report, timeout or memory blow-up
# (the input is kept in build/fuzz/artifacts/).
#
#   FUZZ_SECONDS   seconds per target (default 60)
#   FUZZ_TARGETS   the targets to run (default: every one built)
#   FUZZ_WORKERS   libFuzzer processes per target (default 1)
#   JOBS           build jobs (default: the number of cores)
set -eu
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
workers=${FUZZ_WORKERS:-1}
jobs=${JOBS:-$(nproc)}
build=build/fuzz

tools/install-deps.sh test
cmake --preset fuzz >/dev/null
mkdir -p "$build"
# Only the fuzz binaries: the shared library is not built with the
# fuzzer's runtime.
if ! cmake --build --preset fuzz -j "$jobs" --target fuzz_all >"$build/build.log" 2>&1; then
  tail -30 "$build/build.log"
  exit 1
fi

if [ -z "${FUZZ_TARGETS:-}" ]; then
  FUZZ_TARGETS=""
  for src in fuzz/*_fuzz.cpp; do
    t=$(basename "$src" _fuzz.cpp)
    [ -x "$build/fuzz/fuzz_$t" ] && FUZZ_TARGETS="$FUZZ_TARGETS $t"
  done
fi

mkdir -p "$build/artifacts" "$build/logs"
status=0
for t in $FUZZ_TARGETS; do
  work="$build/corpus/$t"
  rm -rf "$work"
  mkdir -p "$work"
  cp fuzz/corpus/"$t"/* "$work"/
  dict=""
  [ -f "fuzz/dict/$t.dict" ] && dict="-dict=fuzz/dict/$t.dict"
  log="$build/logs/$t.log"
  rc=0
  parallel=""
  [ "$workers" -gt 1 ] && parallel="-jobs=$workers -workers=$workers"
  # The session inputs are a flags byte and at most 4096 keys.
  # shellcheck disable=SC2086
  "$build/fuzz/fuzz_$t" "$work" $dict \
    -max_total_time="$seconds" -max_len=4097 -timeout=20 -rss_limit_mb=4096 \
    $parallel -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t-" >"$log" 2>&1 || rc=$?
  if [ "$workers" -gt 1 ]; then
    cat fuzz-*.log >>"$log" 2>/dev/null || true
    rm -f fuzz-*.log
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | awk '{s+=$1} END {print s+0}')
  files=$(find "$work" -type f | wc -l)
  bytes=$(find "$work" -type f -printf '%s\n' | awk '{s+=$1} END {print s+0}')
  if [ "$rc" -ne 0 ]; then
    echo "fuzz $t: FAILED (exit $rc) after $execs executions; log $log:"
    grep -E "ERROR|SUMMARY|Test unit written|runtime error|deadly signal|timeout" "$log" | head -20
    status=1
  else
    echo "fuzz $t: $execs executions in ${seconds}s, corpus $files inputs ($bytes bytes)"
  fi
done
exit $status
