# The two set-up commands: `make run` and `make test`. Both install the Debian packages that are
# missing, configure and build first.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

SAMPLE := data/sample.png

.PHONY: all deps build run test test-sanitize install clean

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

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer in a build
# directory of its own; any report fails the test that caused it. Qt and the system libraries are
# not instrumented: LeakSanitizer's reports of leaks inside them (and only them) are suppressed by
# tests/lsan.supp.
SANITIZE_BUILD ?= build-sanitize
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
SANITIZE_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0

test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)" $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
