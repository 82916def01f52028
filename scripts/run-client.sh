#!/usr/bin/env bash
# Installs what is needed, builds (release) and runs guiclient beside a running guihost,
# from a folder of its own made fresh from the example files next to guiclient: a client
# name of its own for this machine and folder, and the first free port from 5101 up, so
# several clients can run on one machine. In a window when there is a display, otherwise
# headless: it mirrors the first host that answers and writes one picture.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  cat <<'EOF'
usage: run-client.sh [--folder DIR] [--lan] [--prepare-only] [--help] [-- GUICLIENT-OPTIONS]
Installs and builds what is needed, makes guiclient's folder and runs guiclient from it.
  --folder DIR    the folder made for this client, remade on every run (default:
                  build/run-client/); an existing folder is replaced only when this
                  script made it, or when it is empty
  --lan           listens on this machine's first IPv4 address outside 127.0.0.0/8, so
                  hosts on other machines can reach the client (and naming broadcasts go
                  to that network); without it the client listens on 127.0.0.1 only
  --prepare-only  makes the folder, prints its path on standard output and stops
  --help          prints this and stops
  -- ...          what follows goes to guiclient as it is
With $DISPLAY set guiclient opens its window. Without one it runs headless: it chooses
the first host that answers, waits for the session to run and settle, writes the
mirror's picture into the folder and quits.
Environment: GUI_RUN_NO_BUILD=1 skips installing and building; GUI_CLIENT_BIN is the
folder of guiclient and its example files (default: build/bin/client).
Test suites only: GUI_RUN_PORT_BASE (the first port tried, default 5101),
GUI_RUN_HOST_ADDRESS (ADDRESS:PORT of guihost's record, default as in network.ini) and
GUI_RUN_BROADCAST_PORT (kor.conf's BroadcastPort, default 65255, as run.sh takes it).
Messages go to standard error. Exit codes: 0 done, 1 failed, 2 wrong usage.
EOF
}

say() { echo "run-client: $*" >&2; }
fail() { say "$*"; exit 1; }

folder="$top/build/run-client"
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
    *) say "unknown option $1"; echo "run-client.sh --help lists the options" >&2; exit 2 ;;
  esac
done

# Test suites only: ports of their own, so that runs on one machine do not meet.
port_base="${GUI_RUN_PORT_BASE:-5101}"
host_address="${GUI_RUN_HOST_ADDRESS:-}"
broadcast_port="${GUI_RUN_BROADCAST_PORT:-}"
for value in "$port_base" "$broadcast_port" "${host_address##*:}"; do
  if [ -n "$value" ] && ! [[ "$value" =~ ^[1-9][0-9]{0,4}$ && "$value" -le 65535 ]]; then
    say "$value is no port (GUI_RUN_PORT_BASE, GUI_RUN_HOST_ADDRESS, GUI_RUN_BROADCAST_PORT)"
    exit 2
  fi
done
if [ -n "$host_address" ] && ! [[ "$host_address" =~ ^[0-9.]+:[0-9]+$ ]]; then
  say "GUI_RUN_HOST_ADDRESS $host_address is no ADDRESS:PORT"; exit 2
fi

if [ "${GUI_RUN_NO_BUILD:-0}" != 1 ]; then
  bash "$top/scripts/install.sh"
  bash "$top/scripts/build.sh" release
fi
bin="${GUI_CLIENT_BIN:-$top/build/bin/client}"
bin="${bin%/}"
[ -x "$bin/guiclient" ] || fail "no guiclient in $bin: build first (bash scripts/build.sh release)"
files=(kor.conf objects.local name.ini network.ini class.ini WPXRC.DLL config.ini)
for f in "${files[@]}" kor.secrets kor.keys; do
  [ -f "$bin/$f" ] || fail "$bin/$f is missing: run scripts/install.sh and build again"
done

# The address the client listens on: loopback unless --lan asks for the LAN one.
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

# A port is free when nothing on this machine listens on it, on any address. Without ss,
# a connect to loopback tells at least whether a loopback or wildcard listener is there.
if command -v ss >/dev/null && listeners="$(ss -ltnH 2>/dev/null)"; then
  used=" $(awk '{ n = split($4, a, ":"); print a[n] }' <<<"$listeners" | tr '\n' ' ') "
  in_use() { [[ "$used" == *" $1 "* ]]; }
else
  in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
fi
port=$port_base
while in_use "$port"; do
  port=$((port + 1))
  [ "$port" -le 65535 ] || fail "no free TCP port from $port_base up"
done

# Remade on every run. A folder this script did not make and that holds something is
# left alone: --folder may have named the wrong one.
marker=".made-by-run-client"
if [ -d "$folder" ] && [ -n "$(ls -A "$folder")" ] && [ ! -f "$folder/$marker" ]; then
  fail "$folder holds files this script did not make; name an empty or new folder"
fi
if [ -e "$folder" ] && [ ! -d "$folder" ]; then fail "$folder is not a folder"; fi
if [ -d "$folder" ]; then rm -rf -- "$folder"; fi
mkdir -p -- "$folder"
folder="$(cd "$folder" && pwd -P)"
touch "$folder/$marker"

# One name per machine and folder: two clients on one machine, or one on each of two
# machines, never answer to the same name.
short="$(uname -n)"
short="${short%%.*}"
short="$(printf '%s' "$short" | tr -c 'A-Za-z0-9_-' '-' | cut -c1-45)"
hash="$(printf '%s' "$folder" | sha256sum | cut -c1-8)"
name="guiclient-${short:-host}-$hash"

for f in "${files[@]}"; do cp -- "$bin/$f" "$folder/$f"; done
install -m 600 "$bin/kor.secrets" "$folder/kor.secrets"
install -m 600 "$bin/kor.keys" "$folder/kor.keys"
chmod u+w "$folder"/*

# Only the client's records change; comments, guihost's records and every other
# setting stay as the example files have them.
listen="$address:$port"
param="$address$prefix:$port"
sed -i "s|^\([[:space:]]*NetworkParam[[:space:]]*=\).*|NetworkParam=$param|" "$folder/kor.conf"
sed -i "s|^\([[:space:]]*\)guiclient[[:space:]]*$|\1$name|" "$folder/objects.local"
sed -i "s|^\([[:space:]]*\)guiclient\([[:space:]]*=\)|\1$name\2|" "$folder/class.ini"
sed -i "s|^\([[:space:]]*\)guiclient[[:space:]]*=[[:space:]]*\([^,]*\),[^,]*|\1$name=\2,$listen|" \
    "$folder/network.ini"
if [ -n "$host_address" ]; then
  sed -i "s|^\([[:space:]]*guihost[[:space:]]*=[^,]*,\)[^,]*|\1$host_address|" "$folder/network.ini"
fi
if [ -n "$broadcast_port" ]; then
  sed -i "/^[[:space:]]*BroadcastPort[[:space:]]*=/d" "$folder/kor.conf"
  echo "BroadcastPort=$broadcast_port" >> "$folder/kor.conf"
fi
grep -qxF "NetworkParam=$param" "$folder/kor.conf" || fail "$folder/kor.conf has no NetworkParam"
grep -q "^$name=[^,]*,$listen" "$folder/network.ini" ||
  fail "$folder/network.ini has no guiclient record"

say "made $folder: client $name listening on $param"
if [ "$prepare_only" = 1 ]; then
  echo "$folder"
  exit 0
fi

if [ -n "${DISPLAY:-}" ]; then
  say "display $DISPLAY found, starting guiclient in a window"
  exec "$bin/guiclient" --dir "$folder" "$@"
fi

script="$folder/run-client.script"
printf '%s\n' "await running 30000" "settle 5000" "capture mirror" "quit" > "$script"
say "no display found, running guiclient headless: it mirrors the first host that" \
    "answers and writes the picture into $folder"
# guiclient's output passes through; its host and picture lines are kept for the end.
host=""
picture=""
shopt -s lastpipe
set +e
"$bin/guiclient" --headless --dir "$folder" --connect-first --script "$script" \
    --out "$folder" "$@" |
  while IFS= read -r line; do
    printf '%s\n' "$line"
    case "$line" in
      "host chosen: "*) host="${line#host chosen: }" ;;
      "capture written to "*) picture="${line#capture written to }" ;;
    esac
  done
rc="${PIPESTATUS[0]}"
set -e
if [ "$rc" -ge 128 ]; then
  fail "guiclient was stopped by signal $((rc - 128))"
fi
if [ "$rc" = 2 ]; then
  fail "guiclient refused the options (it exited 2; see its message above)"
fi
if [ "$rc" != 0 ] || [ -z "$picture" ]; then
  if [ -z "$host" ]; then fail "no host answered within 30 s"; fi
  if [ "$rc" != 0 ]; then fail "the session with $host did not start"; fi
  fail "guiclient mirrored $host but wrote no picture"
fi
say "mirrored ${host:-a host}; the picture is $picture"
