#!/usr/bin/env bash
# Fetches Debian's TinyXML 2.6.2 source package into DEST (a build folder,
# never the repository) with all its Debian patches applied, security fixes
# included, and prints the unpacked source folder. Every build compiles it
# into the libraries: the configure step runs this script unless
# KESTRAVA_TINYXML_SOURCE_DIR is given (the Windows cross build passes the
# folder it fetched). Needs the deb-src lines and dpkg-dev that
# scripts/install-deps.sh sets up. Does nothing but check when the source is
# already there. The tree stays as Debian ships it: the configure step
# applies xml/tinyxml-limits.patch to a copy of it in each build folder.
set -euo pipefail
dest=${1:?usage: fetch-tinyxml.sh DEST}
mkdir -p "$dest"
cd "$dest"

complete() {  # $1: unpacked folder; every patch of the series applied
  local dir=$1
  [ -f "$dir/tinyxml.cpp" ] && [ -f "$dir/debian/patches/series" ] && [ -f "$dir/.pc/applied-patches" ] || return 1
  cmp -s <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$dir/debian/patches/series") "$dir/.pc/applied-patches"
}

src=$(ls -d tinyxml-*/ 2>/dev/null | head -n1 || true)
src=${src%/}
if [ -z "$src" ] || ! complete "$src"; then
  command -v dpkg-source >/dev/null || { echo "fetch-tinyxml: dpkg-source missing (dpkg-dev; run scripts/install-deps.sh)" >&2; exit 1; }
  rm -rf tinyxml-* tinyxml_*
  # apt-get source unpacks with dpkg-source, which applies debian/patches.
  apt-get source -q tinyxml >&2 || {
    echo "fetch-tinyxml: 'apt-get source tinyxml' failed: are deb-src lines set up? Run scripts/install-deps.sh (scripts/deps/xml.setup adds them)" >&2
    exit 1
  }
  src=$(ls -d tinyxml-*/ | head -n1)
  src=${src%/}
  complete "$src" || { echo "fetch-tinyxml: $dest/$src lacks applied Debian patches" >&2; exit 1; }
fi
echo "$dest/$src"
