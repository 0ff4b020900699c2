# Thin wrapper over CMake. `make demo` builds and runs lumasift on the
# bundled sample; `make test` builds and runs the test suite (TESTS=unit or
# TESTS=e2e runs one group). Both first install the Debian packages they
# still lack (tools/install-deps.sh; `make deps` alone, LUMASIFT_NO_INSTALL=1
# to install nothing). WERROR=ON turns the project's warnings into errors,
# as CI builds; CMAKE_ARGS passes options to CMake (for example
# CMAKE_ARGS="-DLUMASIFT_JXL=OFF").
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
WERROR ?= OFF
TESTS ?=
CMAKE_ARGS ?=
CTEST_LABEL = $(if $(TESTS),-L $(TESTS))
DEPS = sh tools/install-deps.sh

.PHONY: all build deps demo test test-sanitize bench bench-memory fuzz clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DLUMASIFT_WERROR=$(WERROR) $(CMAKE_ARGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@$(DEPS) test

demo:
	@$(DEPS) demo
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target lumasift
	mkdir -p demo-out
	cd demo-out && ../$(BUILD)/lumasift 3 3 1 ../data/sample.ppm R.pgm Dg.pgm Db.pgm filters.txt
	@echo "components in demo-out/: R.pgm Dg.pgm Db.pgm; filters logged to demo-out/filters.txt"

test:
	@$(DEPS) test
	@$(MAKE) --no-print-directory build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS) $(CTEST_LABEL)

test-sanitize:
	@$(DEPS) test
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DLUMASIFT_SANITIZE=ON -DLUMASIFT_WERROR=$(WERROR) \
	  $(CMAKE_ARGS) >/dev/null
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ctest --output-on-failure --no-tests=error -j $(JOBS) $(CTEST_LABEL)

# Both search engines side by side on the bundled sample, a generated
# 3.4-megapixel image and a 2 x 2 image whose search of 100,000 sweeps
# converges after the first: speed ratios, peak memory, identical output; then a
# forward run from Python against the same run of the tool; then RDLS_MODE
# 1000 on a generated 128 x 128 image: compressor calls and wall time, the
# reference engine against the fast one with one and two compressor jobs;
# then the built-in codecs against their scripts on the sample's components;
# then the peak memory of images larger than memory (a sparse file, a pipe)
# and of a 36-megapixel one (BENCH_VS=OTHER_BUILD_DIR puts another build's
# run of it beside this one's); last lumasift_choose against its ten
# candidates run one by one, on the sample and the 3.4-megapixel image; the
# checksums of the run report and of lumasift_restore --check beside the same
# runs without them; and lumasift_choose under thread budgets of 1, 2, 4, 8
# and all cores (taskset), its peak threads and time (BENCH_VS= beside
# another build's, on the same cores); the fit of a transform to the
# 3.4-megapixel image and the photos, its time beside a `1 3 1` run and its
# estimate beside the best of the five table transforms; level packing: a
# 24 MP 16-bit image packed and unpacked on one core, and over the photo folder
# the bytes of JPEG 2000, JPEG-LS and JPEG XL alone, on the packed image, and of
# the choice without and with packing, and the cost of deciding whether to
# pack; last large images: the plain run against dd of its input, time and
# peak memory from 1 to 64 megapixels and either side of 2^24 pixels, `1 3 1`
# on 1 to all cores, lumasift_choose on 8 cores against one (BENCH_VS= beside
# another build's; BENCH_200MP=1 adds a 200-megapixel run).
BENCH_VS ?=
bench: build
	python3 bench/compare_engines.py $(BUILD)
	/usr/bin/python3 bench/python_vs_cli.py $(BUILD)
	python3 bench/compressor_calls.py $(BUILD)
	/usr/bin/python3 bench/codecs_vs_scripts.py $(BUILD)
	python3 bench/memory_limits.py $(BUILD) $(if $(BENCH_VS),--vs $(BENCH_VS))
	/usr/bin/python3 bench/choose_vs_runs.py $(BUILD)
	python3 bench/report_checksums.py $(BUILD)
	python3 bench/threads_budget.py $(BUILD) $(if $(BENCH_VS),--vs $(BENCH_VS))
	python3 bench/fit_search.py $(BUILD)
	/usr/bin/python3 bench/described_runs.py $(BUILD)
	cmake --build $(BUILD) --target lumasift_bench_packing -j $(JOBS)
	/usr/bin/python3 bench/packing_figures.py $(BUILD)
	python3 bench/large_images.py $(BUILD) $(if $(BENCH_VS),--vs $(BENCH_VS))

# The peak memory of a forward run per pixel, setting by setting, on images of
# 4 and 16 megapixels: the figures of the memory check's table
# (src/pipeline/memory_need.cpp). A few minutes.
bench-memory: build
	python3 bench/memory_per_setting.py $(BUILD)

# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS.
fuzz:
	cmake -S . -B $(BUILD)-fuzz -DCMAKE_CXX_COMPILER=clang++ -DLUMASIFT_FUZZ=ON -DLUMASIFT_TESTS=OFF $(CMAKE_ARGS) >/dev/null
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzz_pnm_reader fuzz_run
	fuzz/run_fuzzers.sh $(BUILD)-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz demo-out
