#!/bin/sh
# Checks the installed package's unit where systemd is not PID 1: serves
# halvern with the unit's command, as its user, under the unit's
# restrictions as far as namespaces, setpriv and a seccomp filter give them,
# through an snmpd of its own (the system's program, with the system's views
# and communities and the package's drop-in, on a free loopback port),
# walks it, stops what it started, and prints systemd-analyze's exposure.
# Run as root, after apt install ./halvern-agenthost_*.deb.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh python3-seccomp
unit=/lib/systemd/system/agenthost.service
[ -f "$unit" ] || { echo "check-unit: $unit is not installed" >&2; exit 1; }
setting() { sed -n "s/^$1=//p" "$unit" | head -1; }
user=$(setting User)
state=/var/lib/$(setting StateDirectory)

# A folder of its own outside /tmp, which the host's /tmp hides, that the
# host's user may pass through to the socket.
work=$(mktemp -d /run/check-unit.XXXXXX)
chmod 0755 "$work"
port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# The system's views and communities, then the package's drop-in, with a
# socket of this check's own.
{
    grep -E '^[[:space:]]*(view|rocommunity)[[:space:]]' /etc/snmp/snmpd.conf || true
    echo "includeFile /etc/snmp/snmpd.conf.d/agenthost.conf"
    echo "agentXSocket $work/agentx/master"
} > "$work/snmpd.conf"
snmpd="" sandbox=""
stop() {
    for pid in $sandbox $snmpd; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap stop EXIT
# Its persistent data in the folder too, owned by the user it becomes.
install -d -o Debian-snmp -m 0700 "$work/persist"
MIBS= SNMP_PERSISTENT_DIR="$work/persist" /usr/sbin/snmpd -f -C -c "$work/snmpd.conf" -u Debian-snmp -g Debian-snmp \
    -I -smux,mteTrigger,mteTriggerConf -Lf "$work/snmpd.log" "udp:127.0.0.1:$port" \
    </dev/null >/dev/null 2>&1 &
snmpd=$!

# ExecStart, with this snmpd's socket in place of the system's.
command=$(setting ExecStart | sed "s|--agentx [^ ]*|--agentx $work/agentx/master|")
# Own mount, PID, network (PrivateNetwork), UTS (ProtectHostname) and IPC
# namespaces; in them ProtectProc=invisible with ProcSubset=pid,
# PrivateDevices, ProtectSystem=strict but the state folder,
# ProtectKernelTunables and ProtectKernelLogs, ProtectControlGroups (/sys read-only),
# PrivateTmp, ProtectHome; then the user with NoNewPrivileges,
# CapabilityBoundingSet=, UMask, PrivateUsers (its own user mapped alone)
# and the system call filter of scripts/unit-filter.py.
cp scripts/unit-filter.py "$work/filter.py"

# shellcheck disable=SC2086
export UNIT_FILTER_KILL="${UNIT_FILTER_KILL-}" UNIT_FILTER_MDWE="${UNIT_FILTER_MDWE-}" \
    UNIT_FILTER_DENY="${UNIT_FILTER_DENY-}"
unshare --mount --pid --net --uts --ipc --fork --propagation private sh -eu -c '
user=$1 state=$2 work=$3
shift 3
mount -t proc -o hidepid=invisible,subset=pid proc /proc
mount -t tmpfs -o mode=1777 tmpfs /tmp
mkdir /tmp/dev
mount -t tmpfs -o mode=0755 tmpfs /tmp/dev
for n in null zero full random urandom tty; do
    touch /tmp/dev/$n
    mount --bind /dev/$n /tmp/dev/$n
done
mkdir /tmp/dev/pts /tmp/dev/shm
mount -t devpts -o newinstance,ptmxmode=0666 devpts /tmp/dev/pts
ln -s pts/ptmx /tmp/dev/ptmx
mount -t tmpfs -o mode=1777 tmpfs /tmp/dev/shm
mount --move /tmp/dev /dev
mount --bind "$state" "$state"
for m in $(awk "{ print \$5 }" /proc/self/mountinfo | sort -r); do
    case $m in /proc | /proc/* | /dev | /dev/* | "$state") continue ;; esac
    mount -o remount,bind,ro "$m"
done
mount -t tmpfs -o mode=1777 tmpfs /tmp
mount -t tmpfs -o mode=1777 tmpfs /var/tmp
for h in /home /root /run/user; do
    if [ -d $h ]; then mount -t tmpfs -o ro,mode=0755 tmpfs $h; fi
done
umask 0077
exec setpriv --reuid "$user" --regid "$user" --init-groups --no-new-privs \
    --bounding-set -all --inh-caps -all \
    env -i HOME="$state" PATH=/usr/bin:/bin WINEPREFIX="$state/wineprefix" \
        WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
        UNIT_FILTER_KILL="$UNIT_FILTER_KILL" UNIT_FILTER_MDWE="$UNIT_FILTER_MDWE" \
        UNIT_FILTER_DENY="$UNIT_FILTER_DENY" \
    unshare --user --map-current-user /usr/bin/python3 "$work/filter.py" "$@"
' sandbox "$user" "$state" "$work" $command > "$work/host.log" 2>&1 &
sandbox=$!

started=$(date +%s.%N)
tries=0
until MIBS= snmpgetnext -On -v2c -c public -t 1 -r 0 "127.0.0.1:$port" .1.3.6.1.4.1.572931 2>/dev/null \
        | grep -q '^\.1\.3\.6\.1\.4\.1\.572931\.'; do
    tries=$((tries + 1))
    if [ "$tries" -ge 120 ] || ! kill -0 "$sandbox" 2>/dev/null; then
        echo "check-unit: the host did not serve under the unit's restrictions" >&2
        cat "$work/host.log" "$work/snmpd.log" >&2
        exit 1
    fi
    sleep 0.25
done
echo "served under the unit's restrictions after $(echo "$(date +%s.%N) - $started" | bc) s"
echo "\$ snmpwalk -v2c -c public -On 127.0.0.1:$port .1.3.6.1.4.1.572931"
MIBS= snmpwalk -v2c -c public -On "127.0.0.1:$port" .1.3.6.1.4.1.572931
# The supervisor is the sandbox's child: its stop is the unit's.
kill -TERM "$(pgrep -P "$sandbox")"
status=0
wait "$sandbox" || status=$?
sandbox=""
echo "the host stopped with status $status"
systemd-analyze security --offline=true "$unit" | tail -1
