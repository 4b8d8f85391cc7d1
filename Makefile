# The two set-up commands.  Both install what is missing, then configure
# and build with CMake.
#   make demo   the main job on the bundled sample
#   make test   every test

BUILD := build/default

.PHONY: all deps build demo test clean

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

clean:
	rm -rf build
