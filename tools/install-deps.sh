#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when they
# are missing (as root, or through sudo when it is there).
set -euo pipefail
need=()
for pkg in build-essential cmake tcl8.6 tcl8.6-dev libgtest-dev valgrind \
    clang libclang-rt-14-dev libfuzzer-14-dev; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${need[@]}"
