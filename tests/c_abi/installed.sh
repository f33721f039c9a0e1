#!/bin/sh
# Installs the build tree into a scratch prefix and builds the C consumer
# against it through pkg-config, then runs it.
set -eu
build_dir=$1
source=$2
cc=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
libdir=$(ls -d "$prefix"/lib*/pkgconfig | head -n 1)
export PKG_CONFIG_PATH="$libdir"
flags=$(pkg-config --cflags --libs vx-cli)
# The cmake package must be findable too.
test -f "$(dirname "$libdir")/cmake/vx-cli/vx-cliConfig.cmake"
"$cc" -std=c99 -pedantic-errors -Wall -Werror -o "$prefix/consumer" "$source" $flags
LD_LIBRARY_PATH="$(dirname "$libdir")" "$prefix/consumer"
