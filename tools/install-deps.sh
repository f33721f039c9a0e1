#!/bin/sh
# Installs what a fresh Debian 12 machine lacks to build, run and test
# vx-cli.  Runs apt-get only when something is missing and we are root;
# otherwise it names what is missing.
#   tools/install-deps.sh run      the build and the reference host
#   tools/install-deps.sh test     also the test tools
#   tools/install-deps.sh bench    also the benchmark peer
#   tools/install-deps.sh package  the test tools and what the Debian
#                                  packages are made with
#   tools/install-deps.sh cross    that, and the AArch64 cross-build with its
#                                  tests under qemu-aarch64 (adds the arm64
#                                  architecture to dpkg)
set -eu
what=${1:-test}

pkgs="cmake ninja-build g++ make python3 pkg-config libcrypt-dev libssh-dev"
test_pkgs="libgtest-dev libgmock-dev libbenchmark-dev libcli-dev telnet clang libclang-rt-14-dev valgrind procps"
# The SSH server's real clients.
test_pkgs="$test_pkgs openssh-client sshpass python3-paramiko python3-netmiko"
# The audit trail's real receiver.
test_pkgs="$test_pkgs rsyslog"
# Automation clients of contrib/ (network_cli with the netcommon collection).
test_pkgs="$test_pkgs ansible"
# dpkg-shlibdeps (dpkg-dev), file and readelf (binutils) for cpack;
# help2man for the host's manual page; lintian and man (man-db) for the
# packages' test.
package_pkgs="$test_pkgs dpkg-dev file binutils help2man lintian man-db"
# The cross compilers and the arm64 libraries, and for running the target's
# programs qemu with the multiarch runtime of arm64 as its root ("-L /",
# see cmake/toolchains/aarch64-linux-gnu.cmake).
cross_pkgs="$package_pkgs crossbuild-essential-arm64 qemu-user libcrypt-dev:arm64 libssh-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64 libstdc++6:arm64 libgcc-s1:arm64"
case "$what" in
  test) pkgs="$pkgs $test_pkgs" ;;
  bench) pkgs="$pkgs libbenchmark-dev libcli-dev" ;;
  package) pkgs="$pkgs $package_pkgs" ;;
  cross) pkgs="$pkgs $cross_pkgs" ;;
esac

missing=""
for p in $pkgs; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  case "$missing" in
    *:arm64*)
      if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        dpkg --add-architecture arm64
      fi
      ;;
  esac
  apt-get update -qq >/dev/null
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
else
  echo "missing packages:$missing (run as root, or: sudo apt-get install$missing)" >&2
  exit 1
fi
