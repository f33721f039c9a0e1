# The two commands of a fresh machine (both install what is missing when run
# as root):
#   make run    build and start the reference host on the console
#   make test   build and run every test, as CI does: the debug build's
#               tests (with the valgrind leak checks and the load test), the
#               whole suite again under AddressSanitizer and
#               UndefinedBehaviorSanitizer, the threaded tests under
#               ThreadSanitizer, the whole suite of the AArch64 cross-build
#               under qemu-aarch64, the whole suite of the optimised amd64
#               build that the packages come from and the installed
#               packages, and the fuzz targets for a bounded time
# and:
#   make check     the debug build's tests only (the quick loop)
#   make bench     build and run the benchmarks
#   make fuzz      the fuzz targets (FUZZ_SECONDS per target, FUZZ_WORKERS each)
#   make packages  the Debian packages for amd64 and arm64, and their test
#                  (tools/test-packages.sh; the amd64 set installed as root)
.PHONY: run test check test-dev test-asan test-tsan test-aarch64 test-package packages fuzz \
        leak-check bench build clean

JOBS ?= $(shell nproc)
# The reference host's options for `make run`: a console session on the
# product configuration without a login; without the kernel command device
# the chip simulator answers the hardware commands (see vx-cli-host --help).
ARGS ?= --no-auth

run:
	@tools/install-deps.sh run
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	build/release/host/vx-cli-host $(ARGS)

# How long CI fuzzes each target, and with how many processes.
FUZZ_SECONDS ?= 120
FUZZ_WORKERS ?= 2

test: test-dev test-asan test-tsan test-aarch64 test-package fuzz
	@echo "make test: every suite passed"

check: test-dev

test-dev:
	@tools/install-deps.sh test
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)
	ctest --preset dev -j $(JOBS)

test-asan:
	@tools/install-deps.sh test
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan:
	@tools/install-deps.sh test
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# The device's build: cross-built for AArch64 with Debian's flags, every
# test run under qemu-aarch64 but the two valgrind leak checks (valgrind
# cannot follow the emulated program); then its arm64 packages, unpacked
# and used under qemu-aarch64.
test-aarch64:
	@tools/install-deps.sh cross
	JOBS=$(JOBS) tools/packages.sh aarch64
	ctest --preset aarch64 -j $(JOBS)
	tools/test-packages.sh build/aarch64/packages

# The amd64 packages' build (optimised, Debian's flags) with all its tests,
# then the packages installed with dpkg -i and used (root only).
test-package:
	@tools/install-deps.sh package
	JOBS=$(JOBS) tools/packages.sh package
	ctest --preset package -j $(JOBS)
	tools/test-packages.sh build/package/packages

# What the packages hold, without the tests of the presets, then the
# packages' own test.
packages:
	@tools/install-deps.sh cross
	JOBS=$(JOBS) tools/packages.sh --no-tests package aarch64
	tools/test-packages.sh build/package/packages
	tools/test-packages.sh build/aarch64/packages

fuzz:
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_WORKERS=$(FUZZ_WORKERS) JOBS=$(JOBS) tools/run-fuzz.sh

# Whole session lifecycles under valgrind (test-dev runs them too).
leak-check:
	JOBS=$(JOBS) tools/leak-check.sh

bench:
	@tools/install-deps.sh bench
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	build/bench/bench/vx-cli-bench

build:
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

clean:
	rm -rf build
