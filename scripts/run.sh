#!/usr/bin/env bash
# Installs what is needed, builds (release) and runs guihost: in a window when there is
# a display, otherwise headless until interrupted, writing the panel as it shows 10 s after
# the start to guihost.bmp next to the program (unless guihost's own options ask for a
# picture or end the run sooner). It says which it chose; guihost says where it wrote.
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
panel as it shows 10 s after the start (screen 0's lamps, digits and bar graphs come in
during its first 6 s) to guihost.bmp in its folder and serves until Ctrl-C or SIGTERM.
guihost's options after -- win: with --bmp or --bmp-at it writes only the pictures they
ask for, with --run-for MS it ends after MS ms, and then writes guihost.bmp only when MS
is 10000 or more.
Environment: GUI_RUN_NO_BUILD=1 skips installing and building; GUI_HOST_BIN is the
folder of guihost and its example files (default: build/bin).
Messages go to standard error. Exit codes: 0 done, 1 failed, 2 wrong usage.
EOF
}

run_name=run
# shellcheck source=scripts/run-common.sh
. "$top/scripts/run-common.sh"

folder=""
run_options "$@"
set -- "${run_args[@]}"

# Test suites only: a listener port and a broadcast port of their own, so that runs on
# one machine do not meet (the example's are 5150 and 65255). Both need a folder.
host_port="${GUI_RUN_HOST_PORT:-5150}"
broadcast_port="${GUI_RUN_BROADCAST_PORT:-}"
run_check_ports "GUI_RUN_HOST_PORT, GUI_RUN_BROADCAST_PORT" "$host_port" "$broadcast_port"
if [ -z "$folder" ] &&
   { [ "$lan" = 1 ] || [ "$prepare_only" = 1 ] || [ "$host_port" != 5150 ] ||
     [ -n "$broadcast_port" ]; }; then
  folder="$top/build/run-host"
fi

run_find_bin guihost "${GUI_HOST_BIN:-$top/build/bin}"

# run_headless FOLDER GUIHOST-OPTIONS...: guihost without a window, writing the panel at
# 10 s into FOLDER/guihost.bmp unless the user's options say otherwise: a picture they
# asked for replaces it, and a run that ends before then would fail to write it.
run_headless() {
  local into="$1" asked=0 run_for="" i dir=()
  shift
  # guihost reads its files from a folder of its own when it is not its program's.
  if [ "$into" != "$bin" ]; then dir=(--dir "$into"); fi
  local options=("$@")
  for ((i = 0; i < ${#options[@]}; i++)); do
    case "${options[i]}" in
      --bmp|--bmp-at) asked=1 ;;
      --run-for) run_for="${options[i + 1]:-}" ;;
    esac
  done
  if ! [[ "$run_for" =~ ^[0-9]{1,9}$ ]]; then run_for=""; fi
  local how="headless" until=" and serves until Ctrl-C" picture=()
  if [ -n "$run_for" ]; then how="headless for $run_for ms"; until=""; fi
  local what="it writes the panel as it shows 10 s after the start to $into/guihost.bmp"
  if [ "$asked" = 1 ]; then
    what="it writes the picture you asked for"
  elif [ -n "$run_for" ] && [ "$run_for" -lt 10000 ]; then
    what="it stops before 10 s, so it writes no picture"
  else
    picture=(--bmp-at 10000 "$into/guihost.bmp")
  fi
  say "no display found, running guihost $how: $what$until"
  exec "$bin/guihost" --headless "${dir[@]}" "${picture[@]}" "$@"
}

if [ -z "$folder" ]; then
  if [ -z "${DISPLAY:-}" ]; then run_headless "$bin" "$@"; fi
  say "display $DISPLAY found, starting guihost in a window"
  exec "$bin/guihost" "$@"
fi

run_check_files

# The address guihost listens on: loopback unless --lan asks for the LAN one (the same
# rule as run-client.sh's).
run_address
run_remake_folder .made-by-run
run_copy_files

# Only guihost's listener changes (and the broadcast port a suite asks for); comments,
# the clients' records and every other setting stay as the example files have them.
listen="$address:$host_port"
param="$address$prefix:$host_port"
run_set_listener "$param"
run_set_record guihost guihost "$listen"
run_check_records "$param" guihost "$listen" guihost

say "made $folder: guihost listening on $param"
run_prepared

if [ -n "${DISPLAY:-}" ]; then
  say "display $DISPLAY found, starting guihost in a window"
  exec "$bin/guihost" --dir "$folder" "$@"
fi
run_headless "$folder" "$@"
