#!/bin/sh
# Builds everything, serves halvern.dll through snmpd (the AgentX master) and
# the service host (its subagent) on a free loopback port, walks it with
# snmpwalk, and stops what it started.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null

top=$(pwd)
bin=$top/build/release/bin
prefix=$top/build/release/wineprefix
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
    WINEPREFIX=$prefix /usr/lib/wine/wineserver -w 2>/dev/null || true
    rm -rf "$work"
}
trap stop EXIT

/usr/sbin/snmpd -f -C -c "$work/snmpd.conf" -Lf "$work/snmpd.log" "udp:127.0.0.1:$port" \
    </dev/null >/dev/null 2>&1 &
snmpd=$!
env WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
    /usr/lib/wine/wine64 "$bin/agenthost.exe.so" --agent "Z:$bin/halvern.dll" \
    --agentx "$work/agentx/master" --log "$work/host.log" </dev/null >/dev/null 2>&1 &
host=$!

# The host joins snmpd once Wine has started it.
tries=0
until snmpgetnext -On -v2c -c public -t 1 -r 0 "127.0.0.1:$port" .1.3.6.1.4.1.572931 2>/dev/null \
        | grep -q '^\.1\.3\.6\.1\.4\.1\.572931\.'; do
    tries=$((tries + 1))
    if [ "$tries" -ge 60 ]; then
        echo "demo: snmpd and the host did not answer; see below" >&2
        cat "$work/snmpd.log" "$work/host.log" >&2 2>/dev/null || true
        exit 1
    fi
    sleep 0.5
done

echo "\$ snmpwalk -v2c -c public -On 127.0.0.1:$port .1.3.6.1.4.1.572931"
snmpwalk -v2c -c public -On "127.0.0.1:$port" .1.3.6.1.4.1.572931
echo "halvern.dll: $bin/halvern.dll"
