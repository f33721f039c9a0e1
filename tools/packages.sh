#!/bin/sh
# Builds the Debian packages the way a packager does: each preset named
# (default: package aarch64) is configured with Debian's default build
# flags for its architecture (dpkg-buildflags: hardening, -O2 -g), built,
# and packaged with cpack (cmake/packaging.cmake) into build/PRESET/packages/.
# Prints every package file with its size.
#   package   amd64, in build/package
#   aarch64   arm64, cross-built, in build/aarch64
# The presets build the tests too; `ctest --preset PRESET` runs them.
# With --no-tests only what the packages hold is built (the tests are
# configured out of the build folder until the next build with them).
#   tools/packages.sh [--no-tests] [PRESET]...
#   JOBS   build jobs (default: the number of cores)
set -eu
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
tests=ON
if [ "${1:-}" = --no-tests ]; then
  tests=OFF
  shift
fi
[ $# -gt 0 ] || set -- package aarch64

for preset in "$@"; do
  case "$preset" in
    package) arch=amd64 ;;
    aarch64) arch=arm64 ;;
    *) echo "packages.sh: unknown preset $preset (package or aarch64)" >&2; exit 2 ;;
  esac
  # CMake takes no CPPFLAGS: they go with the compiler flags, as Debian's
  # own CMake helper does.
  flags() { DEB_HOST_ARCH=$arch DEB_BUILD_MAINT_OPTIONS=${DEB_BUILD_MAINT_OPTIONS:-} dpkg-buildflags --get "$1"; }
  cppflags=$(flags CPPFLAGS)
  cmake --preset "$preset" -DVX_CLI_BUILD_TESTS=$tests \
    -DCMAKE_C_FLAGS="$(flags CFLAGS) $cppflags" \
    -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $cppflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
    -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  rm -rf "build/$preset/packages"
  (cd "build/$preset" && cpack >cpack.log 2>&1) || { cat "build/$preset/cpack.log"; exit 1; }
  for deb in "build/$preset/packages"/*.deb; do
    printf '%s  %s bytes\n' "$deb" "$(stat -c %s "$deb")"
  done
done
