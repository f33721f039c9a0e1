#!/bin/sh
# Uses the packages that tools/packages.sh made, with nothing of the build
# tree.  First the package files themselves: the whole set is there (the
# SSH packages among them), lintian finds no error in any, each has its
# changelog and copyright file.  Then, installed: vx-cli-host --help,
# --version (the packages' version, as vx-cli.pc's), a batch line, its
# manual page (every option of --help in it) and libvx-cli(3), and the
# README's C example and the SSH component's C consumer built with
# pkg-config against the packages' files and run.
#   amd64  installed with dpkg -i (as root; without root it says that it
#          skips and why), used from /usr, then purged again (those that
#          were installed before the test stay, at the version built here)
#   arm64  unpacked into a scratch folder (dpkg-deb -x) and used from there
#          with the cross compiler, under qemu-aarch64
#   tools/test-packages.sh [FOLDER]   (default: build/package/packages)
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build/package/packages}
names="libvx-plat-user1 libvx-cli1 libvx-cli-dev vx-cli-host libvx-cli-ssh1 libvx-cli-ssh-dev"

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

# The package files: every package of the set, each with its documents,
# and no error from lintian (its warnings are shown).
version=""
for name in $names; do
  deb=$(ls "$dir/${name}_"*"_$arch.deb" 2>/dev/null | head -n 1)
  [ -n "$deb" ] || fail "no package $name in $dir"
  v=$(dpkg-deb -f "$deb" Version)
  [ -z "$version" ] || [ "$v" = "$version" ] || fail "$deb: version $v, not $version"
  version=$v
  contents=$(dpkg-deb -c "$deb")
  for doc in copyright changelog.Debian.gz; do
    echo "$contents" | grep -q " \./usr/share/doc/$name/$doc\$" || fail "$deb has no /usr/share/doc/$name/$doc"
  done
done
# No link dangles: the target of every symbolic link is in the link's own
# package or in one of the set that it depends on.
for name in $names; do
  deb=$(ls "$dir/${name}_"*"_$arch.deb")
  holders="$deb"
  for dep in $(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//'); do
    for other in "$dir/${dep}_"*"_$arch.deb"; do
      [ ! -e "$other" ] || holders="$holders $other"
    done
  done
  dpkg-deb -c "$deb" | awk '$1 ~ /^l/ { print $6, $8 }' | while read -r link target; do
    case "$target" in
      /*) want=".$target" ;;
      *) want="$(dirname "$link")/$target" ;;
    esac
    found=""
    # shellcheck disable=SC2086
    for holder in $holders; do
      if dpkg-deb -c "$holder" | awk -v want="$want" '$6 == want { ok = 1 } END { exit !ok }'; then
        found=$holder
        break
      fi
    done
    [ -n "$found" ] || fail "$deb: $link -> $target, which neither it nor a package it depends on holds"
  done
done
# The upstream part of the packages' version: what the programs tell.
upstream=${version%-*}
command -v lintian >/dev/null || fail "lintian is missing (tools/install-deps.sh package)"
lintian --fail-on error "$@" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian found errors in the packages"; }
grep -v "^running with root privileges" "$work/lintian.log" | sed 's/^/test-packages: lintian: /'

unset LD_LIBRARY_PATH PKG_CONFIG_PATH PKG_CONFIG_LIBDIR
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
  # would find through ldconfig, and the target's own pkg-config files
  # (libssh.pc, which vx-cli-ssh.pc requires).
  export PKG_CONFIG_PATH=$libdir/pkgconfig
  export PKG_CONFIG_LIBDIR=/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig
  host=$work/root/usr/bin/vx-cli-host emulator="qemu-aarch64 -L / -E LD_LIBRARY_PATH=$libdir"
  cc=aarch64-linux-gnu-gcc
fi

# shellcheck disable=SC2086
$emulator $host --help >"$work/help.txt" || fail "vx-cli-host --help failed"
grep -q "^Usage: vx-cli-host" "$work/help.txt" || fail "vx-cli-host --help printed no usage"
# shellcheck disable=SC2086
out=$($emulator $host --version) || fail "vx-cli-host --version failed"
[ "$out" = "vx-cli-host $upstream" ] || fail "vx-cli-host --version printed '$out', not the packages' $upstream"
[ "$(pkg-config --modversion vx-cli)" = "$upstream" ] || fail "vx-cli.pc is not at version $upstream"
# The manual pages: vx-cli-host(1) names every option of --help (without
# hyphenation or justification, so that every name stays whole).
if [ "$arch" = amd64 ]; then
  man_host="vx-cli-host" man_lib="3 libvx-cli"
else
  man_host="-l $work/root/usr/share/man/man1/vx-cli-host.1.gz"
  man_lib="-l $work/root/usr/share/man/man3/libvx-cli.3.gz"
fi
# shellcheck disable=SC2086
MANWIDTH=80 man --nh --nj -P cat $man_host >"$work/man.txt" 2>/dev/null || fail "man vx-cli-host failed"
for option in $(grep -o -- '--[a-z][a-z-]*' "$work/help.txt" | sort -u); do
  grep -q -- "$option" "$work/man.txt" || fail "the manual page of vx-cli-host lacks $option"
done
# shellcheck disable=SC2086
MANWIDTH=80 man --nh --nj -P cat $man_lib 2>/dev/null | grep -q "cli_version" || fail "man 3 libvx-cli failed"
# shellcheck disable=SC2086
out=$($emulator $host --simulator -e enable 2>/dev/null) || fail "vx-cli-host -e enable failed"
case "$out" in
  Valdrex\>enable*) ;;
  *) fail "vx-cli-host -e enable printed: $out" ;;
esac
# shellcheck disable=SC2046
sh tests/c_abi/readme_example.sh README.md "$work" "$cc" "$emulator" $(pkg-config --cflags --libs vx-cli)
# The SSH development files: their link name leads to the library, their
# pkg-config file finds everything it requires.
# shellcheck disable=SC2046
"$cc" -std=c99 -D_POSIX_C_SOURCE=200809L -Wall -Werror -o "$work/ssh_consumer" tests/c_abi/ssh_consumer.c \
  $(pkg-config --cflags --libs vx-cli-ssh) || fail "the SSH consumer did not build against the packages"
# shellcheck disable=SC2086
$emulator "$work/ssh_consumer" >"$work/ssh_consumer.out" 2>&1 ||
  { cat "$work/ssh_consumer.out"; fail "the SSH consumer failed against the packages"; }
if [ "$arch" = amd64 ]; then
  echo "test-packages: $# amd64 packages ($version) installed, lintian clean; vx-cli-host, its manual, the README's C example and the SSH consumer ran against them"
else
  echo "test-packages: $# arm64 packages ($version) unpacked, lintian clean; vx-cli-host, its manual, the README's C example and the SSH consumer ran against them under qemu-aarch64"
fi
