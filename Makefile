# Kestrel: the two commands of the quick start are `make demo` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_OPTS ?=
FUZZ_SECONDS ?= 30

.PHONY: all deps configure build test test-sanitize demo run install screenshots fuzz fuzz-smoke format clean bench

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

# Every fuzz target for FUZZ_SECONDS on a scratch copy of its corpus; fails on any finding.
fuzz-smoke: fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz-smoke build-fuzz

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

format:
	find src tests tools fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
