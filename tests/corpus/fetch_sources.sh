#!/usr/bin/env bash
# Fetches Debian's source packages of tcllib and Tcl into WORKDIR/sources and
# prints the unpacked tree of each, one per line, in the order asked.
#
#   fetch_sources.sh WORKDIR PACKAGE...
#
# A tree unpacked by an earlier run is reused.  apt needs a deb-src entry for
# `apt-get source`; when the machine has none, one is added beside each deb
# entry of debian.sources (same URIs, suites, components and key).
set -euo pipefail

work=$1
shift
sources=$work/sources
mkdir -p "$sources"

unpacked_tree() {
  # The directory apt-get source made: PACKAGE-VERSION, without the .orig ones.
  find "$sources" -mindepth 1 -maxdepth 1 -type d -name "$1-[0-9]*" \
    ! -name '*.orig' | sort | tail -n 1
}

have_deb_src() {
  grep -qsE '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources ||
    grep -qsE '^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list
}

add_deb_src() {
  local from=/etc/apt/sources.list.d/debian.sources
  local to=/etc/apt/sources.list.d/dremlin-deb-src.sources
  [ -r "$from" ] || { echo "no $from to derive a deb-src entry from" >&2; exit 1; }
  # Every stanza whose types include deb, repeated with the type deb-src.
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       /(^|\n)Types:[^\n]*deb([ \n]|$)/ {
         sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' \
    "$from" > "$to"
  echo "added $to" >&2
}

# Runs an apt command, waiting while another apt holds its lock (up to
# about three minutes).
apt_retry() {
  local i err
  err=$(mktemp)
  for i in $(seq 1 36); do
    if "$@" 2>"$err"; then
      cat "$err" >&2
      rm -f "$err"
      return 0
    fi
    cat "$err" >&2
    grep -qi 'lock' "$err" || break
    echo "waiting for another apt to finish" >&2
    sleep 5
  done
  rm -f "$err"
  return 1
}

# The package lists are updated only when apt does not know the source
# package yet.
prepare_apt() {
  export DEBIAN_FRONTEND=noninteractive
  have_deb_src || add_deb_src
  if ! command -v dpkg-source >/dev/null; then
    apt_retry apt-get update -qq
    apt_retry apt-get install -y -qq dpkg-dev >&2
  fi
  if ! apt-cache showsrc "$1" 2>/dev/null | grep -q '^Package:'; then
    apt_retry apt-get update -qq
  fi
}

for pkg in "$@"; do
  tree=$(unpacked_tree "$pkg")
  if [ -z "$tree" ]; then
    prepare_apt "$pkg"
    (cd "$sources" && apt_retry apt-get source -qq "$pkg" >&2)
    tree=$(unpacked_tree "$pkg")
    [ -n "$tree" ] || { echo "apt-get source $pkg made no tree" >&2; exit 1; }
  fi
  echo "$tree"
done
