#!/usr/bin/env bash
# Every test: the native suite (with the Wine parity test of base.fmt and
# the Python package), then the ASan + UBSan build of the native suite with
# a bounded smoke run of every fuzz target, then the .deb installed and run.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --workflow --preset default
cmake --workflow --preset asan
bash tools/test-deb.sh
