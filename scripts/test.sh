#!/usr/bin/env bash
# Installs what is needed, builds the test suite with sanitizers and runs all of it.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/install.sh"
bash "$top/scripts/build.sh" test
cd "$top/build-test"
ctest --output-on-failure -j "$(nproc)" --timeout 300
