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
# converters.  Not part of the tests.
bench: deps
	@bash bench/compare.sh

clean:
	rm -rf build
