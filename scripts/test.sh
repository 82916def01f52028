#!/usr/bin/env bash
# Installs what is needed, builds the test suite with sanitizers, runs all of the tests,
# and then builds the fuzz targets, programs and tools with clang (warnings as errors: the
# tree's clang check) and fuzzes the parsers of peer input for a fixed time
# (scripts/fuzz.sh; GUI_FUZZ_STAGE=0 skips that locally, CI runs it). GUI_CLANG_CHECK=1
# also runs the quicker syntax-only clang check of the whole tree (scripts/build.sh clang).
# fontconfig sees only the fonts of the packages scripts/install.sh lists, as on a fresh
# machine, so a test that needs a font no listed package brings fails here too.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/install.sh"
bash "$top/scripts/build.sh" test
if [ "${GUI_CLANG_CHECK:-0}" = 1 ]; then
  echo "test: compiling with clang into build-clang/"
  bash "$top/scripts/build.sh" clang
fi
fonts="$(mktemp -d)"
trap 'rm -rf "$fonts"' EXIT
FONTCONFIG_FILE="$(bash "$top/scripts/package-fonts.sh" "$fonts")"
export FONTCONFIG_FILE
echo "test: fonts of the install script's packages only ($FONTCONFIG_FILE)"
cd "$top/build-test"
# Two tests a core: many of them spend their time waiting on the processes they start.
ctest --output-on-failure -j "$(( $(nproc) * 2 ))" --timeout 300
if [ "${GUI_FUZZ_STAGE:-1}" != 0 ]; then
  echo "test: fuzzing into build-fuzz/"
  bash "$top/scripts/fuzz.sh"
fi
