# Front door: every target installs what is missing first, so a fresh machine needs nothing else.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
# CMake's own install_manifest.txt is rewritten by every installation,
# the test suite's trial one included.
INSTALLED_LIST = $(BUILD_DIR)/varnelo-installed.txt

.PHONY: deps configure build run test test-asan fuzz bench clean format install uninstall deb

deps:
	@bash tools/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/varnelo

# Seconds any one test may take (a test's own TIMEOUT property wins): a hang
# fails that test instead of stalling the whole run.
TEST_TIMEOUT ?= 300

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout $(TEST_TIMEOUT) -j $(JOBS)

test-asan: export LSAN_OPTIONS = suppressions=$(CURDIR)/tools/lsan.supp
test-asan:
	$(MAKE) test BUILD_DIR=build-asan BUILD_TYPE=Debug CMAKE_FLAGS=-DVARNELO_SANITIZE=ON TEST_TIMEOUT=900

# A release build of its own, only what the benchmarks run.
BENCH_DIR ?= build-bench
BENCH_TARGETS = varnelo-cli bench_max_bytes_tries bench_resize_floor bench_heif_floor bench_png_read bench_png_read_libpng \
  bench_png_save bench_png_save_libpng bench_convert_floor bench_colour_tag bench_png_whole

bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS) --target $(BENCH_TARGETS)
	bash bench/run.sh $(BENCH_DIR)

# Each fuzz target for FUZZ_SECONDS (300) in its own build folder (clang).
fuzz: deps
	bash fuzz/run.sh

# Both programs, the desktop entry and the icons under $(PREFIX) (DESTDIR for
# staging); the list of installed files is kept for uninstall.
install: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) --target varnelo varnelo-cli varnelo_icon_files -j $(JOBS)
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)
	cp $(BUILD_DIR)/install_manifest.txt $(INSTALLED_LIST)

# The Debian package varnelo_<version>-1_<arch>.deb in $(BUILD_DIR), packed by
# debhelper from the programs of that build, which the configure step gives
# the flags of dpkg-buildflags (DEB_BUILD_OPTIONS and DEB_BUILD_MAINT_OPTIONS
# honoured; parallel=N sets the jobs, nostrip keeps the symbols).
deb: JOBS := $(or $(patsubst parallel=%,%,$(filter parallel=%,$(DEB_BUILD_OPTIONS))),$(JOBS))
deb: configure
	cmake --build $(BUILD_DIR) --target deb -j $(JOBS)
	@echo "Paket: $$(ls -t $(BUILD_DIR)/varnelo_*.deb | head -n1)"

uninstall:
	@test -f $(INSTALLED_LIST) || { echo "Nichts installiert (keine $(INSTALLED_LIST))"; exit 1; }
	xargs -d '\n' rm -f -- < $(INSTALLED_LIST)
	rm -f $(INSTALLED_LIST)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-*
