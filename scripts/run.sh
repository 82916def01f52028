#!/usr/bin/env bash
# Installs what is needed, builds (release) and runs guihost: in a window when there is
# a display, otherwise headless until interrupted, writing the panel's first frame to
# guihost.bmp next to the program. It says which it chose; guihost says where it wrote.
# With --lan (or --folder) guihost runs from a folder of its own made fresh from the
# example files next to it, listening where the clients of this or another machine can
# reach it.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  cat <<'EOF'
usage: run.sh [--folder DIR] [--lan] [--prepare-only] [--help] [-- GUIHOST-OPTIONS]
Installs and builds what is needed and runs guihost.
  --folder DIR    runs guihost from this folder, remade on every run from the example
                  files next to guihost (default with --lan: build/run-host/); an
                  existing folder is replaced only when this script made it, or when
                  it is empty. Without --folder and --lan guihost runs from its build
                  folder (build/bin/) as it is
  --lan           listens on this machine's first IPv4 address outside 127.0.0.0/8 (port
                  5150), so clients on other machines can reach guihost (and naming
                  broadcasts go to that network); without it guihost listens on
                  127.0.0.1 only
  --prepare-only  makes the folder, prints its path on standard output and stops
  --help          prints this and stops
  -- ...          what follows goes to guihost as it is
With $DISPLAY set guihost opens its window. Without one it runs headless: it writes the
panel's first frame to guihost.bmp in its folder and serves until Ctrl-C or SIGTERM.
Environment: GUI_RUN_NO_BUILD=1 skips installing and building; GUI_HOST_BIN is the
folder of guihost and its example files (default: build/bin).
Messages go to standard error. Exit codes: 0 done, 1 failed, 2 wrong usage.
EOF
}

say() { echo "run: $*" >&2; }
fail() { say "$*"; exit 1; }

folder=""
lan=0
prepare_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --help|-h) usage; exit 0 ;;
    --folder)
      if [ $# -lt 2 ] || [ -z "$2" ]; then
        say "--folder needs a folder"; exit 2
      fi
      folder="$2"; shift 2 ;;
    --lan) lan=1; shift ;;
    --prepare-only) prepare_only=1; shift ;;
    --) shift; break ;;
    *) say "unknown option $1"; echo "run.sh --help lists the options" >&2; exit 2 ;;
  esac
done

# Test suites only: a listener port and a broadcast port of their own, so that runs on
# one machine do not meet (the example's are 5150 and 65255). Both need a folder.
host_port="${GUI_RUN_HOST_PORT:-5150}"
broadcast_port="${GUI_RUN_BROADCAST_PORT:-}"
for value in "$host_port" "$broadcast_port"; do
  if [ -n "$value" ] && ! [[ "$value" =~ ^[1-9][0-9]{0,4}$ && "$value" -le 65535 ]]; then
    say "$value is no port (GUI_RUN_HOST_PORT, GUI_RUN_BROADCAST_PORT)"; exit 2
  fi
done
if [ -z "$folder" ] &&
   { [ "$lan" = 1 ] || [ "$prepare_only" = 1 ] || [ "$host_port" != 5150 ] ||
     [ -n "$broadcast_port" ]; }; then
  folder="$top/build/run-host"
fi

if [ "${GUI_RUN_NO_BUILD:-0}" != 1 ]; then
  bash "$top/scripts/install.sh"
  bash "$top/scripts/build.sh" release
fi
bin="${GUI_HOST_BIN:-$top/build/bin}"
bin="${bin%/}"
[ -x "$bin/guihost" ] || fail "no guihost in $bin: build first (bash scripts/build.sh release)"

if [ -z "$folder" ]; then
  if [ -z "${DISPLAY:-}" ]; then
    say "no display found, running guihost headless: it writes its first frame to" \
        "$bin/guihost.bmp and serves until Ctrl-C"
    exec "$bin/guihost" --headless --first-bmp "$bin/guihost.bmp" "$@"
  fi
  say "display $DISPLAY found, starting guihost in a window"
  exec "$bin/guihost" "$@"
fi

files=(kor.conf objects.local name.ini network.ini class.ini WPXRC.DLL config.ini)
for f in "${files[@]}" kor.secrets kor.keys; do
  [ -f "$bin/$f" ] || fail "$bin/$f is missing: run scripts/install.sh and build again"
done

# The address guihost listens on: loopback unless --lan asks for the LAN one (the same
# rule as run-client.sh's).
# With --lan kor.conf's listener carries the network's prefix too: without one the
# broadcast address would follow the address's class (10.1.2.3 would broadcast to
# 10.255.255.255, which a /24 network does not have).
address=127.0.0.1
prefix=""
if [ "$lan" = 1 ]; then
  command -v ip >/dev/null || fail "--lan needs the ip command (iproute2)"
  cidr="$(ip -4 -o addr show scope global |
          awk '{ if ($4 !~ /^127\./) { print $4; exit } }')"
  address="${cidr%%/*}"
  [ -n "$address" ] || fail "--lan: this machine has no IPv4 address outside 127.0.0.0/8"
  if [[ "$cidr" == */* ]]; then prefix="/${cidr#*/}"; fi
fi

# Remade on every run. A folder this script did not make and that holds something is
# left alone: --folder may have named the wrong one.
marker=".made-by-run"
if [ -d "$folder" ] && [ -n "$(ls -A "$folder")" ] && [ ! -f "$folder/$marker" ]; then
  fail "$folder holds files this script did not make; name an empty or new folder"
fi
if [ -e "$folder" ] && [ ! -d "$folder" ]; then fail "$folder is not a folder"; fi
if [ -d "$folder" ]; then rm -rf -- "$folder"; fi
mkdir -p -- "$folder"
folder="$(cd "$folder" && pwd -P)"
touch "$folder/$marker"

for f in "${files[@]}"; do cp -- "$bin/$f" "$folder/$f"; done
install -m 600 "$bin/kor.secrets" "$folder/kor.secrets"
install -m 600 "$bin/kor.keys" "$folder/kor.keys"
chmod u+w "$folder"/*

# Only guihost's listener changes (and the broadcast port a suite asks for); comments,
# the clients' records and every other setting stay as the example files have them.
listen="$address:$host_port"
param="$address$prefix:$host_port"
sed -i "s|^\([[:space:]]*NetworkParam[[:space:]]*=\).*|NetworkParam=$param|" "$folder/kor.conf"
sed -i "s|^\([[:space:]]*\)guihost[[:space:]]*=[[:space:]]*\([^,]*\),[^,]*|\1guihost=\2,$listen|" \
    "$folder/network.ini"
if [ -n "$broadcast_port" ]; then
  sed -i "/^[[:space:]]*BroadcastPort[[:space:]]*=/d" "$folder/kor.conf"
  echo "BroadcastPort=$broadcast_port" >> "$folder/kor.conf"
fi
grep -qxF "NetworkParam=$param" "$folder/kor.conf" || fail "$folder/kor.conf has no NetworkParam"
grep -q "^guihost=[^,]*,$listen" "$folder/network.ini" ||
  fail "$folder/network.ini has no guihost record"

say "made $folder: guihost listening on $param"
if [ "$prepare_only" = 1 ]; then
  echo "$folder"
  exit 0
fi

if [ -n "${DISPLAY:-}" ]; then
  say "display $DISPLAY found, starting guihost in a window"
  exec "$bin/guihost" --dir "$folder" "$@"
fi
say "no display found, running guihost headless: it writes its first frame to" \
    "$folder/guihost.bmp and serves until Ctrl-C"
exec "$bin/guihost" --headless --dir "$folder" --first-bmp "$folder/guihost.bmp" "$@"
