# `make run` builds and starts the launcher; `make test` builds and runs the tests. On a machine
# without make, ./quickstart installs what is missing first and then runs these targets.
# WERROR=ON makes every compiler warning an error (CI and the developers' builds).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
WERROR ?= OFF

.PHONY: deps build run test test-sanitize test-release bench clean

deps:
	@sh tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCADNZ_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The launcher starts in a working copy of the example scores ($(BUILD)/scores; files the user
# changed there are kept), so that saving never touches the repository. The build's program
# directory goes first on PATH, as an installed suite is.
run: build
	mkdir -p $(BUILD)/scores
	for f in examples/*; do [ -e "$(BUILD)/scores/$${f##*/}" ] || cp "$$f" $(BUILD)/scores/; done
	cd $(BUILD)/scores && PATH="$(CURDIR)/$(BUILD)/bin:$$PATH" ../bin/cadnz

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DCADNZ_SANITIZE=ON -DCADNZ_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug"

# The build type users choose, where the optimiser warns differently.
test-release:
	$(MAKE) test BUILD=build-release CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Release -DCADNZ_BENCH=OFF"

bench: build
	@ls $(BUILD)/bin/bench_* 2>/dev/null || true

clean:
	rm -rf build build-sanitize build-release
