# Kestrel: the two commands of the quick start are `make demo` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_OPTS ?=
FUZZ_SECONDS ?= 30

.PHONY: all deps deps-program configure program build test test-sanitize demo run install deb screenshots fuzz fuzz-smoke format format-check clean bench soak

all: build

# Everything the tests, the benchmarks and the screenshots need.
deps:
	@scripts/install-deps

# Only what building and running the program needs: the compiler and CMake, and Qt where there
# is a display to show the window on.
deps-program:
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then scripts/install-deps build gui; \
		else scripts/install-deps build; fi

# Configuring again each time lets a build folder find what was installed since.
configure: deps
	cmake -S . -B $(BUILD) -DKESTREL_WERROR=ON -DKESTREL_REQUIRE_TESTS=ON $(CMAKE_OPTS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The programs alone: kestrel, kestrel-demo and, with Qt, kestrel-gui (the tests are built when
# GoogleTest is there, by make test).
program: deps-program
	cmake -S . -B $(BUILD) -DKESTREL_WERROR=ON -DKESTREL_REQUIRE_TESTS=OFF $(CMAKE_OPTS)
	cmake --build $(BUILD) --target programs -j $(JOBS)

# Configures, builds with warnings as errors and runs every test; then names the skipped ones
# with their reasons.
test: build
	@status=0; ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) || status=$$?; \
		scripts/skipped-tests $(BUILD); exit $$status

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer, without the window,
# which also proves that the core builds with Qt absent.
test-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -DKESTREL_WERROR=ON -DKESTREL_SANITIZE=ON -DKESTREL_GUI=OFF -DKESTREL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# Kestrel against a simulated Organiser, in a scratch folder. The build is quiet: one line per
# step, and the tool's own output only when a step fails.
DEMO_LOG = $(BUILD)/make-demo.log
demo:
	@echo "demo: installing what is missing (scripts/install-deps)"
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then scripts/install-deps build gui; \
		else scripts/install-deps build; fi
	@mkdir -p $(BUILD)
	@echo "demo: configuring $(BUILD)"
	@cmake -S . -B $(BUILD) -DKESTREL_WERROR=ON -DKESTREL_REQUIRE_TESTS=OFF $(CMAKE_OPTS) \
		>$(DEMO_LOG) 2>&1 || { cat $(DEMO_LOG); exit 1; }
	@echo "demo: building kestrel, the demo and the window (about a minute the first time)"
	@cmake --build $(BUILD) --target programs -j $(JOBS) >$(DEMO_LOG) 2>&1 || \
		{ grep -E -A5 'error|Error' $(DEMO_LOG) | head -n 60; echo "demo: the build failed, see $(DEMO_LOG)"; exit 1; }
	@echo "demo: running $(BUILD)/kestrel --demo"
	@$(BUILD)/kestrel --demo

run: program
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ] && $(BUILD)/kestrel --has-window; then \
		$(BUILD)/kestrel; else $(BUILD)/kestrel --headless; fi

install: program
	cmake --install $(BUILD)

# An installable Debian package (CPack) of the programs (kestrel, its window and its demo) for
# /usr, built with Debian's hardening flags (dpkg-buildflags): $(DEB_BUILD)/kestrel_VERSION_ARCH.deb.
DEB_BUILD ?= build-deb
deb: export DEB_BUILD_MAINT_OPTIONS = hardening=+all
deb:
	@scripts/install-deps build gui net
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DKESTREL_WERROR=ON \
		-DKESTREL_TESTS=OFF -DKESTREL_BENCH=OFF \
		-DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" $(CMAKE_OPTS)
	cmake --build $(DEB_BUILD) --target programs -j $(JOBS)
	cd $(DEB_BUILD) && cpack -G DEB

# The window in its main states, rendered under Xvfb into docs/screenshots/.
screenshots: build
	scripts/screenshots $(BUILD)

fuzz: deps
	CXX=clang++ cmake -S . -B build-fuzz -DKESTREL_FUZZ=ON -DKESTREL_TESTS=OFF -DKESTREL_GUI=OFF -DKESTREL_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS on a scratch copy of its corpus; fails on any finding.
fuzz-smoke: fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz-smoke build-fuzz

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

# FTRAN transfers both ways through the real program over a faulty line (tools/lineproxy), one
# table row per fault mix; fails when a goal is missed. SOAK_OPTS: see kestrel_soak --help.
SOAK_OPTS ?=
soak: build
	$(BUILD)/tools/soak/kestrel_soak $(SOAK_OPTS)

# The C++ sources in the repository's style (.clang-format): format rewrites them, format-check
# (run by CI) fails on any file that is not.
FORMAT_FILES = git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tools/*.cpp' \
	'tools/*.h' 'fuzz/*.cpp' 'fuzz/*.h' 'bench/*.cpp' 'bench/*.h' 'bench/*.c'
format:
	$(FORMAT_FILES) | xargs clang-format -i

format-check:
	@$(FORMAT_FILES) | xargs clang-format --dry-run --Werror && echo "format-check: every file is formatted"

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz $(DEB_BUILD)
