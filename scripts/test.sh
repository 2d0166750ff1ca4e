#!/bin/sh
# Builds halvern in release form and runs every test under Wine, with the
# release workflow preset (configure, build, test), on all of the machine's
# cores: a build job a core, and two tests a core, since the end-to-end
# tests wait on Wine's server and snmpd as much as they compute. Then a run
# stopped with SIGTERM after 20 s must leave nothing behind
# (tests/check_stop.py).
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cores=$(nproc)
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$cores} \
CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$((2 * cores))} \
    cmake --workflow --preset release
python3 -B tests/check_stop.py build/release
