#!/bin/sh
# The leak check: whole session lifecycles (tests/leak/session_lifecycles.cpp,
# on the product configuration and with logins) under valgrind, in the dev
# build.  Fails when anything but the registry is still allocated at exit
# (tools/valgrind/registry.supp names the registry's allocation functions).
# The valgrind options are those of the leak.* tests in tests/CMakeLists.txt.
#   JOBS   build jobs (default: the number of cores)
set -eu
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

tools/install-deps.sh test
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs" --target leak_sessions >/dev/null
# No test means no valgrind: that is a failure, not a pass.
ctest --preset dev -L leak --no-tests=error
