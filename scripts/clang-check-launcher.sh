#!/usr/bin/env bash
# Compiler and linker launcher of the clang check (scripts/build.sh clang): each object
# file is only checked (-fsyntax-only: every diagnostic, no code made) and an empty file
# stands for it and for each program, since nothing of this build runs. Precompiled
# headers are compiled as asked.
usage() {
  cat <<'EOF'
usage: clang-check-launcher.sh COMPILER ARG... | --help
CMake's compiler and linker launcher of the clang check (scripts/build.sh clang), not run
by hand: a compile of an object file (-c ... -o FILE.o) is only checked with COMPILER
-fsyntax-only and FILE.o made empty; a link (no -c) makes its -o file empty; any other
compile (a precompiled header) runs as it is.
  --help  prints this and stops
Exit codes: the compiler's; 2 wrong usage.
EOF
}
case "${1:-}" in
  --help|-h) usage; exit 0 ;;
  ""|-*)
    if [ -z "${1:-}" ]; then echo "clang-check-launcher: no compiler named" >&2
    else echo "clang-check-launcher: unknown option $1" >&2; fi
    echo "usage: clang-check-launcher.sh COMPILER ARG... | --help" >&2
    echo "clang-check-launcher.sh --help lists the options" >&2
    exit 2 ;;
esac
out=""
args=()
skip=0
compile=0
for arg in "$@"; do
  if [ "$arg" = "-c" ]; then compile=1; fi
  if [ "$skip" = 1 ]; then
    out="$arg"
    skip=0
    continue
  fi
  if [ "$arg" = "-o" ]; then
    skip=1
    continue
  fi
  args+=("$arg")
done
if [ "$compile" = 0 ]; then
  : >"$out"
  exit 0
fi
case "$out" in
  *.o)
    "${args[@]}" -fsyntax-only || exit $?
    : >"$out"
    ;;
  *) exec "$@" ;;
esac
