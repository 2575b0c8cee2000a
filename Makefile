# The front door. Every target first installs what is missing.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: deps build test run bench test-sanitize soak clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

test: build
	@scripts/with-xvfb ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

run: build
	@scripts/run

bench: build
	@scripts/bench

test-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -DQUADREL_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@scripts/with-xvfb env QUADREL_BINARY=$(abspath $(SANITIZE_BUILD))/quadrel \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) --timeout 600

soak: build
	@scripts/soak

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
