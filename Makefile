# The two set-up commands: `make run` and `make test`. Both install the Debian packages that are
# missing, configure and build first.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

SAMPLE := data/sample.png

.PHONY: all deps build run test soak test-sanitize install package clean fuzz fuzz-build bench

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# On a display the window opens; without one the headless scanner scans the bundled sample.
run: build
	@if [ -n "$${DISPLAY:-}" ] || [ -n "$${WAYLAND_DISPLAY:-}" ]; then \
	    echo "Starting VANDO Finder (debug mode: $(BUILD)/app/vandofinder -d)"; \
	    $(BUILD)/app/vandofinder; \
	else \
	    echo "No display here (neither DISPLAY nor WAYLAND_DISPLAY is set): scanning the sample picture $(SAMPLE) instead."; \
	    $(BUILD)/tools/vandofinder-scan -o $(BUILD)/results.dat -m $(BUILD)/sample-marked.png $(SAMPLE) && \
	    echo "Results: $(BUILD)/results.dat; the picture with its circles: $(BUILD)/sample-marked.png" && \
	    cat $(BUILD)/results.dat; \
	fi

# The short fuzz run comes first, so that CTest's summary closes the output. The learner's real-art
# suites build their scenes from the game art of wesnoth-1.16-data (skipped where it is missing).
test: build
	@scripts/install-deps.sh wesnoth-1.16-data
	@$(MAKE) --no-print-directory fuzz FUZZ_TIME=$(FUZZ_TEST_TIME)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE soak

# The soak tests, left out of `make test`: watch for 10 minutes at 10 scans a second on a scrolling
# desktop, its memory, X resources and rounds read as it goes.
soak: build
	cd $(BUILD) && ctest -V -L soak

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer in a build
# directory of its own; any report fails the test that caused it. Qt and the system libraries are
# not instrumented: LeakSanitizer's reports of leaks inside them (and only them) are suppressed by
# tests/lsan.supp. ASan's strict_string_checks stays off: libxkbcommon (under Qt's xcb platform)
# strndup()s key names that are not NUL-terminated, which that option reports as an overflow.
SANITIZE_BUILD ?= build-sanitize
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
SANITIZE_ENV := WATCH_STEP_MS=1000 ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0

test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)" $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS) -LE soak

# The fuzz targets in a clang build of their own: every scan engine that runs here against the plain
# scan, then the signature file reader (with the format's tokens as a dictionary; an input may take
# at most 10 s and 512 MB). `make fuzz` runs each for FUZZ_TIME seconds; `make test` for FUZZ_TEST_TIME. New inputs
# collect in $(FUZZ_BUILD)/corpus and $(FUZZ_BUILD)/corpus-signatures; a failing input is written to
# $(FUZZ_BUILD)/ (keep the scan's in tests/fuzz/regressions, which tst_engines replays, and the
# reader's in tests/fuzz/signatures).
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME ?= 30
FUZZ_TEST_TIME ?= 20

fuzz-build: deps
	@[ -f $(FUZZ_BUILD)/CMakeCache.txt ] || cmake -S . -B $(FUZZ_BUILD) -G Ninja \
	    -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DVANDOFINDER_FUZZ=ON -DVANDOFINDER_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_scan fuzz_signatures

fuzz: fuzz-build
	@mkdir -p $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/corpus-signatures
	ASAN_OPTIONS=detect_leaks=0 $(FUZZ_BUILD)/tests/fuzz/fuzz_scan -max_total_time=$(FUZZ_TIME) \
	    -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus tests/fuzz/regressions
	ASAN_OPTIONS=detect_leaks=0 $(FUZZ_BUILD)/tests/fuzz/fuzz_signatures -max_total_time=$(FUZZ_TIME) \
	    -dict=tests/fuzz/signatures.dict -timeout=10 -malloc_limit_mb=512 -rss_limit_mb=1024 \
	    -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus-signatures tests/fuzz/signatures

# Google Benchmark: every scan engine side by side with the plain scan and a memcpy of the picture
# (scanbench), Find Objects and Take Screen of the window (windowbench), Take Screen and Find Objects
# step by step on Xvfb at each of DESKTOP_BENCH_SIZES (desktopbench), learning a signature
# (learnbench, LEARN_BENCH_ARGS for its options), the markers over the desktop on a private X server
# (markerbench, MARKER_BENCH_ARGS, at each of DESKTOP_BENCH_SIZES), the time from the hot key's press to
# the markers (hotkeybench, HOTKEY_BENCH_ARGS, at each of DESKTOP_BENCH_SIZES), watch (watchbench,
# WATCH_BENCH_ARGS, at each of DESKTOP_BENCH_SIZES without and with a compositing manager, xcompmgr:
# a round, its CPU share, change to markers), then the peak memory. BENCH_ARGS go to scanbench, windowbench and
# desktopbench, e.g. BENCH_ARGS=--benchmark_filter=1920x1080.
BENCH_BUILD ?= build-bench
DESKTOP_BENCH_SIZES ?= 1920x1080 3840x2160

bench: deps
	@scripts/install-deps.sh libbenchmark-dev time wesnoth-1.16-data
	@[ -f $(BENCH_BUILD)/CMakeCache.txt ] || cmake -S . -B $(BENCH_BUILD) -G Ninja \
	    -DCMAKE_BUILD_TYPE=Release -DVANDOFINDER_BENCHMARKS=ON -DVANDOFINDER_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	$(BENCH_BUILD)/bench/scanbench $(BENCH_ARGS)
	$(BENCH_BUILD)/bench/windowbench $(BENCH_ARGS)
	@for size in $(DESKTOP_BENCH_SIZES); do \
	    echo "desktopbench on Xvfb at $$size"; \
	    xvfb-run -a -s "-screen 0 $${size}x24 -nolisten tcp" $(BENCH_BUILD)/bench/desktopbench $(BENCH_ARGS) || exit 1; \
	done
	$(BENCH_BUILD)/bench/learnbench $(LEARN_BENCH_ARGS)
	@for size in $(DESKTOP_BENCH_SIZES); do \
	    echo "markerbench on Xvfb at $$size"; \
	    xvfb-run -a -s "-screen 0 $${size}x24 +extension Composite -nolisten tcp" env QT_QPA_PLATFORM=xcb \
	        $(BENCH_BUILD)/bench/markerbench $(MARKER_BENCH_ARGS) || exit 1; \
	done
	@for size in $(DESKTOP_BENCH_SIZES); do \
	    echo "hotkeybench on Xvfb at $$size"; \
	    xvfb-run -a -s "-screen 0 $${size}x24 -nolisten tcp" env QT_QPA_PLATFORM=xcb \
	        $(BENCH_BUILD)/bench/hotkeybench $(HOTKEY_BENCH_ARGS) || exit 1; \
	done
	@for size in $(DESKTOP_BENCH_SIZES); do for manager in none xcompmgr; do \
	    echo "watchbench on Xvfb at $$size, compositing manager: $$manager"; \
	    xvfb-run -a -s "-screen 0 $${size}x24 -nolisten tcp" sh -c \
	        '[ "$$1" = none ] || { "$$1" & sleep 1; }; QT_QPA_PLATFORM=xcb exec "$$2" $$3' sh \
	        "$$manager" $(BENCH_BUILD)/bench/watchbench "$(WATCH_BENCH_ARGS)" || exit 1; \
	done; done
	bench/portalrate.sh $(BENCH_BUILD) || [ $$? -eq 77 ]
	bench/peakmemory.sh $(BENCH_BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package $(BUILD)/vandofinder_VERSION_ARCH.deb (CPack; install it with apt install ./FILE).
package: build
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)
