#!/usr/bin/env bash
# Installs what is needed, builds the test suite with sanitizers and runs all of it, then
# checks that the tree also compiles with clang (GUI_CLANG_CHECK=0 skips that locally).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/install.sh"
bash "$top/scripts/build.sh" test
(cd "$top/build-test" && ctest --output-on-failure -j "$(nproc)" --timeout 300)
if [ "${GUI_CLANG_CHECK:-1}" != 0 ]; then
  echo "test: compiling with clang into build-clang/"
  bash "$top/scripts/build.sh" clang
fi
