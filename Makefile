# The two commands of the README: `make test` and `make run`.
JOBS ?= $(shell nproc)

.PHONY: test run deps build-debug build-release bundle bench clean screenshots

deps:
	@scripts/install-deps

build-debug: deps
	@cmake --preset debug >/dev/null
	@cmake --build --preset debug -j $(JOBS)

build-release: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

test: build-debug
	@ctest --preset debug -j $(JOBS)

# Builds the optimised bundle and starts the main program in the foreground.
run: build-release
	@scripts/run

# Pictures of the manager's interface kit, menu-bar panel and windows, light and dark, drawn
# offscreen into build/release/screenshots for review.
screenshots: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target tarrow_manager_screenshots
	@build/release/qel_tarrow_manager/shell/tarrow_manager_screenshots build/release/screenshots
	@cmake --build --preset release -j $(JOBS) --target tarrow_manager_window_screenshots
	@build/release/qel_tarrow_manager/shell/windows/tarrow_manager_window_screenshots build/release/screenshots

bench: build-release
	@bench/run-all

clean:
	rm -rf build
