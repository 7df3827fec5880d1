# Kestrel: the two commands of the quick start are `make demo` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_OPTS ?=

.PHONY: all deps configure build test test-sanitize demo run install screenshots fuzz format clean bench soak

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DKESTREL_WERROR=ON $(CMAKE_OPTS)

configure: $(BUILD)/CMakeCache.txt

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

# Configures, builds with warnings as errors and runs every test.
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer, without the window,
# which also proves that the core builds with Qt absent.
test-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -DKESTREL_WERROR=ON -DKESTREL_SANITIZE=ON -DKESTREL_GUI=OFF -DKESTREL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# Kestrel against a simulated Organiser, in a scratch folder.
demo: build
	$(BUILD)/kestrel --demo

run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ] && $(BUILD)/kestrel --has-window; then \
		$(BUILD)/kestrel; else $(BUILD)/kestrel --headless; fi

install: build
	cmake --install $(BUILD)

# The window in its main states, rendered under Xvfb into docs/screenshots/.
screenshots: build
	scripts/screenshots $(BUILD)

fuzz: deps
	CXX=clang++ cmake -S . -B build-fuzz -DKESTREL_FUZZ=ON -DKESTREL_TESTS=OFF -DKESTREL_GUI=OFF -DKESTREL_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

# FTRAN transfers both ways through the real program over a faulty line (tools/lineproxy), one
# table row per fault mix; fails when a goal is missed. SOAK_OPTS: see kestrel_soak --help.
SOAK_OPTS ?=
soak: build
	$(BUILD)/tools/soak/kestrel_soak $(SOAK_OPTS)

format:
	find src tests tools fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
