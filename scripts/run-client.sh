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
mirror's picture into the folder and quits; its log is kept there as guiclient.log.
Ctrl-C ends it sooner, as in a window: guiclient ends as asked (exit status 0), with its
last log lines, and the script says so.
Environment: GUI_RUN_NO_BUILD=1 skips installing and building; GUI_CLIENT_BIN is the
folder of guiclient and its example files (default: build/bin/client).
Test suites only: GUI_RUN_PORT_BASE (the first port tried, default 5101),
GUI_RUN_HOST_ADDRESS (ADDRESS:PORT of guihost's record, default as in network.ini) and
GUI_RUN_BROADCAST_PORT (kor.conf's BroadcastPort, default 65255, as run.sh takes it).
Messages go to standard error. Exit codes: 0 done, 1 failed, 2 wrong usage.
EOF
}

run_name=run-client
# shellcheck source=scripts/run-common.sh
. "$top/scripts/run-common.sh"

folder="$top/build/run-client"
run_options "$@"
set -- "${run_args[@]}"

# Test suites only: ports of their own, so that runs on one machine do not meet.
port_base="${GUI_RUN_PORT_BASE:-5101}"
host_address="${GUI_RUN_HOST_ADDRESS:-}"
broadcast_port="${GUI_RUN_BROADCAST_PORT:-}"
run_check_ports "GUI_RUN_PORT_BASE, GUI_RUN_HOST_ADDRESS, GUI_RUN_BROADCAST_PORT" \
    "$port_base" "$broadcast_port" "${host_address##*:}"
if [ -n "$host_address" ] && ! [[ "$host_address" =~ ^[0-9.]+:[0-9]+$ ]]; then
  say "GUI_RUN_HOST_ADDRESS $host_address is no ADDRESS:PORT"; exit 2
fi

run_find_bin guiclient "${GUI_CLIENT_BIN:-$top/build/bin/client}"
run_check_files

# The address the client listens on: loopback unless --lan asks for the LAN one.
run_address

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

run_remake_folder .made-by-run-client

# One name per machine and folder: two clients on one machine, or one on each of two
# machines, never answer to the same name.
short="$(uname -n)"
short="${short%%.*}"
short="$(printf '%s' "$short" | tr -c 'A-Za-z0-9_-' '-' | cut -c1-45)"
hash="$(printf '%s' "$folder" | sha256sum | cut -c1-8)"
name="guiclient-${short:-host}-$hash"

run_copy_files

# Only the client's records change; comments, guihost's records and every other
# setting stay as the example files have them.
listen="$address:$port"
param="$address$prefix:$port"
run_set_listener "$param"
sed -i "s|^\([[:space:]]*\)guiclient[[:space:]]*$|\1$name|" "$folder/objects.local"
sed -i "s|^\([[:space:]]*\)guiclient\([[:space:]]*=\)|\1$name\2|" "$folder/class.ini"
run_set_record guiclient "$name" "$listen"
if [ -n "$host_address" ]; then
  sed -i "s|^\([[:space:]]*guihost[[:space:]]*=[^,]*,\)[^,]*|\1$host_address|" "$folder/network.ini"
fi
run_check_records "$param" "$name" "$listen" guiclient

say "made $folder: client $name listening on $param"
run_prepared

if [ -n "${DISPLAY:-}" ]; then
  say "display $DISPLAY found, starting guiclient in a window"
  exec "$bin/guiclient" --dir "$folder" "$@"
fi

script="$folder/run-client.script"
printf '%s\n' "await running 30000" "settle 5000" "capture mirror" "quit" > "$script"
say "no display found, running guiclient headless: it mirrors the first host that" \
    "answers and writes the picture into $folder"
# guiclient's output passes through; its host and picture lines are kept for the end,
# and its log (standard error) is kept in the folder for the last line of a failure.
log="$folder/guiclient.log"
host=""
picture=""
shopt -s lastpipe
set +e
# A Ctrl-C reaches the whole pipeline, as it reaches guiclient alone in a window: guiclient
# ends on it as it does there, while the log copy and this script go on, so that its last
# lines reach the terminal and the log and this script can say how it ended.
trap '' INT
# guiclient's standard output goes on (fd 3) to the loop; its standard error through tee,
# which has written the whole log when the inner pipeline ends.
{
  (
    trap - INT
    exec "$bin/guiclient" --headless --dir "$folder" --connect-first --script "$script" \
        --out "$folder" "$@" 2>&1 1>&3 3>&-
  ) | tee "$log" >&2 3>&-
  exit "${PIPESTATUS[0]}"
} 3>&1 |
  while IFS= read -r line; do
    printf '%s\n' "$line"
    case "$line" in
      "host chosen: "*) host="${line#host chosen: }" ;;
      "capture written to "*) picture="${line#capture written to }" ;;
    esac
  done
rc="${PIPESTATUS[0]}"
trap - INT
set -e
# guiclient says the causes a user can act on as "(CODE): why"; the errors after the first
# of them (a script step that timed out) only follow from it. Without one its last error
# line says most, and without that its last line.
cause="$( (grep -F '<ERROR>' "$log" | grep -E '\(-[0-9]+\): ' || true) | head -n 1)"
last="$( (grep -F '<ERROR>' "$log" || true) | tail -n 1)"
if [ -z "$last" ]; then last="$( (grep -v '^[[:space:]]*$' "$log" || true) | tail -n 1)"; fi
why=""
if [ -n "$cause" ]; then
  why=": its log says why: $cause"
elif [ -n "$last" ]; then
  why=": its last log line: $last"
fi
# Stopped by Ctrl-C (or SIGTERM) and ended as asked: said as such, with guiclient's status.
stopped="$(sed -n 's/.*signal \([0-9]*\) ([^)]*): quit requested.*/\1/p' "$log" | head -n 1)"
if [ -n "$stopped" ] && [ "$rc" -lt 128 ] && [ -z "$picture" ]; then
  if [ -n "$host" ]; then
    say "guiclient ended as signal $stopped asked, before it wrote the picture of $host"
  else
    say "guiclient ended as signal $stopped asked, before a host answered"
  fi
  exit "$rc"
fi
if [ "$rc" -ge 128 ]; then
  fail "guiclient was stopped by signal $((rc - 128))$why"
fi
if [ "$rc" = 2 ]; then
  fail "guiclient refused the options (exit status 2)$why"
fi
if [ "$rc" != 0 ] || [ -z "$picture" ]; then
  if [ -z "$host" ]; then
    case "$last" in
      *"was not listed within"*) fail "no host answered within 30 s (is guihost running?)" ;;
      # Listed in the name files, chosen again and again, never answering.
      *"the session with "*" did not start within"*)
        host="${last##*the session with }"
        host="${host%% did not start within*}" ;;
    esac
  fi
  if [ -z "$host" ]; then
    fail "guiclient failed before a host answered (exit status $rc)$why"
  fi
  if [ "$rc" != 0 ]; then fail "the session with $host did not start (exit status $rc)$why"; fi
  fail "guiclient mirrored $host but wrote no picture$why"
fi
say "mirrored ${host:-a host}; the picture is $picture"
