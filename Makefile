# The front door. Every target first installs what it needs and is missing
# (scripts/install-deps names the groups).
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
# make install: where to (cmake --install honours DESTDIR as well).
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: deps build test run bench test-sanitize soak install package clean

deps:
	@scripts/install-deps

build:
	@scripts/install-deps build
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

test: build
	@scripts/install-deps run test
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

run: build
	@scripts/install-deps run
	@scripts/run

bench: build
	@scripts/install-deps run bench
	@scripts/bench

# The sanitizer run's environment, inherited by everything ctest starts,
# the program under the end-to-end tests included. keep-modules.so stops
# libraries from being unloaded, so that leak reports name their library
# (tests/sanitizer/keep-modules.c, built by CMake); since it is preloaded ahead of the
# sanitizer runtime, the runtime's check of the library order is off.
# intercept_tls_get_addr=0: GCC 12's runtime takes some dynamic TLS blocks
# (of dlopened libraries such as the OpenGL driver) for the layout of
# glibc before 2.25 and reads a bogus range from the words before them;
# the leak checker's tracer then crashes at exit now and then ("Tracer
# caught signal 11"), failing a test that reported no leak.
SANITIZER_ENV = \
  QUADREL_BINARY=$(abspath $(SANITIZE_BUILD))/quadrel \
  LD_PRELOAD=$(abspath $(SANITIZE_BUILD))/keep-modules.so \
  ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:check_initialization_order=1:strict_init_order=1:halt_on_error=1:intercept_tls_get_addr=0 \
  LSAN_OPTIONS=suppressions=$(abspath tests/sanitizer/lsan.supp):print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

test-sanitize:
	@scripts/install-deps build run test
	@cmake -S . -B $(SANITIZE_BUILD) -DQUADREL_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS) -- --no-print-directory
	@env $(SANITIZER_ENV) \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) --timeout 600

soak: build
	@scripts/install-deps run test
	@scripts/soak

install: build
	@scripts/install-deps run
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, build/quadrel_<version>_<arch>.deb.
package: build
	@scripts/install-deps package
	@cd $(BUILD) && cpack -G DEB >cpack.log 2>&1 || { cat cpack.log >&2; exit 1; }
	@sed -n 's/^CPack: - package: \(.*\) generated\.$$/package: \1/p' $(BUILD)/cpack.log

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
