# LODAN: `make run` starts the demo server, `make test` runs every test.
# Both install missing Debian packages first (as root) or say which are missing.

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build run test fuzz clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

# The build's output goes to $(BUILD)/run-build.log, shown only when it fails.
run:
	@mkdir -p $(BUILD)
	@echo "Building LODAN (log: $(BUILD)/run-build.log) ..."
	@$(MAKE) --no-print-directory build > $(BUILD)/run-build.log 2>&1 || \
		{ cat $(BUILD)/run-build.log; echo "make run: the build failed; its log is $(BUILD)/run-build.log"; exit 1; }
	@BUILD=$(abspath $(BUILD)) scripts/run-demo.sh

# The plain build's tests, then the same tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan), once with one event loop and once
# more the end-to-end tests with each test's server on four, then with
# ThreadSanitizer on four event loops (build-tsan); a sanitizer report fails
# the run.
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) --timeout 900
	JOBS=$(JOBS) scripts/sanitize-test.sh
	LODAN_TEST_THREADS=4 LODAN_CTEST_REGEX='^e2e\.' JOBS=$(JOBS) scripts/sanitize-test.sh
	JOBS=$(JOBS) scripts/tsan-test.sh

# Each libFuzzer target for FUZZ_SECONDS (default 60); see scripts/fuzz.sh.
fuzz: deps
	scripts/fuzz.sh

# LODAN, vsftpd and pure-ftpd side by side on 127.0.0.1 (as root); see bench/README.md.
.PHONY: bench
bench:
	LODAN_EXTRA_PACKAGES="vsftpd gcc" scripts/install-deps.sh
	$(MAKE) build
	BUILD=$(abspath $(BUILD)) bench/run.sh

# The programs, manual pages, service, profile and log rotation under PREFIX
# (DESTDIR honoured); see README, "Installing as a service".
PREFIX ?= /usr/local
.PHONY: install deb
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package $(BUILD)/lodan_<version>_<arch>.deb, made by CPack.
deb:
	LODAN_EXTRA_PACKAGES="dpkg-dev file" scripts/install-deps.sh
	$(MAKE) build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz .run
