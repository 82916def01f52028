#!/usr/bin/env bash
# Installs what is needed, builds (release) and runs guihost: in a window when there is
# a display, otherwise headless until interrupted, writing the panel's first frame to
# guihost.bmp next to the program. It says which it chose; guihost says where it wrote.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/install.sh"
bash "$top/scripts/build.sh" release
bin="$top/build/bin"
if [ -z "${DISPLAY:-}" ]; then
  echo "run: no display found, running guihost headless: it writes its first frame to" \
       "$bin/guihost.bmp and serves until Ctrl-C" >&2
  exec "$bin/guihost" --headless --first-bmp "$bin/guihost.bmp" "$@"
fi
echo "run: display $DISPLAY found, starting guihost in a window" >&2
exec "$bin/guihost" "$@"
