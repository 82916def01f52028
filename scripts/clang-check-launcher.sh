#!/usr/bin/env bash
# Compiler and linker launcher of the clang check (scripts/build.sh clang): each object
# file is only checked (-fsyntax-only: every diagnostic, no code made) and an empty file
# stands for it and for each program, since nothing of this build runs. Precompiled
# headers are compiled as asked.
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
