# Entry points: `make run`, `make run-client`, `make test`, `make bench`, `make package`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

# A clone in any folder reuses what ccache compiled for another: paths below this folder are
# hashed relative to it, and the build folder's own path is left out of the hash.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all bootstrap build run run-client test test-asan test-tsan bench package fuzz format clean

all: build

bootstrap:
	@scripts/bootstrap

$(BUILD)/build.ninja: CMakeLists.txt | bootstrap
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: bootstrap $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# arkwell keeps its vault in its working directory: give it one of its own.
run: build
	mkdir -p var
	cd var && ../$(BUILD)/src/arkwell/arkwell $(ARGS)

# The client keeps no files; it starts where it is.
run-client: build
	$(BUILD)/src/client/client $(ARGS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-asan
	$(MAKE) test-tsan

# Everything once more, windows and the end-to-end runs of the programs included, under
# AddressSanitizer + UndefinedBehaviorSanitizer. Every process writes its reports into
# sanitizer-reports/, so a report from a program that a test starts fails the run even where the
# test does not read that program's output. lsan.supp lists leaks that are not ours, with reasons.
ASAN_REPORTS = $(CURDIR)/$(ASAN_BUILD)/sanitizer-reports
test-asan: bootstrap
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DARK_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	rm -rf $(ASAN_REPORTS) && mkdir -p $(ASAN_REPORTS)
	cd $(ASAN_BUILD) && QT_QPA_PLATFORM=offscreen \
		ASAN_OPTIONS=detect_leaks=1:log_path=$(ASAN_REPORTS)/asan \
		LSAN_OPTIONS=suppressions=$(CURDIR)/lsan.supp:print_suppressions=0 \
		UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$(ASAN_REPORTS)/ubsan \
		ctest --output-on-failure -j $(JOBS); status=$$?; \
		if [ -n "$$(ls -A $(ASAN_REPORTS))" ]; then cat $(ASAN_REPORTS)/*; exit 1; fi; exit $$status

# The same libraries under ThreadSanitizer. Reports fail the run; tsan.supp holds the few that
# are not ours, each with its reason.
test-tsan: bootstrap
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARK_SANITIZE_THREAD=ON -DARK_WITH_QT=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tsan.supp" \
		ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b || exit 1; done

# The Debian package (build/arkwell_<version>_<arch>.deb), then a check of what it installs.
package: build
	cd $(BUILD) && cpack -G DEB
	cd $(BUILD) && ctest -R '^package\.' --output-on-failure

# libFuzzer targets (clang, its own build folder), each run for FUZZ_SECONDS from fuzz/corpus.
fuzz: bootstrap
	@scripts/bootstrap-fuzz
	cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_COMPILER=clang++-19 -DARK_FUZZ=ON -DARK_WITH_QT=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

format:
	find src tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
