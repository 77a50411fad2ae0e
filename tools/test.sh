#!/usr/bin/env bash
# Every test: the native suite (with the Wine parity test of base.fmt and
# the Python package), then the ASan + UBSan build of the native suite with
# a bounded smoke run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --workflow --preset default
cmake --workflow --preset asan
