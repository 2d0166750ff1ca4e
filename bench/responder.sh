#!/bin/sh
# The object as a Linux administrator would serve it: a minimal pass_persist
# responder in shell, for comparison with the host and halvern.dll.
region=.1.3.6.1.4.1.572931
while read -r command; do
    case $command in
    PING) echo PONG ;;
    get) read -r oid; echo NONE ;;
    set) read -r oid; read -r value; echo not-writable ;;
    getnext)
        read -r oid
        rest=${oid#"$region"}
        arc=${rest#.}
        arc=${arc%%.*}
        # Before the object: the enterprise OID itself, or an arc under 1000.
        if [ -z "$rest" ] || { [ "$rest" != "$oid" ] && [ "${#arc}" -lt 4 ]; }; then
            printf '%s\n%s\n%s\n' "$region.1000" integer 23
        else
            echo NONE
        fi ;;
    esac
done
