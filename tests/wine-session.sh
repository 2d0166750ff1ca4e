#!/bin/sh
# One Wine session a prefix for a whole test run, started before the tests
# and stopped after them:
#   wine-session.sh start|stop WINESERVER WINE [--from PREFIX] PREFIX...
# Wine's server and its services outlive the program that started them, and
# hold on to its standard error: a test that started them would wait for
# them to exit, and the next test would start them again. Started here, they
# write to a file, and each test's Wine program starts in a few milliseconds.
# The prefixes are taken one after another, so that no two Wine servers
# start side by side. --from: each prefix is made afresh as a copy of that
# one (tests/prefix.py) before its session starts.
#
# A stopped run (SIGTERM or SIGINT to ctest's group, or ctest killed) runs
# no cleanup test: a watch started with the sessions ends them, and with
# them every Wine process of their prefixes, once the signal reaches it or
# ctest is gone.
set -eu
action=$1 server=$2 wine=$3
shift 3
from=
if [ "${1-}" = --from ]; then
    from=$2
    shift 2
fi
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=

start() {
    export WINEPREFIX="$1"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        # The build makes it; made here too, so that the run does not
        # depend on it being there still.
        echo "wine-session.sh: no Wine prefix at $WINEPREFIX; making it" >&2
        rm -rf "$WINEPREFIX"
        "$wine" wineboot --init </dev/null >/dev/null
        "$server" -w
    fi
    # Kept up while tests come within a minute of each other. What it and
    # the services write goes to a file, shown if the start fails. The
    # services, and the services they start, run without address
    # randomisation, as the tests' own Wine programs do (harness.py's
    # wine_command says why); wineboot by its path, which spares a start of
    # start.exe (harness.py's wine).
    errors="$WINEPREFIX/session-errors.txt"
    if ! { "$server" -p60 && setarch -R "$wine" 'C:\windows\system32\wineboot.exe'; } \
            </dev/null >/dev/null 2>"$errors"; then
        cat "$errors" >&2
        exit 1
    fi
}

# All at once: each server ends its Wine processes, then each is waited for,
# and the folder it leaves behind, TMPDIR/wine-*/server-DEVICE-INODE (of the
# prefix) with its lock, is removed.
stop() {
    for prefix; do WINEPREFIX=$prefix "$server" -k 2>/dev/null & done
    wait
    for prefix; do
        WINEPREFIX=$prefix "$server" -w
        [ -d "$prefix" ] || continue
        # shellcheck disable=SC2046
        name=$(printf 'server-%x-%x' $(stat -c '%d %i' "$prefix"))
        for folder in "${TMPDIR:-/tmp}"/wine-*/"$name"; do
            [ -d "$folder" ] || continue
            rm -rf "$folder"
            rmdir "${folder%/*}" 2>/dev/null || true
        done
    done
}

# The watch of an earlier start, by its pid, if that is still the watch:
# killed, with no stop of its own, since its sessions are stopped next.
end_watch() {
    [ -f "$1" ] || return 0
    pid=$(cat "$1")
    rm -f "$1"
    if tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -q "wine-session.sh watch"; then
        kill -KILL "$pid" 2>/dev/null || true
    fi
}

case $action in
start)
    end_watch "$1.watch"
    # Those left over, from the build or an interrupted run, are ended
    # first: a test must not start them again.
    stop "$@"
    if [ -n "$from" ]; then
        python3 -B "$(dirname "$0")/prefix.py" copy "$from" "$@"
    fi
    for prefix; do start "$prefix"; done
    sh "$0" watch "$server" "$wine" "$PPID" "$@" </dev/null >/dev/null 2>&1 &
    echo $! >"$1.watch"
    ;;
stop)
    end_watch "$1.watch"
    stop "$@"
    ;;
watch)
    # $1: ctest's pid, looked for each second.
    ctest=$1
    shift
    trap 'trap "" TERM INT HUP; stop "$@"; exit 0' TERM INT HUP
    while kill -0 "$ctest" 2>/dev/null; do
        sleep 1
    done
    stop "$@"
    ;;
*)
    echo "usage: wine-session.sh start|stop WINESERVER WINE [--from PREFIX] PREFIX..." >&2
    exit 2
    ;;
esac
