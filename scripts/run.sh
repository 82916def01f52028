#!/usr/bin/env bash
# Installs what is needed, builds and runs the main program.
# Without a display it runs headless and says so; the program says where its picture went.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/install.sh"
bash "$top/scripts/build.sh" release
if [ -z "${DISPLAY:-}" ]; then
  echo "run: no display found, running headless" >&2
  exec "$top/build/tools/portdemo" --headless "$@"
fi
exec "$top/build/tools/portdemo" "$@"
