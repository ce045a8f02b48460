# The two commands of the README: `make test` and `make run`.
JOBS ?= $(shell nproc)

.PHONY: test test-busy run deps build-debug build-release bundle bench clean screenshots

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

# The whole suite three times with every core kept busy beside it: a test that holds
# only on an idle machine fails here. stress-ng is ended by its PID however the runs end.
test-busy: build-debug
	@stress-ng --cpu $$(nproc) --timeout 4h --quiet & stress=$$!; \
	trap 'kill $$stress 2>/dev/null; wait $$stress 2>/dev/null' EXIT; \
	trap 'exit 130' INT TERM; \
	for run in 1 2 3; do \
	  echo "test-busy: run $$run of 3 beside stress-ng --cpu $$(nproc)"; \
	  ctest --preset debug -j $(JOBS) --output-on-failure || exit 1; \
	done

# The bundle's programs only: the manager, the gateways, riskwarden, the services root
# and the terminal runtime (no tests).
BUNDLE_TARGETS = qel_tarrow_manager Meshwarden Nodewarden Framewarden Shellwarden Deskwarden riskwarden \
  terminal_runner tarrow_services_root

# Builds the optimised bundle and starts the manager in the foreground.
run: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target $(BUNDLE_TARGETS)
	@scripts/run

# Pictures of the manager's interface kit, menu-bar panel and windows, light and dark, drawn
# offscreen into build/release/screenshots for review.
screenshots: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target tarrow_manager_screenshots
	@build/release/qel_tarrow_manager/shell/tarrow_manager_screenshots build/release/screenshots
	@cmake --build --preset release -j $(JOBS) --target tarrow_manager_window_screenshots
	@build/release/qel_tarrow_manager/shell/windows/tarrow_manager_window_screenshots build/release/screenshots
	@cmake --build --preset release -j $(JOBS) --target tarrow_manager_plugin_screenshots
	@build/release/qel_tarrow_manager/shell/plugins/tarrow_manager_plugin_screenshots build/release/screenshots
	@cmake --build --preset release -j $(JOBS) --target tarrow_manager_install_pane_screenshots
	@build/release/qel_tarrow_manager/shell/installpanes/tarrow_manager_install_pane_screenshots build/release/screenshots
	@cmake --build --preset release -j $(JOBS) --target tarrow_manager_terminal_card_screenshots
	@build/release/qel_tarrow_manager/setup/terminal/tarrow_manager_terminal_card_screenshots build/release/screenshots
	@cmake --build --preset release -j $(JOBS) --target tarrow_manager_permission_screenshots
	@build/release/qel_tarrow_manager/setup/computeruse/tarrow_manager_permission_screenshots build/release/screenshots
	@cmake --build --preset release -j $(JOBS) --target tarrow_manager_setup_screenshots
	@build/release/qel_tarrow_manager/setup/tarrow_manager_setup_screenshots build/release/screenshots

bench: build-release
	@bench/run-all

clean:
	rm -rf build
