#!/usr/bin/env bash
# Installs the Debian packages that a command of the project needs, when
# they are missing (as root, or through sudo when it is there).
#
#   tools/install-deps.sh         building, make example and make test
#   tools/install-deps.sh fuzz    the fuzzers' clang toolchain (fuzz/*/run.sh)
#   tools/install-deps.sh all     everything CI runs (.ci/run)
#   tools/install-deps.sh tcl-packages
#                                 Tcl packages that many machines have (tcllib,
#                                 tklib, critcl, Thread), which CI installs to
#                                 show that the tests do not depend on them
set -euo pipefail

# make all, make example and make test (valgrind runs the memory check of
# the round trip; without it that one test is left out).
build=(build-essential cmake tcl8.6 tcl8.6-dev libgtest-dev valgrind)
# libFuzzer and its sanitizer runtimes, for the fuzzers' own builds.
fuzz=(clang libclang-rt-14-dev libfuzzer-14-dev)
# Installed system-wide on many Tcl users' machines; the tests must give
# the same result with them as without them.
tcl_packages=(tcllib tklib critcl tcl-thread)

wanted=()
case "${1:-build}" in
  build) wanted=("${build[@]}") ;;
  fuzz) wanted=("${fuzz[@]}") ;;
  all) wanted=("${build[@]}" "${fuzz[@]}") ;;
  tcl-packages) wanted=("${tcl_packages[@]}") ;;
  *) echo "usage: tools/install-deps.sh [build|fuzz|all|tcl-packages]" >&2; exit 2 ;;
esac

need=()
for pkg in "${wanted[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${need[*]}"
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${need[@]}" >/dev/null
