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

.PHONY: all deps build run test test-linux clean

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

test: test-linux

clean:
	rm -rf build build-*
