#!/usr/bin/env bash
# Installs what is needed, builds and runs the main program.
# Without a display it runs headless and says so.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/install.sh"
bash "$top/scripts/build.sh" release
if [ -z "${DISPLAY:-}" ]; then
  echo "run: no display found, running headless; the panel goes to portdemo.bmp"
  exec "$top/build/tools/portdemo" --headless "$@"
fi
exec "$top/build/tools/portdemo" "$@"
