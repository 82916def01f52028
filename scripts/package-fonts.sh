#!/usr/bin/env bash
# package-fonts.sh DIR: writes DIR/fonts.conf, a fontconfig configuration that sees only
# the font files of the packages scripts/install.sh lists, and prints its path. With
# FONTCONFIG_FILE pointing at it, a test that needs a font from a package the install
# script does not list fails here as it would on a fresh machine. Files of other packages
# may share a folder with them (the DejaVu packages do), so each file is linked on its own.
# The system's rules (which face sans-serif means, and so on) apply as on that machine.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  cat <<'EOF'
usage: package-fonts.sh DIR | --help
Writes DIR/fonts.conf, a fontconfig configuration that sees only the font files of the
packages that scripts/install.sh lists (linked into DIR/fonts/), and prints its path.
Point FONTCONFIG_FILE at it to run a program as on a fresh machine (scripts/test.sh
does for the tests).
  --help  prints this and stops
Exit codes: 0 written, 1 failed, 2 wrong usage.
EOF
}
# refuse WHAT: wrong usage, named on standard error with the usage line.
refuse() {
  echo "package-fonts: $1" >&2
  echo "usage: package-fonts.sh DIR | --help" >&2
  echo "package-fonts.sh --help lists the options" >&2
  exit 2
}
case "${1:-}" in
  --help|-h) usage; exit 0 ;;
  "") refuse "no folder named" ;;
  -*) refuse "unknown option $1" ;;
esac
if [ $# -gt 1 ]; then refuse "unknown option $2"; fi
dir="$1"
mkdir -p "$dir/fonts" "$dir/cache"
dir="$(cd "$dir" && pwd)"
for p in $(bash "$top/scripts/install.sh" --list); do
  # A package that is not installed has no files here either.
  files="$(dpkg -L "$p" 2>/dev/null | grep '^/usr/share/fonts/' || true)"
  while IFS= read -r f; do
    if [ -n "$f" ] && [ -f "$f" ] && [ ! -L "$f" ]; then
      link="$dir/fonts/$p${f#/usr/share/fonts}"
      mkdir -p "$(dirname "$link")"
      ln -sf "$f" "$link"
    fi
  done <<< "$files"
done
cat > "$dir/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>$dir/fonts</dir>
  <cachedir>$dir/cache</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
CONF
echo "$dir/fonts.conf"
