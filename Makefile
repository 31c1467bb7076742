# Quick start: `make run` builds and starts the launcher; `make test` builds and runs the tests.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build run test test-sanitize bench clean

deps:
	@sh tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The launcher starts in a working copy of the example scores ($(BUILD)/scores; files the user
# changed there are kept), so that saving never touches the repository. The build's program
# directory goes first on PATH, as an installed suite is.
run: build
	mkdir -p $(BUILD)/scores
	cp -n examples/* $(BUILD)/scores/
	cd $(BUILD)/scores && PATH="$(CURDIR)/$(BUILD)/bin:$$PATH" ../bin/cadnz

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DCADNZ_SANITIZE=ON -DCADNZ_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug"

bench: build
	@ls $(BUILD)/bin/bench_* 2>/dev/null || true

clean:
	rm -rf build build-sanitize
