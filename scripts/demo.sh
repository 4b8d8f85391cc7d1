#!/usr/bin/env bash
# The main job on the bundled sample.  Argument: the build directory.
set -euo pipefail
build=${1:-build/default}
"$build/tools/calsprobe" "$build/driver/libqelcals.so.1"
