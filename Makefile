# `make run` builds and starts the launcher; `make test` builds and runs the tests. None of the
# targets installs packages: `make deps` (or ./quickstart, which then runs these targets)
# installs what is missing for building, running and testing (tools/install-deps.sh).
# WERROR=ON makes every compiler warning an error (CI and the developers' builds).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
WERROR ?= OFF
# `make install` puts the suite under PREFIX (DESTDIR before it, for a staged install).
PREFIX ?= /usr/local
DESTDIR ?=
# The programs alone, as installed: Release, without tests or benchmarks (install, deb).
DIST ?= build-dist

.DEFAULT_GOAL := build
.PHONY: deps build run test test-sanitize test-release bench install deb clean

deps:
	@sh tools/install-deps.sh

build:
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
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

test-sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DCADNZ_SANITIZE=ON -DCADNZ_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug"

# The build type users choose, where the optimiser warns differently.
test-release:
	$(MAKE) test BUILD=build-release CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Release -DCADNZ_BENCH=OFF"

bench: build
	@ls $(BUILD)/bin/bench_* 2>/dev/null || true

# The programs compile in where their help file lies, so the build is configured with the
# prefix it is installed to ($(1)).
define dist_build
	cmake -S . -B $(DIST) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCADNZ_TESTS=OFF -DCADNZ_BENCH=OFF \
	    -DCADNZ_WERROR=$(WERROR) -DCMAKE_INSTALL_PREFIX=$(1) $(CMAKE_FLAGS)
	cmake --build $(DIST) -j $(JOBS)
endef

install:
	$(call dist_build,$(abspath $(PREFIX)))
	DESTDIR="$(DESTDIR)" cmake --install $(DIST)

# The Debian package of the same tree under /usr: $(DIST)/cadenz_VERSION_ARCH.deb.
deb:
	$(call dist_build,/usr)
	cd $(DIST) && cpack -G DEB
	@ls $(DIST)/*.deb

clean:
	rm -rf build build-sanitize build-release $(DIST)
