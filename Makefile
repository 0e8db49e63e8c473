# Entry points: `make run`, `make run-client`, `make test`, `make bench`, `make package`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
# Most tests wait on sockets, child processes and SQLite far more than they compute: three at a
# time per core keep a small machine's cores busy; at most 16, for the memory of the sanitizers.
TEST_JOBS  ?= $(shell n=$$(( $(JOBS) * 3 )); [ $$n -gt 16 ] && n=16; echo $$n)
CMAKE_GEN  := -G Ninja

# A clone in any folder reuses what ccache compiled for another: paths below this folder are
# hashed relative to it, and the build folder's own path is left out of the hash.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all bootstrap configure build run run-client test test-build test-asan test-tsan bench \
        package deb fuzz format clean

all: build

# What the programs alone need; `make test`, `make bench` and `make format` install more.
bootstrap:
	@scripts/bootstrap run

# Configuring again is cheap and picks up GoogleTest once `make test` has installed it.
configure:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: bootstrap configure
	cmake --build $(BUILD) -j $(JOBS)

# arkwell keeps its vault in its working directory: give it one of its own. Builds only arkwell.
run: bootstrap configure
	cmake --build $(BUILD) -j $(JOBS) --target arkwell
	mkdir -p var
	cd var && ../$(BUILD)/src/arkwell/arkwell $(ARGS)

# The client keeps no files; it starts where it is.
run-client: bootstrap configure
	cmake --build $(BUILD) -j $(JOBS) --target client
	$(BUILD)/src/client/client $(ARGS)

# Every test in the normal build, the installed-package test among them on a package made from
# that build, then under AddressSanitizer + UndefinedBehaviorSanitizer, then the threaded ones
# under ThreadSanitizer; each stage's time is printed at the end.
export ARK_STAGE_LOG := $(CURDIR)/$(BUILD)/stage-times.tsv
STAGE := scripts/stage
test:
	@rm -f $(ARK_STAGE_LOG)
	@$(STAGE) install scripts/bootstrap test
	@$(STAGE) build $(MAKE) --no-print-directory configure test-build
	@$(STAGE) package $(MAKE) --no-print-directory deb
	@$(STAGE) tests sh -c 'cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(TEST_JOBS)'
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-tsan
	@$(STAGE) --report

test-build:
	cmake --build $(BUILD) -j $(JOBS)

# Everything once more, windows and the end-to-end runs of the programs included, under
# AddressSanitizer + UndefinedBehaviorSanitizer, at -O1 with line tables only, which builds and
# runs faster than -O0 with full debug information and still names file and line in a report.
# Every process writes its reports into sanitizer-reports/, so a report from a program that a test
# starts fails the run even where the test does not read that program's output. lsan.supp lists
# leaks that are not ours, with reasons.
ASAN_REPORTS = $(CURDIR)/$(ASAN_BUILD)/sanitizer-reports
test-asan:
	@scripts/bootstrap test
	@$(STAGE) "asan build" sh -c 'cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
		"-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DARK_SANITIZE=ON && cmake --build $(ASAN_BUILD) -j $(JOBS)'
	@rm -rf $(ASAN_REPORTS) && mkdir -p $(ASAN_REPORTS)
	@$(STAGE) "asan tests" sh -c 'cd $(ASAN_BUILD) && QT_QPA_PLATFORM=offscreen \
		ASAN_OPTIONS=detect_leaks=1:log_path=$(ASAN_REPORTS)/asan \
		LSAN_OPTIONS=suppressions=$(CURDIR)/lsan.supp:print_suppressions=0 \
		UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$(ASAN_REPORTS)/ubsan \
		ctest --output-on-failure -j $(TEST_JOBS); status=$$?; \
		if [ -n "$$(ls -A $(ASAN_REPORTS))" ]; then cat $(ASAN_REPORTS)/*; exit 1; fi; exit $$status'

# The libraries without Qt under ThreadSanitizer, with the tests that start threads. Reports fail
# the run; tsan.supp holds the few that are not ours, each with its reason.
test-tsan:
	@scripts/bootstrap test
	@$(STAGE) "tsan build" sh -c 'cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DARK_SANITIZE_THREAD=ON -DARK_WITH_QT=OFF && cmake --build $(TSAN_BUILD) -j $(JOBS)'
	@$(STAGE) "tsan tests" sh -c 'cd $(TSAN_BUILD) && \
		TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tsan.supp" \
		ctest --output-on-failure -j $(TEST_JOBS)'

bench:
	@scripts/bootstrap bench
	$(MAKE) --no-print-directory configure build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b || exit 1; done

# The three Debian packages (build/arkwell-server_<version>_<arch>.deb, build/arkwell_...,
# build/arkwell-client_...), then a check of what they install.
package:
	@scripts/bootstrap test
	$(MAKE) --no-print-directory configure build
	$(MAKE) --no-print-directory deb
	cd $(BUILD) && ctest -R '^package\.' --output-on-failure

# The packages of what $(BUILD) holds, without building it again.
deb:
	cd $(BUILD) && cpack -G DEB

# libFuzzer targets (clang, its own build folder), each run for FUZZ_SECONDS from fuzz/corpus.
fuzz:
	@scripts/bootstrap test
	@scripts/bootstrap-fuzz
	cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_COMPILER=clang++-19 -DARK_FUZZ=ON -DARK_WITH_QT=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

format:
	@scripts/bootstrap dev
	find src tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
