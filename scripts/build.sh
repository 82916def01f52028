#!/usr/bin/env bash
# build.sh [release|test|plain|clang|tsan]: configures and builds into build/, build-test/,
# build-plain/, build-clang/ or build-tsan/.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  cat <<'EOF'
usage: build.sh [release|test|plain|clang|tsan] [--help]
Configures and builds the tree with CMake and Ninja, one kind at a time:
  release  the programs, tools and benchmarks, optimised, into build/ (the default)
  test     the tests (and the benchmarks, for their --help row) with the address and
           undefined-behaviour sanitizers, warnings as errors, into build-test/
  plain    the tests optimised, without the sanitizers, every case a ctest test, into
           build-plain/
  tsan     the tests optimised under ThreadSanitizer into build-tsan/ (reports in
           build-tsan/tsan-reports/; run by hand)
  clang    the programs and tests checked with clang, warnings as errors, into
           build-clang/ (no code made unless GUI_CLANG_LINK=1)
  --help   prints this and stops
Environment: CMAKE_BUILD_PARALLEL_LEVEL=N builds with N jobs (default: one a core);
GUI_WERROR=ON makes warnings errors in release; GUI_CLANG_LINK=1 compiles and links the
clang kind; GUI_CLANG_BENCH=ON adds the benchmarks to it.
Exit codes: 0 built, 1 a failed build, 2 wrong usage.
EOF
}
# refuse WHAT: wrong usage, named on standard error with the usage line.
refuse() {
  echo "build: $1" >&2
  echo "usage: build.sh [release|test|plain|clang|tsan] [--help]" >&2
  echo "build.sh --help lists the options" >&2
  exit 2
}
if [ $# -gt 1 ]; then refuse "unknown option $2 (one kind at a time)"; fi
case "${1:-}" in
  --help|-h) usage; exit 0 ;;
  -*) refuse "unknown option $1" ;;
esac
kind="${1:-release}"
# CMAKE_BUILD_PARALLEL_LEVEL, when set, is the job count (as for a plain cmake --build);
# otherwise one job a core.
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
case "$jobs" in
  ''|*[!0-9]*|0) refuse "CMAKE_BUILD_PARALLEL_LEVEL must be a positive job count, not '$jobs'" ;;
esac
case "$kind" in
  release)
    cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DGUI_TESTS=OFF -DGUI_BENCH=ON -DGUI_WERROR="${GUI_WERROR:-OFF}" >/dev/null
    cmake --build "$top/build" -j "$jobs"
    ;;
  test)
    # Tests are built with the address and undefined-behaviour sanitizers, warnings as errors,
    # and the benchmarks too: the tools' conventions row runs their --help.
    cmake -S "$top" -B "$top/build-test" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
          -DGUI_TESTS=ON -DGUI_SANITIZE=ON -DGUI_WERROR=ON -DGUI_BENCH=ON >/dev/null
    cmake --build "$top/build-test" -j "$jobs"
    ;;
  plain)
    # The tests optimised and without the sanitizers, every case a ctest test: what passes
    # only under them (uninitialised memory, a freed address met again) fails here.
    cmake -S "$top" -B "$top/build-plain" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DGUI_TESTS=ON -DGUI_SANITIZE=OFF -DGUI_WERROR=ON -DGUI_TEST_PER_CASE=ON >/dev/null
    cmake --build "$top/build-plain" -j "$jobs"
    ;;
  tsan)
    # The tests optimised under ThreadSanitizer, warnings as errors; its reports go to
    # build-tsan/tsan-reports/. Run by hand (ctest in build-tsan): too slow for CI.
    cmake -S "$top" -B "$top/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DGUI_TESTS=ON -DGUI_SANITIZE=OFF -DGUI_TSAN=ON -DGUI_WERROR=ON >/dev/null
    cmake --build "$top/build-tsan" -j "$jobs"
    ;;
  clang)
    # Keeps the tree building with clang (its libFuzzer serves the fuzz targets): the
    # programs and tests, warnings as errors, unoptimised and without debug information
    # to keep it quick. Only checked (no code made, scripts/clang-check-launcher.sh; the
    # programs are empty files, so no build rule runs them): the g++ test build links and
    # runs the same sources. GUI_CLANG_LINK=1 compiles and links
    # them, with the sanitizers when clang's runtime is there; GUI_CLANG_BENCH=ON adds
    # the benchmarks.
    sanitize=OFF
    launcher="$top/scripts/clang-check-launcher.sh"
    check=ON
    if [ "${GUI_CLANG_LINK:-0}" = 1 ]; then launcher=""; check=OFF; fi
    if [ "${GUI_CLANG_LINK:-0}" = 1 ] &&
       echo 'int main() { return 0; }' |
       clang++ -x c++ -fsanitize=address,undefined -o /dev/null - 2>/dev/null; then
      sanitize=ON
    fi
    cmake -S "$top" -B "$top/build-clang" -G Ninja \
          -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
          -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
          -DGUI_TESTS=ON -DGUI_SANITIZE="$sanitize" -DGUI_WERROR=ON -DGUI_CHECK_PROGRAMS="$check" \
          -DGUI_BENCH="${GUI_CLANG_BENCH:-OFF}" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" \
          -DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_LINKER_LAUNCHER="$launcher" \
          -DCMAKE_C_LINKER_LAUNCHER="$launcher" >/dev/null
    if [ "${GUI_CLANG_LINK:-0}" = 1 ]; then
      cmake --build "$top/build-clang" -j "$jobs"
    else
      # Every object file (and what the objects wait for: the programs, empty here).
      mapfile -t objects < <(ninja -C "$top/build-clang" -t targets all |
                             sed -n 's/^\(.*\.o\): .*/\1/p')
      ninja -C "$top/build-clang" -j "$jobs" "${objects[@]}"
    fi
    ;;
  *) refuse "unknown kind $kind (release, test, plain, clang or tsan)" ;;
esac
