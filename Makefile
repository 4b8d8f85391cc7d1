# The two set-up commands.  Both install what is missing, then configure
# and build with CMake.
#   make demo   the main job on the bundled sample
#   make test   every test
#   make bench  the benchmarks (speed and memory, not tests)

BUILD := build/default

.PHONY: all deps build demo test bench clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default

demo: build
	@bash scripts/demo.sh $(BUILD)

test: build
	ctest --preset default

# Speed and memory: the driver against raw I/O, the tool against the other
# converters, and the batch throughput over a tree of FILES sheets (e.g.
# make bench RUNS=3 FILES=1000 for a quicker look).  Not part of the tests.
RUNS ?= 5
FILES ?= 10000
BATCH_RUNS ?= 3

bench: deps
	@bash bench/compare.sh --runs $(RUNS) --files $(FILES) --batch-runs $(BATCH_RUNS)

clean:
	rm -rf build
