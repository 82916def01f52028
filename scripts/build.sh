#!/usr/bin/env bash
# build.sh [release|test]: configures and builds into build/ or build-test/.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-release}"
jobs="$(nproc)"
case "$kind" in
  release)
    cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DGUI_TESTS=OFF -DGUI_BENCH=ON -DGUI_WERROR="${GUI_WERROR:-OFF}" >/dev/null
    cmake --build "$top/build" -j "$jobs"
    ;;
  test)
    # Tests are built with the address and undefined-behaviour sanitizers, warnings as errors.
    cmake -S "$top" -B "$top/build-test" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
          -DGUI_TESTS=ON -DGUI_SANITIZE=ON -DGUI_WERROR=ON >/dev/null
    cmake --build "$top/build-test" -j "$jobs"
    ;;
  *) echo "usage: build.sh [release|test]" >&2; exit 2 ;;
esac
