#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the programs need.
# Idempotent; does nothing (quickly) when everything is already there.
# install.sh --list prints the package names, one a line, and changes nothing.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: install.sh [--list] [--help]
Installs the Debian packages that the build, the tests and the programs need and are
missing (with sudo when not root), and makes the installation's secrets, kor.secrets at
the top of the tree (mode 0600), when there are none.
  --list  prints the package names, one a line, and changes nothing
  --help  prints this and stops
Exit codes: 0 done, 1 failed, 2 wrong usage.
EOF
}
# refuse WHAT: wrong usage, named on standard error with the usage line.
refuse() {
  echo "install: $1" >&2
  echo "usage: install.sh [--list] [--help]" >&2
  echo "install.sh --help lists the options" >&2
  exit 2
}
list_only=0
if [ $# -gt 1 ]; then refuse "unknown option $2"; fi
case "${1:-}" in
  "") ;;
  --list) list_only=1 ;;
  --help|-h) usage; exit 0 ;;
  *) refuse "unknown option $1" ;;
esac

# The installation's secrets (built-in keys, identities, key-tool handshake values), made
# once with random values; the build copies it next to the programs in build*/tools/ and
# build*/bin/ (there it also makes kor.keys from its default_key). Never
# committed; copy the file to another machine to pair the two.
top="$(cd "$(dirname "$0")/.." && pwd)"
secrets="$top/kor.secrets"
if [ "$list_only" -eq 0 ] && [ ! -f "$secrets" ]; then
  _hex() { od -An -tx1 -N "$1" /dev/urandom | tr -d ' \n'; }
  (
    umask 077
    {
      echo "# Secrets of this installation; copy this file to pair two machines. Keep it 0600."
      echo "builtin_key=$(_hex 16)"
      echo "none_identity=$(_hex 20)"
      echo "challenge_key=$(_hex 16)"
      for n in p1 p2 p3 q1 q2 q3; do echo "key_tool_$n=$(_hex 60)"; done
      echo "default_key=$(_hex 16)"
    } > "$secrets.tmp"
    mv "$secrets.tmp" "$secrets"
  )
  echo "install: made $secrets (mode 0600)"
fi
# The default identity's key (the build makes kor.keys from it): added to a file made
# before it existed, keeping the other values.
if [ "$list_only" -eq 0 ] && ! grep -q '^[[:space:]]*default_key[[:space:]]*=' "$secrets"; then
  (
    umask 077
    cp -p "$secrets" "$secrets.tmp"
    if [ -n "$(tail -c 1 "$secrets.tmp")" ]; then echo >> "$secrets.tmp"; fi
    echo "default_key=$(od -An -tx1 -N 16 /dev/urandom | tr -d ' \n')" >> "$secrets.tmp"
    mv "$secrets.tmp" "$secrets"
  )
  echo "install: added default_key to $secrets"
fi

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  libfltk1.3-dev libfreetype-dev libfontconfig-dev libpng-dev
  fonts-dejavu-core fonts-dejavu-extra fonts-ipafont-gothic fonts-ipafont-mincho unicode-data
  googletest libgtest-dev libbenchmark-dev libpixman-1-dev libssl-dev
  xvfb x11-apps xdotool
  iproute2 util-linux
  zlib1g-dev
)

if [ "$list_only" -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install: ${missing[*]}"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
