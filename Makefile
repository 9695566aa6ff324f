# Shortcuts for the README's commands; CMake presets do the work.
.PHONY: demo test setup

SECONDS ?= 5

# The Pi program on the virtual panel: console, SECONDS of live clock, pictures.
demo:
	bash scripts/demo.sh $(SECONDS)

test:
	bash scripts/test.sh

setup:
	bash scripts/setup.sh
