#!/bin/sh
# Installs what building and testing halvern needs, only what is missing,
# and any further Debian packages named on the command line.
# Debian 12; run as root or with sudo at hand. Safe to run again.
set -eu

packages="cmake make gcc pkgconf dpkg-dev python3 googletest g++-mingw-w64-x86-64-win32 wine wine64 wine64-tools libsnmp-dev snmp snmpd snmptrapd smitools wixl msitools osslsigncode openssl util-linux $*"

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" \
        || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "setup: installing$missing"
as_root=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "setup: need root (or sudo) to install$missing" >&2; exit 1; }
    as_root=sudo
fi
$as_root apt-get update -q
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -q --no-install-recommends $missing
