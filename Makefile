# Thin front over CMake. `make run` opens the workbench, `make test` runs every test.
BUILD ?= build
ASAN_BUILD ?= build-asan
CLANG_BUILD ?= build-clang
RELEASE_BUILD ?= build-release
JOBS ?= $(shell nproc)
# The three side builds of `make test` run at once and share the processors.
SIDE_JOBS ?= $(shell n=$$(( $$(nproc) / 3 )); [ $$n -ge 1 ] && echo $$n || echo 1)
CMAKE_FLAGS ?=
# Developers and CI build with warnings as errors; a plain CMake build does not.
WERROR ?= ON

.PHONY: all deps build run test side-builds unit-asan unit-clang unit-release format-check \
	include-check bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANE_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@scripts/run $(BUILD)

# Every test: the include check, unit, integration and browser tests on the normal build; then,
# side by side, the unit tests under address and undefined-behaviour sanitizers, built by clang,
# and in Release (-O3); then a short run of the fuzz targets and the format check.
test: build include-check
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) --timeout 600
	@$(MAKE) --no-print-directory side-builds
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=20
	@$(MAKE) --no-print-directory format-check

side-builds:
	@$(MAKE) --no-print-directory -j3 --output-sync=target JOBS=$(SIDE_JOBS) \
		unit-asan unit-clang unit-release

unit-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVELTRANE_SANITIZE=ON -DVELTRANE_GUI=OFF -DVELTRANE_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j$(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS) -L unit --timeout 900

# The unit tests and the executable built by clang, and by GCC in Release: only what the unit
# tests need is built there.
unit-clang: deps
	@cmake -S . -B $(CLANG_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANE_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(CLANG_BUILD) -j$(JOBS) --target unit_tests veltrane
	ctest --test-dir $(CLANG_BUILD) --output-on-failure -j$(JOBS) -L unit --timeout 600

unit-release: deps
	@cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DVELTRANE_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(RELEASE_BUILD) -j$(JOBS) --target unit_tests veltrane
	ctest --test-dir $(RELEASE_BUILD) --output-on-failure -j$(JOBS) -L unit --timeout 600

# libFuzzer targets (clang, address and undefined-behaviour sanitizers) in their own build folder;
# every target runs at once for FUZZ_SECONDS (make fuzz FUZZ_SECONDS=3600).
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
.PHONY: fuzz fuzz-build fuzz-seeds

fuzz-build: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANE_FUZZ=ON -DVELTRANE_GUI=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzzers fuzz_make_seeds

fuzz: fuzz-build
	@fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Rewrites the seeds that depend on the protocol settings or the GDSII writer of this build.
fuzz-seeds: fuzz-build
	@$(FUZZ_BUILD)/fuzz/fuzz_make_seeds fuzz/corpus tests/fixtures/layout/every_kind.json

format-check:
	@files=$$(git ls-files '*.cpp' '*.h' 2>/dev/null); \
	if [ -n "$$files" ]; then clang-format --dry-run --Werror $$files; fi
	@echo "format check passed"

# Every #include against the library graph (docs/architecture.md).
include-check:
	@tools/check_includes

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(CLANG_BUILD) $(RELEASE_BUILD)
