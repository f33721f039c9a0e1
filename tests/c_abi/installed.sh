#!/bin/sh
# Installs the build tree into a scratch prefix and builds the C consumer
# against it through pkg-config (package vx-cli, or the one given fourth),
# then runs it.
set -eu
build_dir=$1
source=$2
cc=$3
package=${4:-vx-cli}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
libdir=$(ls -d "$prefix"/lib*/pkgconfig | head -n 1)
export PKG_CONFIG_PATH="$libdir"
flags=$(pkg-config --cflags --libs "$package")
# The cmake package must be findable too.
test -f "$(dirname "$libdir")/cmake/$package/${package}Config.cmake"
"$cc" -std=c99 -pedantic-errors -Wall -Werror -D_POSIX_C_SOURCE=200809L -o "$prefix/consumer" \
    "$source" $flags
LD_LIBRARY_PATH="$(dirname "$libdir")" "$prefix/consumer"
