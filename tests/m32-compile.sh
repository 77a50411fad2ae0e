#!/usr/bin/env bash
# Compiles every module source for 32-bit x86, where static_asserts pin the
# host records' offsets and sizes.
set -euo pipefail
cxx="$1"; src="$2"
out="$(mktemp -d)"; trap 'rm -rf "$out"' EXIT
for f in "$src"/frame/*.cpp "$src"/formats/*.cpp; do
  case "$f" in */runtime_*.cpp) continue ;; esac
  "$cxx" -m32 -std=c++20 -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics \
    -Wall -Werror=return-type -I"$src" -c "$f" -o "$out/$(basename "$f").o"
done
echo "compiled $(ls "$out" | wc -l) module sources for i386"
