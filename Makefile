# make run   - build (Release) and extract the bundled samples (or FILE=...)
# make test  - build and run every test through ctest
BUILD ?= build
JOBS ?= $(shell nproc)
FILE ?= $(wildcard samples/*.*)
ARGS ?=

.PHONY: all build test-build run test asan fuzz bench clean

all: build

$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: $(BUILD)/Makefile
	cmake --build $(BUILD) -j$(JOBS)

# Tests (and CI) build with every warning an error.
test-build: $(BUILD)/Makefile
	cmake -S . -B $(BUILD) -DDOCSIFT_TESTS=ON -DDOCSIFT_WERROR=ON >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

run: build
	@for f in $(FILE); do echo "==> $$f <=="; ./$(BUILD)/docsift $(ARGS) "$$f" || exit 1; done

test: test-build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

asan:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DDOCSIFT_SANITIZE=ON -DDOCSIFT_TESTS=ON -DDOCSIFT_BENCH=OFF
	cmake --build build-asan -j$(JOBS)
	cd build-asan && ctest --output-on-failure -j$(JOBS)

fuzz:
	CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOCSIFT_FUZZ=ON
	cmake --build build-fuzz -j$(JOBS)

bench: $(BUILD)/Makefile
	cmake -S . -B $(BUILD) -DDOCSIFT_BENCH=ON >/dev/null
	cmake --build $(BUILD) -j$(JOBS)
	./$(BUILD)/bench/docsift_bench

clean:
	rm -rf $(BUILD) build-asan build-fuzz
