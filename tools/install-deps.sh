#!/bin/sh
# Installs what a fresh Debian 12 machine lacks to build, run and test
# vx-cli.  Runs apt-get only when something is missing and we are root;
# otherwise it names what is missing.
#   tools/install-deps.sh run      the build and the reference host
#   tools/install-deps.sh test     also the test tools
#   tools/install-deps.sh bench    also the benchmark peer
set -eu
what=${1:-test}

pkgs="cmake ninja-build g++ make python3 pkg-config libcrypt-dev libssh-dev"
case "$what" in
  test) pkgs="$pkgs libgtest-dev libgmock-dev libbenchmark-dev libcli-dev telnet clang libclang-rt-14-dev valgrind procps"
        # The SSH server's real clients.
        pkgs="$pkgs openssh-client sshpass python3-paramiko python3-netmiko" ;;
  bench) pkgs="$pkgs libbenchmark-dev libcli-dev" ;;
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
  apt-get update -qq >/dev/null
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
else
  echo "missing packages:$missing (run as root, or: sudo apt-get install$missing)" >&2
  exit 1
fi
