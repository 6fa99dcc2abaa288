# make run   installs what is missing, builds an optimised application, installs it into a
#            staging prefix inside the build tree and starts it from there. The simulated
#            Pixrot tools stand in, unless TOOLS names a folder holding the real ones:
#            make run TOOLS=/path/to/pixrot
# make test  installs what is missing, builds with AddressSanitizer/UBSan and runs every test.
JOBS ?= $(shell nproc)
TOOLS ?=
# The install step needs the folder as an absolute path; TOOLS may be given relative to here.
TOOLS_DIR := $(if $(TOOLS),$(abspath $(TOOLS)))
STAGE := $(CURDIR)/build/release/stage

.PHONY: run test deps build-release build-test bench clean

deps:
	scripts/install-deps

build-release: deps
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPX_BUILD_TESTS=OFF -DPX_BUILD_BENCH=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(STAGE) -DPX_INSTALL_SIMULATIONS=ON -DPX_TOOLS_DIR="$(TOOLS_DIR)"
	cmake --build build/release -j $(JOBS)
	rm -rf $(STAGE)
	cmake --install build/release

run: build-release
	$(STAGE)/bin/pxdavurezida

build-test: deps
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DPX_SANITIZE=ON
	cmake --build build/test -j $(JOBS)

test: build-test
	cd build/test && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DPX_BUILD_TESTS=ON
	cmake --build build/bench -j $(JOBS)
	bench/run-all build/bench

clean:
	rm -rf build
