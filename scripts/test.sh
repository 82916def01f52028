#!/usr/bin/env bash
# Installs what is needed, builds the test suite with sanitizers and runs all of it.
# fontconfig sees only the fonts of the packages scripts/install.sh lists, as on a fresh
# machine, so a test that needs a font no listed package brings fails here too.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/install.sh"
bash "$top/scripts/build.sh" test
fonts="$(mktemp -d)"
trap 'rm -rf "$fonts"' EXIT
FONTCONFIG_FILE="$(bash "$top/scripts/package-fonts.sh" "$fonts")"
export FONTCONFIG_FILE
echo "test: fonts of the install script's packages only ($FONTCONFIG_FILE)"
cd "$top/build-test"
ctest --output-on-failure -j "$(nproc)" --timeout 300
