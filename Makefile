# Quillmar: the two commands are `make run` and `make test`.
JOBS ?= $(shell nproc)
GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
CMAKE_ARGS ?=

.PHONY: all setup build run test bench fuzz format screenshots clean

all: build

setup:
	@bash scripts/setup.sh build

build: setup
	@[ -f build/release/CMakeCache.txt ] || cmake -S . -B build/release $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMAR_BUILD_TESTS=OFF $(CMAKE_ARGS)
	cmake --build build/release -j $(JOBS)

# Starts the program; with no display it runs on Qt's offscreen platform and
# prints its web address and each browser-access question.
run: build
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then export QT_QPA_PLATFORM=offscreen; fi; \
	exec ./build/release/app/quillmar

# The whole suite, built with AddressSanitizer and UndefinedBehaviorSanitizer.
test: setup
	@bash scripts/setup.sh web
	@[ -f build/test/CMakeCache.txt ] || cmake -S . -B build/test $(GEN) -DCMAKE_BUILD_TYPE=Debug -DQUILLMAR_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: setup
	@bash scripts/setup.sh bench
	@# The transfer benchmark drives the test harness, so the tests are built too.
	cmake -S . -B build/bench $(GEN) -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_BUILD_TESTS=ON -DQUILLMAR_BUILD_BENCH=ON $(CMAKE_ARGS) >/dev/null
	cmake --build build/bench -j $(JOBS)
	bash bench/run.sh build/bench

FUZZ_SECONDS ?= 60
fuzz: setup
	@[ -f build/fuzz/CMakeCache.txt ] || CC=clang CXX=clang++ cmake -S . -B build/fuzz $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DQUILLMAR_BUILD_TESTS=OFF -DQUILLMAR_BUILD_FUZZ=ON -DQUILLMAR_SANITIZE=ON \
		-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link $(CMAKE_ARGS)
	cmake --build build/fuzz -j $(JOBS) --target fuzzers
	bash fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

screenshots: build
	@bash scripts/setup.sh screenshots web
	bash scripts/screenshots.sh build/release

format:
	find core protocol file http app tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
