#!/bin/sh
# Builds halvern.dll and the service host alone, makes the one Wine prefix
# they need meanwhile, serves halvern.dll through snmpd (the AgentX master)
# and the host (its subagent) on a free loopback port, walks it with
# snmpwalk, and stops what it started. With --walk, the host walks the
# agent by itself, with no snmpd: the quickest look.
# The build's and Wine's messages go to log files, named if a step fails.
set -eu
cd "$(dirname "$0")/.."
walk_only=""
case "${1-}" in
--walk) walk_only=yes ;;
"") ;;
*) echo "usage: sh scripts/demo.sh [--walk]" >&2; exit 2 ;;
esac
sh scripts/setup.sh

top=$(pwd)
bin=$top/build/release/bin
demo=$top/build/release/demo
prefix=$demo/wineprefix
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(dirname "$(readlink -f "$wine")")/wineserver
mkdir -p "$demo"
failed() {
    echo "demo: $1; see $2" >&2
    tail -n 20 "$2" >&2
    exit 1
}
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=

# Wine's first-run set-up beside the build, which it does not depend on.
booting=""
if [ ! -f "$prefix/system.reg" ]; then
    "$wine" wineboot --init </dev/null >"$demo/wineboot.log" 2>&1 &
    booting=$!
fi
# The host's program alone, not its tests: its project configured, then built.
{
    cmake --preset release &&
    cmake --build --preset release -j "$(nproc)" --target halvern agenthost-configure &&
    cmake --build build/release/host -j "$(nproc)" --target agenthost
} >"$demo/build.log" 2>&1 || failed "the build failed" "$demo/build.log"
if [ -n "$booting" ]; then
    wait "$booting" || failed "Wine could not make its prefix" "$demo/wineboot.log"
fi

if [ -n "$walk_only" ]; then
    echo "\$ agenthost --agent Z:$bin/halvern.dll --walk .1.3.6.1.4.1.572931"
    "$wine" "$bin/agenthost.exe.so" --agent "Z:$bin/halvern.dll" --walk .1.3.6.1.4.1.572931 \
        2>"$demo/host.log" || failed "the host's walk failed" "$demo/host.log"
    echo "halvern.dll: $bin/halvern.dll"
    exit 0
fi

# mktemp -d makes a folder only we may enter: the AgentX socket lives there.
work=$(mktemp -d)
port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export MIBS= SNMP_PERSISTENT_DIR="$work/persist"
sed "s|@SOCKET@|$work/agentx/master|" scripts/snmpd.conf.in > "$work/snmpd.conf"

snmpd="" host=""
stop() {
    for pid in $host $snmpd; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    "$wineserver" -w 2>/dev/null || true
    rm -rf "$work"
}
trap stop EXIT

/usr/sbin/snmpd -f -C -c "$work/snmpd.conf" -Lf "$demo/snmpd.log" "udp:127.0.0.1:$port" \
    </dev/null >/dev/null 2>&1 &
snmpd=$!
"$wine" "$bin/agenthost.exe.so" --agent "Z:$bin/halvern.dll" --agentx "$work/agentx/master" \
    --log "$demo/host.log" </dev/null >/dev/null 2>>"$demo/host.log" &
host=$!

# The host joins snmpd once Wine has started it.
tries=0
until snmpgetnext -On -v2c -c public -t 1 -r 0 "127.0.0.1:$port" .1.3.6.1.4.1.572931 2>/dev/null \
        | grep -q '^\.1\.3\.6\.1\.4\.1\.572931\.'; do
    tries=$((tries + 1))
    if [ "$tries" -ge 60 ]; then
        echo "demo: snmpd and the host did not answer; see $demo/snmpd.log and $demo/host.log" >&2
        tail -n 20 "$demo/snmpd.log" "$demo/host.log" >&2 2>/dev/null || true
        exit 1
    fi
    sleep 0.5
done

echo "\$ snmpwalk -v2c -c public -On 127.0.0.1:$port .1.3.6.1.4.1.572931"
snmpwalk -v2c -c public -On "127.0.0.1:$port" .1.3.6.1.4.1.572931
echo "halvern.dll: $bin/halvern.dll"
