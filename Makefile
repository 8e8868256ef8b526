# Entry points for a fresh machine: `make run` and `make test`.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
CLANG_BUILD ?= build-clang
FUZZ_SECONDS ?= 10
JOBS ?= $(shell nproc)
# Further cmake settings, e.g. CMAKE_ARGS=-DZEP_BENCH=OFF (CI builds no benchmark).
CMAKE_ARGS ?=
CONFIGURE = cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

.PHONY: deps deps-clang build run run-menu run-form run-web test sanitize test-sanitize build-clang test-clang fuzz bench bench-web clean

deps:
	scripts/install-deps

deps-clang:
	scripts/install-deps clang

build: deps
	$(CONFIGURE) -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/run-example $(BUILD)

# The menu example with screen-section fields: full screen on a terminal, line mode in a pipe.
run-menu: build
	scripts/run-example $(BUILD) MENU

# The order-entry form of the windowing runtime: a window with a display, else its snapshot.
run-form: build
	scripts/run-form $(BUILD)

# The web example: a stencil page whose COBOL service program answers each posted form.
run-web: build
	@echo "Open http://127.0.0.1:8080/index.srf in a browser (Ctrl+C ends the server)."
	$(BUILD)/bin/zephttpd --web-root $(BUILD)/examples/web

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

sanitize: deps
	$(CONFIGURE) -B $(SANITIZE_BUILD) -DZEP_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)

test-sanitize: sanitize
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# The whole tree built with clang 14 and the fuzz targets: everything under the address and
# undefined-behaviour sanitizers with libFuzzer's coverage, so one build serves both.
build-clang: deps-clang
	CC=clang-14 CXX=clang++-14 $(CONFIGURE) -B $(CLANG_BUILD) -DZEP_FUZZ=ON
	cmake --build $(CLANG_BUILD) -j $(JOBS)

# The whole test suite in the clang build, under the address and undefined-behaviour sanitizers.
test-clang: build-clang
	ctest --test-dir $(CLANG_BUILD) --output-on-failure -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS seconds on its seeds.
fuzz: build-clang
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/run-fuzz $(CLANG_BUILD)

# The files and loop benchmarks beside GnuCOBOL and SQLite: a table of time ratios, then one of
# the system calls per operation and their time (idle machine).
bench: build
	scripts/install-deps peers
	bench/run_table.sh $(BUILD)

# zephttpd's static file and handler page beside nginx-light's static file under wrk (idle machine).
bench-web: build
	bench/web/run_table.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(CLANG_BUILD)
