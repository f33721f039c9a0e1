#!/bin/sh
# Uses the packages that tools/packages.sh made, with nothing of the build
# tree: vx-cli-host --help and a batch line, and the README's C example
# built with pkg-config against the packages' files and run.
#   amd64  installed with dpkg -i (as root; without root it says that it
#          skips and why), used from /usr, then purged again (those that
#          were installed before the test stay, at the version built here)
#   arm64  unpacked into a scratch folder (dpkg-deb -x) and used from there
#          with the cross compiler, under qemu-aarch64
#   tools/test-packages.sh [FOLDER]   (default: build/package/packages)
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build/package/packages}
names="libvx-plat-user1 libvx-cli1 libvx-cli-dev vx-cli-host"

set -- "$dir"/*.deb
[ -e "$1" ] || { echo "test-packages: no packages in $dir (tools/packages.sh)" >&2; exit 1; }
case "$1" in
  *_amd64.deb) arch=amd64 ;;
  *_arm64.deb) arch=arm64 ;;
  *) echo "test-packages: $1: neither amd64 nor arm64" >&2; exit 1 ;;
esac
if [ "$arch" = amd64 ] && [ "$(id -u)" -ne 0 ]; then
  echo "test-packages: SKIPPED: installing the packages needs root (dpkg -i); run as root to test them"
  exit 0
fi

work=$(mktemp -d)
installed_before=""
cleanup() {
  if [ "$arch" = amd64 ]; then
    purge=""
    for name in $names; do
      case " $installed_before " in
        *" $name "*) ;;
        *) purge="$purge $name" ;;
      esac
    done
    # All at once, so that dpkg removes them in the order of their
    # dependencies.
    # shellcheck disable=SC2086
    [ -z "$purge" ] || dpkg --purge $purge >/dev/null || echo "test-packages: could not purge$purge" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "test-packages: $*" >&2
  exit 1
}

unset LD_LIBRARY_PATH PKG_CONFIG_PATH
if [ "$arch" = amd64 ]; then
  for name in $names; do
    if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"; then
      installed_before="$installed_before $name"
    fi
  done
  # Dependencies that are missing make dpkg -i fail: it is part of the test.
  dpkg -i "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
  # The system's own paths, run paths and pkg-config folders only.
  export PATH=/usr/sbin:/usr/bin:/sbin:/bin
  [ "$(command -v vx-cli-host)" = /usr/bin/vx-cli-host ] || fail "vx-cli-host is not /usr/bin/vx-cli-host"
  host=vx-cli-host emulator="" cc=cc
else
  for deb in "$@"; do
    dpkg-deb -x "$deb" "$work/root"
  done
  libdir=$work/root/usr/lib/aarch64-linux-gnu
  # The unpacked libraries in place of the installed ones that a system
  # would find through ldconfig.
  export PKG_CONFIG_PATH=$libdir/pkgconfig
  host=$work/root/usr/bin/vx-cli-host emulator="qemu-aarch64 -L / -E LD_LIBRARY_PATH=$libdir"
  cc=aarch64-linux-gnu-gcc
fi

# shellcheck disable=SC2086
$emulator $host --help | grep -q "^Usage: vx-cli-host" || fail "vx-cli-host --help failed"
# shellcheck disable=SC2086
out=$($emulator $host --simulator -e enable 2>/dev/null) || fail "vx-cli-host -e enable failed"
case "$out" in
  Valdrex\>enable*) ;;
  *) fail "vx-cli-host -e enable printed: $out" ;;
esac
# shellcheck disable=SC2046
sh tests/c_abi/readme_example.sh README.md "$work" "$cc" "$emulator" $(pkg-config --cflags --libs vx-cli)
if [ "$arch" = amd64 ]; then
  echo "test-packages: $# amd64 packages installed; vx-cli-host and the README's C example ran against them"
else
  echo "test-packages: $# arm64 packages unpacked; vx-cli-host and the README's C example ran against them under qemu-aarch64"
fi
