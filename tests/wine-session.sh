#!/bin/sh
# One Wine session for a whole test run, started before the tests and
# stopped after them:
#   wine-session.sh start|stop PREFIX WINESERVER WINE
# Wine's server and its services outlive the program that started them, and
# hold on to its standard error: a test that started them would wait for
# them to exit, and the next test would start them again. Started here, they
# write to nothing, and each test's Wine program starts in a few milliseconds.
set -eu
action=$1 server=$3 wine=$4
export WINEPREFIX="$2" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=

case $action in
start)
    # One left over in the test bed's prefix, from the build or an
    # interrupted run, is ended first: a test must not start it again.
    "$server" -k 2>/dev/null || true
    "$server" -w
    # Kept up while tests come within a minute of each other; it ends by
    # itself a minute after an interrupted run.
    "$server" -p60 </dev/null >/dev/null 2>&1
    "$wine" wineboot </dev/null >/dev/null 2>&1
    ;;
stop)
    "$server" -k 2>/dev/null || true
    "$server" -w
    ;;
*)
    echo "usage: wine-session.sh start|stop PREFIX WINESERVER WINE" >&2
    exit 2
    ;;
esac
