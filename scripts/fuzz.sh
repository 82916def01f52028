#!/usr/bin/env bash
# fuzz.sh: builds the libFuzzer targets (tests/fuzz/*_fuzz.cpp) with clang into
# build-fuzz/ and runs each for a fixed time over a fresh copy of its committed seeds
# (tests/fuzz/seeds/<target>/). Fails on any finding (crash, sanitizer report, leak,
# timeout, memory limit); the input is kept in build-fuzz/findings/<target>/ and its
# path printed.
# GUI_FUZZ_SECONDS: fuzzing time of the whole stage, divided among the targets (default
# 105, but at least 5 per target, which is what each of 35 targets gets). The targets run
# side by side, one per core: with its build the stage took 7 minutes on two idle cores.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: fuzz.sh [--help]
Builds the libFuzzer targets of tests/fuzz/ with clang into build-fuzz/ (checking the
programs', tools' and tests' sources with clang on the way) and runs each, one per core,
over a fresh copy of its seeds in tests/fuzz/seeds/<target>/. A finding fails the run; its
input is kept in build-fuzz/findings/<target>/ and its path printed.
  --help  prints this and stops
Environment: GUI_FUZZ_SECONDS is the fuzzing time of the whole run, shared by the
targets (default 105, at least 5 s each).
Exit codes: 0 no findings, 1 a finding or a failed build, 2 wrong usage.
EOF
}
# No arguments but --help: anything else would start a whole run.
if [ $# -gt 0 ]; then
  case "$1" in
    --help|-h) usage; exit 0 ;;
    *) echo "fuzz: unknown option $1" >&2; echo "fuzz.sh --help lists the options" >&2; exit 2 ;;
  esac
fi

top="$(cd "$(dirname "$0")/.." && pwd)"
build="$top/build-fuzz"
jobs="$(nproc)"

targets=()
for src in "$top"/tests/fuzz/*_fuzz.cpp; do
  [ -e "$src" ] || continue
  name="$(basename "$src" .cpp)"
  targets+=("$name")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets in tests/fuzz/" >&2
  exit 1
fi
# One input running longer than this is reported as a hang. It only has to tell an input
# that never ends: a costly input is a matter for the benchmarks, and on a busy machine
# the targets run 30-50 times slower than on an idle one (an input of 0.3 s took 10-14 s).
hang_seconds=60
total="${GUI_FUZZ_SECONDS:-105}"
seconds=$(( total / ${#targets[@]} ))
if [ "$seconds" -lt 5 ]; then seconds=5; fi

# Optimised a little and with line tables only: quick to build, fast to run, and the
# sanitizer reports still name file and line. Warnings are errors, so the libraries the
# targets link are checked with clang here; the programs' and tools' own sources and the
# test sources are checked too, without making code (GUI_CHECK_PROGRAMS, GUI_CHECK_TESTS:
# nothing runs them here; the g++ test build runs the test cases, but clang warns where
# g++ does not). Checking the test sources costs about 3 minutes on two cores from a
# fresh tree, and only the changed files' time in a tree checked before.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
      -DGUI_FUZZ=ON -DGUI_SANITIZE=ON -DGUI_TESTS=ON -DGUI_WERROR=ON \
      -DGUI_CHECK_PROGRAMS=ON -DGUI_CHECK_TESTS=ON >/dev/null
programs=(guihost guiclient)
for dir in "$top"/tools/*/; do [ -d "$dir" ] && programs+=("$(basename "$dir")"); done
cmake --build "$build" -j "$jobs" --target "${targets[@]}" "${programs[@]}" test_sources_check

# One target: its report on standard output and standard error, status 1 on a finding.
fuzz_one() {
  local target="$1"
  local seeds="$top/tests/fuzz/seeds/$target"
  if [ ! -d "$seeds" ]; then
    echo "fuzz: $target has no seeds in tests/fuzz/seeds/$target/" >&2
    return 1
  fi
  local corpus="$build/corpus/$target"
  local findings="$build/findings/$target"
  local log="$build/logs/$target.log"
  rm -rf "$corpus"
  mkdir -p "$corpus" "$findings" "$build/logs"
  cp "$seeds"/* "$corpus"/
  echo "fuzz: $target for ${seconds}s (log: $log)"
  local status=0
  "$build/tests/fuzz/$target" "$corpus" -max_total_time="$seconds" -timeout="$hang_seconds" \
      -rss_limit_mb=2048 -artifact_prefix="$findings/" -print_final_stats=1 \
      >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log" >&2
    local found
    found="$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log")"
    if [ -n "$found" ]; then
      while IFS= read -r input; do
        echo "fuzz: $target finding kept in $input" >&2
        echo "fuzz:   replay: $build/tests/fuzz/$target $input" >&2
      done <<< "$found"
      echo "fuzz:   once fixed, add it to tests/fuzz/seeds/$target/" >&2
    else
      echo "fuzz: $target stopped with status $status and no input written; see $log" >&2
    fi
    return 1
  fi
  local runs
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
  echo "fuzz: $target ran ${runs:-?} inputs, no findings"
}

# The targets run side by side, one per core; each one's report is printed whole when
# it ends.
mkdir -p "$build/logs"
declare -A pids=()
failed=()
# Waits for any one target and prints its report.
finish_one() {
  local pid=""
  local status=0
  wait -n -p pid "${!pids[@]}" || status=$?
  local target="${pids[$pid]}"
  cat "$build/logs/$target.report"
  if [ "$status" -ne 0 ]; then failed+=("$target"); fi
  unset "pids[$pid]"
}
for target in "${targets[@]}"; do
  while [ "${#pids[@]}" -ge "$jobs" ]; do finish_one; done
  fuzz_one "$target" >"$build/logs/$target.report" 2>&1 &
  pids[$!]="$target"
done
while [ "${#pids[@]}" -gt 0 ]; do finish_one; done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: no findings"
