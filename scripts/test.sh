#!/usr/bin/env bash
# Installs what is needed, builds the test suite with sanitizers, runs all of the tests,
# and then builds the fuzz targets, programs and tools with clang (warnings as errors: the
# tree's clang check) and fuzzes the parsers of peer input for a fixed time
# (scripts/fuzz.sh; GUI_FUZZ_STAGE=0 skips that locally, CI runs it). GUI_CLANG_CHECK=1
# also runs the quicker syntax-only clang check of the whole tree (scripts/build.sh clang).
# fontconfig sees only the fonts of the packages scripts/install.sh lists, as on a fresh
# machine, so a test that needs a font no listed package brings fails here too.
# The last lines always list the stages: which passed, which failed and which did not run.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  cat <<'EOF'
usage: test.sh [--help]
Installs what is needed, builds the test suite with the sanitizers into build-test/,
runs all of its tests, then builds the fuzz targets with clang into build-fuzz/ and
fuzzes the parsers of peer input for a fixed time. The last lines list the stages and
how long each took.
  --help  prints this and stops
Environment: GUI_FUZZ_STAGE=0 skips the fuzz stage; GUI_FUZZ_SECONDS is its fuzzing
time (see scripts/fuzz.sh --help); GUI_CLANG_CHECK=1 adds the syntax-only clang check
of the whole tree (scripts/build.sh clang).
One run at a time in a tree: a second one would build into the same folders.
Exit codes: 0 every stage passed, 1 a stage failed, 2 wrong usage.
EOF
}
# No arguments but --help: anything else would start a whole run.
if [ $# -gt 0 ]; then
  case "$1" in
    --help|-h) usage; exit 0 ;;
    *) echo "test: unknown option $1" >&2; echo "test.sh --help lists the options" >&2; exit 2 ;;
  esac
fi

stages=(install build)
[ "${GUI_CLANG_CHECK:-0}" = 1 ] && stages+=(clang-check)
stages+=(tests)
[ "${GUI_FUZZ_STAGE:-1}" != 0 ] && stages+=(fuzz)
declare -A result=()
current=""
fonts=""
report() {
  local status=$?
  [ -n "$fonts" ] && rm -rf "$fonts"
  [ -n "$current" ] && result[$current]="FAILED (exit $status)"
  echo "test: stages:"
  local stage
  for stage in "${stages[@]}"; do
    echo "test:   $stage: ${result[$stage]:-not run}"
  done
  [ "${GUI_FUZZ_STAGE:-1}" = 0 ] && echo "test:   fuzz: skipped (GUI_FUZZ_STAGE=0)"
  return "$status"
}
trap report EXIT
stage() {
  current="$1"; shift
  local start=$SECONDS
  "$@"
  result[$current]="passed in $((SECONDS - start)) s"
  current=""
}

stage install bash "$top/scripts/install.sh"
stage build bash "$top/scripts/build.sh" test
if [ "${GUI_CLANG_CHECK:-0}" = 1 ]; then
  echo "test: compiling with clang into build-clang/"
  stage clang-check bash "$top/scripts/build.sh" clang
fi
fonts="$(mktemp -d)"
FONTCONFIG_FILE="$(bash "$top/scripts/package-fonts.sh" "$fonts")"
export FONTCONFIG_FILE
echo "test: fonts of the install script's packages only ($FONTCONFIG_FILE)"
# Two tests a core: many of them spend their time waiting on the processes they start.
stage tests bash -c 'cd "$1/build-test" && ctest --output-on-failure -j "$(( $(nproc) * 2 ))" --timeout 300' _ "$top"
if [ "${GUI_FUZZ_STAGE:-1}" != 0 ]; then
  echo "test: fuzzing into build-fuzz/"
  stage fuzz bash "$top/scripts/fuzz.sh"
fi
