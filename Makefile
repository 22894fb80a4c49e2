# LODAN: `make run` starts the demo server, `make test` runs every test.
# Both install missing Debian packages first (as root) or say which are missing.

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build run test clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

run: build
	BUILD=$(abspath $(BUILD)) scripts/run-demo.sh

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) --timeout 900

clean:
	rm -rf $(BUILD) .run
