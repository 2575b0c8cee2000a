# The front door: `make help` lists the targets. Every target first checks
# that the Debian packages it needs are there (scripts/install-deps names the
# groups); see install_deps below for which targets install them.
#
# Two build trees: build/ is the developers' (program, tests, harness,
# benchmarks); build-release/ is the program alone (-DBUILD_TESTING=OFF),
# which is what `make install`, `make package` and `make run` take.
BUILD ?= build
RELEASE_BUILD ?= build-release
SANITIZE_BUILD ?= build-sanitize
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
# make bench CORES=N: the benchmarks as on N cores with one render thread
# (scripts/bench says how); empty: on every core.
CORES ?=
# make install and make uninstall: where to (DESTDIR is honoured as well).
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: program help deps build test run bench test-sanitize test-debian13 soak install install-strip uninstall package clean

# A Debian package that a target needs and is missing: the builds (make,
# make build, make install, make package) install nothing and stop with the
# one apt-get line that installs it; the targets that set the machine up to
# run the program or the tests install it, for their prerequisites as well.
install_deps = scripts/install-deps --check
deps run test test-sanitize bench soak: install_deps = scripts/install-deps

RELEASE_CONFIGURE = cmake -S . -B $(RELEASE_BUILD) -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

# The program alone, in the tree that install and package use (the
# recipe lines of make and make package).
define build_program
@$(RELEASE_CONFIGURE) >/dev/null
@cmake --build $(RELEASE_BUILD) -j $(JOBS) -- --no-print-directory
endef

# The first target: the program alone.
program:
	@$(install_deps) program
	$(build_program)

help:
	@echo 'make, make program   build the program alone ($(RELEASE_BUILD)/quadrel); what install and package take'
	@echo 'make install         install the built program, with its launcher, icons and manual page, into'
	@echo '                     PREFIX (default /usr/local; DESTDIR honoured); builds nothing, so run'
	@echo '                     make (or make build) as yourself first, then sudo make install'
	@echo 'make install-strip   the same, with the program stripped of its symbols and debugging data,'
	@echo '                     as the package has it (about 130 KB in place of 2 MB)'
	@echo 'make uninstall       remove every file that make install put there, and the folders it created'
	@echo '                     that are empty again (same PREFIX and DESTDIR)'
	@echo 'make package         the Debian package, $(RELEASE_BUILD)/quadrel_<version>_<arch>.deb'
	@echo 'make run             build the program alone ($(RELEASE_BUILD)/) and run it; without a display, on a'
	@echo '                     virtual one with a tour (and its X tool, built there too)'
	@echo 'make build           the developer build in $(BUILD)/: program, tests, harness, benchmarks'
	@echo 'make test            build and run every test (each that needs a display starts its own)'
	@echo 'make test-sanitize   the tests under AddressSanitizer and UBSan, in $(SANITIZE_BUILD)/'
	@echo 'make test-debian13   make run and make test in a fresh minimal Debian 13 root, from this commit'
	@echo '                     (scripts/debian13; as root or with sudo; in build-debian13/)'
	@echo 'make bench           the benchmarks; CORES=2: as on two cores, with one render thread'
	@echo 'make soak            a long run of the program under load'
	@echo 'make deps            install every Debian package that any target needs'
	@echo 'make clean           remove the build trees'
	@echo 'Variables: JOBS=N (parallel jobs), CMAKE_FLAGS=... (e.g. -DQUADREL_WERROR=ON), PREFIX, DESTDIR,'
	@echo '           CORES=N (make bench)'

deps:
	@$(install_deps)

# make test and the other targets that build the developers' tree to run
# something in it name the groups of that as well (build_groups), so that
# one install, at the start, brings all that they need.
build:
	@$(install_deps) build $(build_groups)
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

test: build_groups = run test
test: build
	@$(install_deps) run test
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

# The program-only tree, and nothing of the tests. With no display that
# the program can use (as scripts/run decides: DISPLAY unset or empty, and
# WAYLAND_DISPLAY as well where the window library has no Wayland, as
# GLFW 3.3 on Debian 12 has none) scripts/run shows the program on a
# virtual X display with a pointer tour, driven by the X tool quadrel_xctl:
# then the program and that tool (the target quadrel_tour), in the same
# tree (QUADREL_TOUR_TOOL; out of `all`, so plain make and the package stay
# the program alone).
# Whether the window library has Wayland is asked of the one installed, or,
# before the install, of the one apt would install
# (scripts/window-library-has-wayland), as make expands the whole recipe
# before its first line installs anything. Without a display the install
# brings the virtual display's packages too.
wayland_library = $(shell scripts/window-library-has-wayland && echo yes)
no_display = $(if $(DISPLAY),,$(if $(and $(WAYLAND_DISPLAY),$(wayland_library)),,yes))

run:
	@$(install_deps) program run $(if $(no_display),tour display)
	@$(RELEASE_CONFIGURE) $(if $(no_display),-DQUADREL_TOUR_TOOL=ON) >/dev/null
	@cmake --build $(RELEASE_BUILD) -j $(JOBS) $(if $(no_display),--target quadrel_tour) -- --no-print-directory
	@BUILD=$(RELEASE_BUILD) scripts/run

bench: build_groups = run bench
bench: build
	@$(install_deps) run bench
	@CORES=$(CORES) scripts/bench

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
# detect_stack_use_after_return=1: frames that may be used after they
# return go on fake stacks, one per lightweight thread, carried across every
# switch (threads/context-switch.cpp); on by default from GCC 13 on, off
# before, so set here for the same run on both.
SANITIZER_ENV = \
  QUADREL_BINARY=$(abspath $(SANITIZE_BUILD))/quadrel \
  LD_PRELOAD=$(abspath $(SANITIZE_BUILD))/keep-modules.so \
  ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:check_initialization_order=1:strict_init_order=1:halt_on_error=1:intercept_tls_get_addr=0:detect_stack_use_after_return=1 \
  LSAN_OPTIONS=suppressions=$(abspath tests/sanitizer/lsan.supp):print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

test-sanitize:
	@$(install_deps) build run test
	@cmake -S . -B $(SANITIZE_BUILD) -DQUADREL_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS) -- --no-print-directory
	@env $(SANITIZER_ENV) \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) --timeout 600

# The README's two commands on a fresh Debian 13, in a root of its own
# (scripts/debian13 says how); it needs root, and debootstrap and git.
test-debian13:
	@scripts/install-deps debian13
	@scripts/debian13

soak: build_groups = run test
soak: build
	@$(install_deps) run test
	@scripts/soak

# Installs what is built and builds nothing, so that sudo make install
# leaves no file of root's in the tree: the program-only tree if it is built,
# else the developers' one. Nothing is copied unless every file is built and
# the user may write every folder (scripts/check-install-rights); a copy that
# still fails part way leaves the manifest of what it put in place
# (scripts/install-tree). The manifest and the list of the folders the
# install created, which make uninstall reads, go back to the tree's owner.
built_tree = $(firstword $(foreach tree,$(RELEASE_BUILD) $(BUILD),$(if $(wildcard $(tree)/quadrel),$(tree))))
manifest_tree = $(firstword $(foreach tree,$(RELEASE_BUILD) $(BUILD),$(if $(wildcard $(tree)/install_manifest.txt),$(tree))))

# Before anything is installed or removed from a build tree $(2): may the
# user write there (scripts/check-install-rights $(1))? If not, make stops
# with the one line that says what to do, before the recipe runs.
refuse_without_rights = $(if $(2),$(call stop_with,$(shell scripts/check-install-rights $(1) "$(DESTDIR)" "$(PREFIX)" "$(2)")))
stop_with = $(if $(1),$(error $(1)))

# make install and make install-strip: $(1) is cmake --install's extra option.
define install_recipe
$(call refuse_without_rights,$@,$(built_tree))
@[ -n "$(built_tree)" ] || { echo "install: nothing is built: run plain 'make' (the program alone; or 'make build', the developers' tree) first, as yourself (not with sudo)" >&2; exit 1; }
@$(install_deps) run
@scripts/install-tree $(built_tree) "$(DESTDIR)" "$(PREFIX)" $(1)
endef

install:
	$(call install_recipe)

install-strip:
	$(call install_recipe,--strip)

uninstall:
	$(call refuse_without_rights,uninstall,$(manifest_tree))
	@[ -n "$(manifest_tree)" ] || { echo "uninstall: no install_manifest.txt in $(RELEASE_BUILD)/ or $(BUILD)/: nothing was installed from this tree" >&2; exit 1; }
	@cmake -D MANIFEST=$(manifest_tree)/install_manifest.txt -D "PREFIX=$(PREFIX)" -D "DESTDIR=$(DESTDIR)" -P cmake/uninstall.cmake

# The Debian package, $(RELEASE_BUILD)/quadrel_<version>_<arch>.deb: the
# program's packages and the package tools checked at once, so that a fresh
# machine gets one line that names them all.
package:
	@$(install_deps) program package
	$(build_program)
	@cd $(RELEASE_BUILD) && cpack -G DEB >cpack.log 2>&1 || { cat cpack.log >&2; exit 1; }
	@sed -n 's/^CPack: - package: \(.*\) generated\.$$/package: \1/p' $(RELEASE_BUILD)/cpack.log

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD) $(SANITIZE_BUILD)
