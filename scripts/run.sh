#!/usr/bin/env bash
# Installs what is needed, builds and runs the main program.
# Without a display it runs headless and says so.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/install.sh"
bash "$top/scripts/build.sh" release
# The window backend is not built yet, so the demo runs headless on every machine.
if [ -z "${DISPLAY:-}" ]; then
  echo "run: no display found, running headless"
else
  echo "run: no window backend yet, running headless"
fi
exec "$top/build/tools/portdemo" --headless "$@"
