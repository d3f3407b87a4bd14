# Convenience entry points over CMake; BUILD_DIR may be overridden.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# The build's own make runs below this one: no "Entering directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: all test example clean

all:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: all
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Builds quietly (the log stays in the build directory, and is shown when
# the build fails), then compiles and runs the example.
example:
	@mkdir -p $(BUILD_DIR)
	@echo "== building into $(BUILD_DIR)/ (log: $(BUILD_DIR)/build.log)"
	@$(MAKE) all > $(BUILD_DIR)/build.log 2>&1 || { tail -n 40 $(BUILD_DIR)/build.log; exit 1; }
	@TCLLIBPATH=$(CURDIR)/$(BUILD_DIR) DREMLIN_BUILD_DIR=$(CURDIR)/$(BUILD_DIR) tclsh examples/run_example.tcl

clean:
	rm -rf $(BUILD_DIR)
