# Front door of the build: `make run` and `make test` (see README.md).
# Every target first installs what a fresh Debian machine lacks.

SANITIZE ?=
JOBS ?= $(shell nproc)
ARGS ?=

ifeq ($(SANITIZE),)
  BUILD ?= build
  BUILD_TYPE ?= RelWithDebInfo
else
  BUILD ?= build-$(SANITIZE)
  BUILD_TYPE ?= Debug
endif

CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DOSTREL_SANITIZE=$(SANITIZE)

# A sanitizer writes its report to the error stream of the process that has
# the fault.  A hub that a test ends with a signal would take a race report
# with it, so the first report ends the program at once and the test fails.
ifeq ($(SANITIZE),thread)
  export TSAN_OPTIONS ?= halt_on_error=1 second_deadlock_stack=1
endif
ifeq ($(SANITIZE),address)
  export UBSAN_OPTIONS ?= print_stacktrace=1
endif

.PHONY: all deps build run test test-linux windows test-windows clean

all: build

deps:
	@scripts/install-deps.sh
	@scripts/install-node-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/ostrelhub $(ARGS)

test-linux: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The Windows program: one static OstrelHub.exe, cross-built with mingw-w64;
# its tests run under Wine (scripts/wine-env.sh prepares prefix and display).
WIN_BUILD ?= build-windows
WIN_CMAKE_FLAGS = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release

windows: deps
	cmake -S . -B $(WIN_BUILD) $(WIN_CMAKE_FLAGS)
	cmake --build $(WIN_BUILD) -j $(JOBS)

test-windows: windows
	scripts/wine-env.sh $(WIN_BUILD) ctest --test-dir $(WIN_BUILD) --output-on-failure -j $(JOBS)

# The Windows leg runs once, beside the plain build, not in sanitizer builds.
ifeq ($(SANITIZE),)
test: test-linux
	$(MAKE) test-windows
else
test: test-linux
endif

clean:
	rm -rf build build-*

# Speed and footprint, side by side with nginx in the same run (bench/run.py),
# from an optimised build of its own.
BENCH_BUILD ?= build-bench
.PHONY: bench
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
	  -DOSTREL_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	python3 bench/run.py $(BENCH_BUILD)

# Fuzzing: libFuzzer targets built with clang in build-fuzz, each run for
# FUZZ_SECONDS from its committed seeds (fuzz/run.sh prints the executions).
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= http_request json coerce
.PHONY: fuzz
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DOSTREL_FUZZ=ON -DOSTREL_QT=OFF -DBUILD_TESTING=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS))
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)
