#!/bin/sh
# The installed tree, used as a product would: the build is installed into
# a DESTDIR staging tree under a prefix that is not a system one, and then
#  - vx-cli.pc leads to the staged headers and libraries (whatever the
#    depth of the library folder: lib, or lib/x86_64-linux-gnu in a build
#    configured for /usr);
#  - the C consumer (C99, pedantic) and the README's C example build through
#    pkg-config, a CMake project through find_package(vx-cli), and all three
#    run, as does the installed vx-cli-host;
#  - with run paths (VX_CLI_INSTALL_RPATH), every installed binary has one
#    relative to $ORIGIN, and all of them run without LD_LIBRARY_PATH; without
#    (a build for a system prefix), none has one and they run with it, as
#    ldconfig would have them after a real install.
#
#   installed.sh --build DIR --source DIR --cc CC --rpath ON|OFF
#                [--toolchain FILE] [--emulator "WORDS"]
# --emulator runs the target's programs (a cross-build), --toolchain builds
# the CMake project for the target.
set -eu

build_dir= source_dir= cc= rpath= toolchain= emulator=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build_dir=$2 ;;
    --source) source_dir=$2 ;;
    --cc) cc=$2 ;;
    --rpath) rpath=$2 ;;
    --toolchain) toolchain=$2 ;;
    --emulator) emulator=$2 ;;
    *) echo "installed.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=/opt/vx-cli
root=$stage$prefix

fail() {
  echo "installed.sh: $*" >&2
  exit 1
}

# The target's program, with the emulator of a cross-build in front.
run() {
  # shellcheck disable=SC2086
  $emulator "$@"
}

DESTDIR=$stage cmake --install "$build_dir" --prefix "$prefix" >"$stage/install.log" ||
  { cat "$stage/install.log"; fail "cmake --install failed"; }

pc=$(find "$root" -name vx-cli.pc)
[ -n "$pc" ] || fail "no vx-cli.pc installed"
export PKG_CONFIG_PATH="${pc%/*}"
libdir=$(pkg-config --variable=libdir vx-cli)
includedir=$(pkg-config --variable=includedir vx-cli)
# Both name the staged folders, not a guess one level off.
[ -f "$includedir/vx-cli/cli.h" ] || fail "vx-cli.pc: includedir $includedir has no vx-cli/cli.h"
[ -e "$libdir/libvx-cli.so" ] || fail "vx-cli.pc: libdir $libdir has no libvx-cli.so"
[ "$(cd "$libdir" && pwd -P)" = "$(cd "${pc%/*}/.." && pwd -P)" ] ||
  fail "vx-cli.pc: libdir $libdir is not the folder above its own"
[ -f "$libdir/cmake/vx-cli/vx-cliConfig.cmake" ] || fail "no CMake package installed"

# The run paths of the installed binaries.
for bin in "$libdir/libvx-cli.so" "$libdir/libvx-plat-user.so" "$root/bin/vx-cli-host"; do
  [ -e "$bin" ] || continue
  runpath=$(readelf -d "$bin" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
  case "$rpath:$runpath" in
    ON:\$ORIGIN | ON:\$ORIGIN/*) ;;
    ON:*) fail "${bin#"$root"/}: run path '$runpath', not one relative to \$ORIGIN" ;;
    OFF:) ;;
    OFF:*) fail "${bin#"$root"/}: run path '$runpath' in a build for a system prefix" ;;
  esac
done
if [ "$rpath" = OFF ]; then
  export LD_LIBRARY_PATH="$libdir"
else
  unset LD_LIBRARY_PATH
fi

# Through pkg-config: the consumer, and the README's example.
flags=$(pkg-config --cflags --libs vx-cli)
# shellcheck disable=SC2086
"$cc" -std=c99 -pedantic-errors -Wall -Werror -o "$stage/consumer" \
  "$source_dir/tests/c_abi/consumer.c" $flags -Wl,-rpath,"$libdir"
run "$stage/consumer"

# shellcheck disable=SC2086
sh "$source_dir/tests/c_abi/readme_example.sh" "$source_dir/README.md" "$stage" "$cc" "$emulator" \
  $flags -Wl,-rpath,"$libdir"

# Through find_package.
set -- -DCMAKE_PREFIX_PATH="$root" -DCONSUMER_SOURCE="$source_dir/tests/c_abi/consumer.c"
if [ -n "$toolchain" ]; then
  set -- "$@" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
else
  set -- "$@" -DCMAKE_C_COMPILER="$cc"
fi
cmake -S "$source_dir/tests/c_abi/find_package" -B "$stage/fp" "$@" >"$stage/fp.log" 2>&1 &&
  cmake --build "$stage/fp" >>"$stage/fp.log" 2>&1 ||
  { cat "$stage/fp.log"; fail "the find_package consumer did not build"; }
run "$stage/fp/consumer"

# The installed host.
if [ -e "$root/bin/vx-cli-host" ]; then
  run "$root/bin/vx-cli-host" --help | grep -q "^Usage: vx-cli-host" || fail "vx-cli-host --help"
  out=$(run "$root/bin/vx-cli-host" --simulator -e enable 2>/dev/null) || fail "vx-cli-host -e enable"
  case "$out" in
    Valdrex\>enable*) ;;
    *) fail "vx-cli-host -e enable printed: $out" ;;
  esac
fi
echo "installed tree: pkg-config, find_package and the host work"
