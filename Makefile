# make run   - build (Release) and extract the bundled samples (or FILE=...)
# make test  - build and run every test through ctest
# make python - build the Python package into build/python (import with PYTHONPATH=build/python)
BUILD ?= build
JOBS ?= $(shell nproc)
FILE ?= $(wildcard samples/*.*)
ARGS ?=
# The Python package is built for (and tested with) the system interpreter,
# which has the Debian Python packages.
PYTHON ?= $(shell test -x /usr/bin/python3 && echo /usr/bin/python3 || command -v python3)

.PHONY: all build test-build run test python asan tsan fuzz bench clean

all: build

$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=$(PYTHON)

build: $(BUILD)/Makefile
	cmake --build $(BUILD) -j$(JOBS)

# Tests (and CI) build with every warning an error.
test-build: $(BUILD)/Makefile
	cmake -S . -B $(BUILD) -DDOCSIFT_TESTS=ON -DDOCSIFT_WERROR=ON -DPython3_EXECUTABLE=$(PYTHON) >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

run: build
	@for f in $(FILE); do echo "==> $$f <=="; ./$(BUILD)/docsift $(ARGS) "$$f" || exit 1; done

test: test-build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

python: $(BUILD)/Makefile
	cmake -S . -B $(BUILD) -DDOCSIFT_PYTHON=ON >/dev/null
	cmake --build $(BUILD) -j$(JOBS) --target _docsift

asan:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DDOCSIFT_SANITIZE=ON -DDOCSIFT_TESTS=ON -DDOCSIFT_BENCH=OFF \
	  -DPython3_EXECUTABLE=$(PYTHON)
	cmake --build build-asan -j$(JOBS)
	cd build-asan && ctest --output-on-failure -j$(JOBS)

# The tests that share the library between threads, under ThreadSanitizer.
tsan:
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOCSIFT_TSAN=ON -DDOCSIFT_TESTS=ON -DDOCSIFT_BENCH=OFF \
	  -DDOCSIFT_PYTHON=OFF
	cmake --build build-tsan -j$(JOBS) --target test_extract test_batch
	TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tests/test_extract --gtest_filter='*Thread*'
	TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tests/test_batch --gtest_filter='WorkerPool.*'

fuzz:
	CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOCSIFT_FUZZ=ON
	cmake --build build-fuzz -j$(JOBS)

bench: $(BUILD)/Makefile
	cmake -S . -B $(BUILD) -DDOCSIFT_BENCH=ON >/dev/null
	cmake --build $(BUILD) -j$(JOBS)
	./$(BUILD)/bench/docsift_bench

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
