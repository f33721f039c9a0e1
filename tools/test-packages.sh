#!/bin/sh
# Installs the amd64 packages that tools/packages.sh made (dpkg -i, as root),
# then, against the installed system files only: vx-cli-host --help and a
# batch line, and the README's C example built with pkg-config and run.
# Afterwards the packages are purged again (those that were installed
# before the test stay, at the version built here).  Without root it says
# that it skips and why.
#   tools/test-packages.sh [FOLDER]   (default: build/package/packages)
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build/package/packages}
names="libvx-plat-user1 libvx-cli1 libvx-cli-dev vx-cli-host"

if [ "$(id -u)" -ne 0 ]; then
  echo "test-packages: SKIPPED: installing the packages needs root (dpkg -i); run as root to test them"
  exit 0
fi
set -- "$dir"/*_amd64.deb
[ -e "$1" ] || { echo "test-packages: no amd64 packages in $dir (tools/packages.sh package)" >&2; exit 1; }

installed_before=""
for name in $names; do
  if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"; then
    installed_before="$installed_before $name"
  fi
done
work=$(mktemp -d)
cleanup() {
  purge=""
  for name in $names; do
    case " $installed_before " in
      *" $name "*) ;;
      *) purge="$purge $name" ;;
    esac
  done
  # All at once, so that dpkg removes them in the order of their dependencies.
  # shellcheck disable=SC2086
  [ -z "$purge" ] || dpkg --purge $purge >/dev/null || echo "test-packages: could not purge$purge" >&2
  rm -rf "$work"
}
trap cleanup EXIT

# Dependencies that are missing make dpkg -i fail: it is part of the test.
dpkg -i "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }

# Nothing of the build tree: the system's own paths, run paths and
# pkg-config folders only.
unset LD_LIBRARY_PATH PKG_CONFIG_PATH
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
[ "$(command -v vx-cli-host)" = /usr/bin/vx-cli-host ] || { echo "test-packages: vx-cli-host is not /usr/bin/vx-cli-host" >&2; exit 1; }
vx-cli-host --help | grep -q "^Usage: vx-cli-host" || { echo "test-packages: vx-cli-host --help failed" >&2; exit 1; }
out=$(vx-cli-host --simulator -e enable 2>/dev/null)
case "$out" in
  Valdrex\>enable*) ;;
  *) echo "test-packages: vx-cli-host -e enable printed: $out" >&2; exit 1 ;;
esac
# shellcheck disable=SC2046
sh tests/c_abi/readme_example.sh README.md "$work" cc "" $(pkg-config --cflags --libs vx-cli)
echo "test-packages: $(ls "$dir"/*_amd64.deb | wc -l) amd64 packages installed; vx-cli-host and the README's C example ran against them"
