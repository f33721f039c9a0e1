#!/bin/sh
# Plain builds, as packagers and firmware build systems make them: no
# preset, warnings not errors (VX_CLI_WERROR off), GCC and Clang, in every
# build type and with Debian's default flags (dpkg-buildflags, build type
# None).  Each is built in build/matrix/COMPILER-TYPE and its whole test
# suite run; a table of the results follows (markdown).
#   MATRIX_COMPILERS  default "gcc clang"
#   MATRIX_TYPES      default "Debug Release RelWithDebInfo MinSizeRel debian"
#   JOBS              build and test jobs (default: the number of cores)
set -eu
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
compilers=${MATRIX_COMPILERS:-gcc clang}
types=${MATRIX_TYPES:-Debug Release RelWithDebInfo MinSizeRel debian}
table=build/matrix/results.md
mkdir -p build/matrix
printf '| compiler | build | warnings | build result | tests |\n| --- | --- | ---: | --- | --- |\n' >"$table"
status=0

for compiler in $compilers; do
  case "$compiler" in
    gcc) cc=gcc cxx=g++ ;;
    clang) cc=clang cxx=clang++ ;;
    *) echo "build-matrix: unknown compiler $compiler" >&2; exit 2 ;;
  esac
  for type in $types; do
    dir=build/matrix/$compiler-$type
    rm -rf "$dir"
    if [ "$type" = debian ]; then
      cppflags=$(dpkg-buildflags --get CPPFLAGS)
      set -- -DCMAKE_BUILD_TYPE=None \
        -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
        -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
        -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
        -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
    else
      set -- -DCMAKE_BUILD_TYPE="$type"
    fi
    built=failed tests="not run" warnings=-
    if cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" "$@" \
         >"$dir.configure.log" 2>&1 &&
       cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
      built=built
      if ctest --test-dir "$dir" -j "$jobs" >"$dir.test.log" 2>&1; then :; else status=1; fi
      tests=$(sed -n 's/^\([0-9]*% tests passed, [0-9]* tests failed out of [0-9]*\).*/\1/p' "$dir.test.log")
      [ -n "$tests" ] || tests="no result (see $dir.test.log)"
    else
      status=1
    fi
    [ -f "$dir.build.log" ] && warnings=$(grep -c "warning:" "$dir.build.log" || true)
    printf '| %s | %s | %s | %s | %s |\n' "$compiler" "$type" "$warnings" "$built" "$tests" | tee -a "$table"
  done
done
echo "build-matrix: the table is in $table"
exit $status
