#!/bin/sh
# Runs every benchmark in one go on the release build and prints the results
# (kept in build/release/bench-results.txt): the call cost and scaling
# of halvern.dll against the platform's floor, the long stress run, and
# three runs through snmpd with a C manager, the host against a native
# AgentX subagent and snmpd's own object, with their targets and the CPU per
# binding of each process and serving thread, then the allocations per
# binding counted in runs of their own; and the supervisor's cost of
# watching a worker's memory. About six minutes on an idle machine.
set -eu
cd "$(dirname "$0")/.."
began=$(date +%s)
sh scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null

top=$(pwd)
build=$top/build/release
prefix=$build/wineprefix
wine="env WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= /usr/lib/wine/wine64"
export HALVERN_BIN_DIR="$build/bin" HALVERN_SOURCE_DIR="$top" HALVERN_WINEPREFIX="$prefix" \
    HALVERN_WINE=/usr/lib/wine/wine64 HALVERN_SNMPD=/usr/sbin/snmpd \
    HALVERN_SNMPTRAPD=/usr/sbin/snmptrapd
# The manager, the native subagent and the allocation counter, built with
# the rest (bench/native/).
tools=$build/bench-tools
# The harness is imported from the source tree: no bytecode is written there.
export PYTHONDONTWRITEBYTECODE=1
trap 'WINEPREFIX=$prefix /usr/lib/wine/wineserver -w 2>/dev/null || true' EXIT

results=$build/bench-results.txt
echo "bench: running, about six minutes; the results go to $results"
{
    echo "halvern $(git describe --always --dirty 2>/dev/null || echo '(no git)'), $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
    echo "wine: $(/usr/lib/wine/wine64 --version), snmpd: $(/usr/sbin/snmpd -v | sed -n 's/^NET-SNMP version: *//p')"
    echo "load at the start: $(uptime)"
    echo
    (cd "$build/bin" && $wine callcost.exe halvern.dll)
    echo
    echo "stress: 1 000 000 mixed calls on 8 threads against the model"
    stress=$(cd "$build/bin" && HALVERN_STRESS_CALLS=1000000 $wine agent_tests.exe \
        --gtest_filter='*MixedRequestsOnManyThreads*') || { echo "$stress"; exit 1; }
    echo "$stress" | grep -E '^stress|OK'
    echo
    python3 bench/through_snmpd.py 50 400 15 3 "$tools"
    echo
    "$tools/watchcost"
    echo
    echo "load at the end: $(uptime)"
    echo "bench: $(( $(date +%s) - began )) s in all, the build included"
} >"$results" 2>&1 || { cat "$results"; echo "bench: failed" >&2; exit 1; }
cat "$results"
