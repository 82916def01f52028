# shellcheck shell=bash disable=SC2034,SC2154
# What run.sh and run-client.sh share; sourced, not run. The caller sets top, run_name
# ("run", "run-client": the messages' prefix and the script's name) and a usage function,
# and defines folder before run_options. The functions set the globals the scripts read:
# folder, lan, prepare_only, run_args, bin, files, address, prefix.

say() { echo "$run_name: $*" >&2; }
fail() { say "$*"; exit 1; }

# The options both scripts take; what follows -- is left in run_args.
run_options() {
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
      *) say "unknown option $1"; echo "$run_name.sh --help lists the options" >&2; exit 2 ;;
    esac
  done
  run_args=("$@")
}

# run_check_ports NAMES VALUE...: each VALUE empty or a port, else wrong usage naming the
# variables NAMES they come from.
run_check_ports() {
  local names="$1" value
  shift
  for value in "$@"; do
    if [ -n "$value" ] && ! [[ "$value" =~ ^[1-9][0-9]{0,4}$ && "$value" -le 65535 ]]; then
      say "$value is no port ($names)"; exit 2
    fi
  done
}

# run_find_bin PROGRAM FOLDER: installs and builds unless told not to; bin is FOLDER, which
# must hold PROGRAM.
run_find_bin() {
  if [ "${GUI_RUN_NO_BUILD:-0}" != 1 ]; then
    # Their lines are messages too: standard output carries only what was asked for
    # (--prepare-only's path).
    bash "$top/scripts/install.sh" >&2
    bash "$top/scripts/build.sh" release >&2
  fi
  bin="${2%/}"
  [ -x "$bin/$1" ] || fail "no $1 in $bin: build first (bash scripts/build.sh release)"
}

# The example files a folder is made of, all next to the program.
run_check_files() {
  files=(kor.conf objects.local name.ini network.ini class.ini WPXRC.DLL config.ini)
  local f
  for f in "${files[@]}" kor.secrets kor.keys; do
    [ -f "$bin/$f" ] || fail "$bin/$f is missing: run scripts/install.sh and build again"
  done
}

# The address to listen on: loopback unless --lan asks for the LAN one.
# With --lan kor.conf's listener carries the network's prefix too: without one the
# broadcast address would follow the address's class (10.1.2.3 would broadcast to
# 10.255.255.255, which a /24 network does not have).
run_address() {
  address=127.0.0.1
  prefix=""
  if [ "$lan" = 1 ]; then
    command -v ip >/dev/null || fail "--lan needs the ip command (iproute2)"
    local cidr
    cidr="$(ip -4 -o addr show scope global |
            awk '{ if ($4 !~ /^127\./) { print $4; exit } }')"
    address="${cidr%%/*}"
    [ -n "$address" ] || fail "--lan: this machine has no IPv4 address outside 127.0.0.0/8"
    if [[ "$cidr" == */* ]]; then prefix="/${cidr#*/}"; fi
  fi
}

# run_remake_folder MARKER: the folder, remade on every run. A folder the script did not
# make (it holds no MARKER) and that holds something is left alone: --folder may have
# named the wrong one. folder becomes its full path.
run_remake_folder() {
  local marker="$1"
  if [ -d "$folder" ] && [ -n "$(ls -A "$folder")" ] && [ ! -f "$folder/$marker" ]; then
    fail "$folder holds files this script did not make; name an empty or new folder"
  fi
  if [ -e "$folder" ] && [ ! -d "$folder" ]; then fail "$folder is not a folder"; fi
  if [ -d "$folder" ]; then rm -rf -- "$folder"; fi
  mkdir -p -- "$folder"
  folder="$(cd "$folder" && pwd -P)"
  touch "$folder/$marker"
}

# The example files into the folder; the secrets readable by their owner only.
run_copy_files() {
  local f
  for f in "${files[@]}"; do cp -- "$bin/$f" "$folder/$f"; done
  install -m 600 "$bin/kor.secrets" "$folder/kor.secrets"
  install -m 600 "$bin/kor.keys" "$folder/kor.keys"
  chmod u+w "$folder"/*
}

# run_set_listener PARAM: kor.conf's NetworkParam.
run_set_listener() {
  sed -i "s|^\([[:space:]]*NetworkParam[[:space:]]*=\).*|NetworkParam=$1|" "$folder/kor.conf"
}

# run_set_record OLD NEW LISTEN: network.ini's record OLD becomes NEW, listening on LISTEN.
run_set_record() {
  sed -i "s|^\([[:space:]]*\)$1[[:space:]]*=[[:space:]]*\([^,]*\),[^,]*|\1$2=\2,$3|" \
      "$folder/network.ini"
}

# run_check_records PARAM NAME LISTEN RECORD: kor.conf takes the broadcast port a suite
# asks for (GUI_RUN_BROADCAST_PORT); kor.conf and network.ini hold what was written.
run_check_records() {
  if [ -n "${broadcast_port:-}" ]; then
    sed -i "/^[[:space:]]*BroadcastPort[[:space:]]*=/d" "$folder/kor.conf"
    echo "BroadcastPort=$broadcast_port" >> "$folder/kor.conf"
  fi
  grep -qxF "NetworkParam=$1" "$folder/kor.conf" || fail "$folder/kor.conf has no NetworkParam"
  grep -q "^$2=[^,]*,$3" "$folder/network.ini" ||
    fail "$folder/network.ini has no $4 record"
}

# With --prepare-only: the folder's path on standard output, and done.
run_prepared() {
  if [ "$prepare_only" = 1 ]; then
    echo "$folder"
    exit 0
  fi
}
