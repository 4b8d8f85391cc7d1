#!/usr/bin/env bash
# Checks that every C and C++ file of the project is laid out as
# .clang-format says; with --fix, lays them out so.  Files the project did
# not write (third_party/, build trees, node_modules) are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(--dry-run -Werror)
[ "${1:-}" = "--fix" ] && mode=(-i)
git ls-files -z -- '*.c' '*.cpp' '*.h' ':!:third_party/**' | xargs -0 -r clang-format "${mode[@]}"
