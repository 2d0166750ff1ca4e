#!/bin/sh
# Builds halvern in release form and runs every test under Wine, with the
# release workflow preset (configure, build, test), on all of the machine's cores.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
jobs=$(nproc)
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs} \
CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$jobs} \
    cmake --workflow --preset release
