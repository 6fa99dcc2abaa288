# make run   installs what is missing, builds an optimised application and starts it.
# make test  installs what is missing, builds with AddressSanitizer/UBSan and runs every test.
JOBS ?= $(shell nproc)

.PHONY: run test deps build-release build-test bench clean

deps:
	scripts/install-deps

build-release: deps
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPX_BUILD_TESTS=OFF -DPX_BUILD_BENCH=OFF
	cmake --build build/release -j $(JOBS)

run: build-release
	build/release/pxdavurezida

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
