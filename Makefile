# The two commands of a fresh machine (both install what is missing when run
# as root):
#   make run    build and start the reference host on the console
#   make test   build and run every test
# and:
#   make bench  build and run the benchmarks
.PHONY: run test test-dev test-asan test-tsan bench build clean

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

test: test-dev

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
