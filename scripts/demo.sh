#!/bin/sh
# Builds the release halvern.dll and says where it is.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target halvern >/dev/null
echo "halvern.dll: $(pwd)/build/release/bin/halvern.dll"
