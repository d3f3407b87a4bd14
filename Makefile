# Convenience entry points over CMake; BUILD_DIR may be overridden.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all test example clean

all:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: all
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

example: all
	TCLLIBPATH=$(CURDIR)/$(BUILD_DIR) DREMLIN_BUILD_DIR=$(CURDIR)/$(BUILD_DIR) tclsh examples/run_example.tcl

clean:
	rm -rf $(BUILD_DIR)
