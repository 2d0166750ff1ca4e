#!/bin/sh
# One Wine session a prefix for a whole test run, started before the tests
# and stopped after them:
#   wine-session.sh start|stop WINESERVER WINE PREFIX...
# Wine's server and its services outlive the program that started them, and
# hold on to its standard error: a test that started them would wait for
# them to exit, and the next test would start them again. Started here, they
# write to a file, and each test's Wine program starts in a few milliseconds.
# The prefixes are taken one after another, so that no two Wine servers
# start side by side.
set -eu
action=$1 server=$2 wine=$3
shift 3
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=

start() {
    export WINEPREFIX="$1"
    # One left over, from the build or an interrupted run, is ended first: a
    # test must not start it again.
    "$server" -k 2>/dev/null || true
    "$server" -w
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        # The build makes it; made here too, so that the run does not
        # depend on it being there still.
        echo "wine-session.sh: no Wine prefix at $WINEPREFIX; making it" >&2
        rm -rf "$WINEPREFIX"
        "$wine" wineboot --init </dev/null >/dev/null
        "$server" -w
    fi
    # Kept up while tests come within a minute of each other; it ends by
    # itself a minute after an interrupted run. What it and the services
    # write goes to a file, shown if the start fails. The services, and the
    # services they start, run without address randomisation, as the tests'
    # own Wine programs do (harness.py's wine_command says why).
    errors="$WINEPREFIX/session-errors.txt"
    if ! { "$server" -p60 && setarch -R "$wine" wineboot; } </dev/null >/dev/null 2>"$errors"; then
        cat "$errors" >&2
        exit 1
    fi
}

stop() {
    export WINEPREFIX="$1"
    "$server" -k 2>/dev/null || true
    "$server" -w
}

case $action in
start|stop)
    for prefix; do $action "$prefix"; done
    ;;
*)
    echo "usage: wine-session.sh start|stop WINESERVER WINE PREFIX..." >&2
    exit 2
    ;;
esac
