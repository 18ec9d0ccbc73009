#!/bin/sh
# Starts or stops the wineserver that the Windows end-to-end tests share, in the prefix named by
# WINEPREFIX.
#   wine_server.sh start LOADER EXE
#   wine_server.sh stop
# Starting also initialises the prefix and runs EXE once with a lone 'e' as its input, so that
# a loader that cannot run it fails here, with a reason, rather than case by case. Where the
# kernel refuses to run LOADER at all (a 32-bit loader on a machine that runs no 32-bit code),
# it says so and exits with 77, which ctest reports as skipped. The server ends by itself a
# minute after its last client, so an interrupted or single-test run leaves nothing behind.
# Wine's background services get /dev/null for every standard stream so that they hold none of
# the test's pipes open.
set -eu
server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
case "${1:-}" in
start)
    loader=$2 exe=$3
    [ -x "$loader" ] || { echo "FAIL: no Wine loader $loader: install it (see the README)"; exit 1; }
    if ! refusal=$("$loader" --version 2>&1 </dev/null); then
        case "$refusal" in
        *"Exec format error"*)
            case "$(file -b "$loader")" in
            *32-bit*80386*) kind="32-bit x86" ;;
            *) kind="$(file -b "$loader" | cut -d, -f1,2)" ;;
            esac
            echo "SKIP: this machine runs no $kind programs:" \
                 "the kernel refuses $loader (Exec format error)"
            exit 77
            ;;
        esac
        echo "FAIL: $loader --version: $refusal"
        exit 1
    fi
    echo "Windows end-to-end tests: $refusal, $loader"
    mkdir -p "$WINEPREFIX"
    # A server left over from an interrupted run would refuse to start a second one.
    "$server" -k </dev/null >/dev/null 2>&1 || true
    "$server" -p60 </dev/null >/dev/null 2>&1
    "$loader" wineboot --init </dev/null >/dev/null 2>&1
    echo "wineserver running for $WINEPREFIX"
    # Wine can exit with status 0 having run nothing, and may print its own complaints, so what
    # counts is that the program wrote its prompt.
    if [ "$(echo e | "$loader" "$exe" 2>/dev/null | head -c 18)" != "Input the Express(" ]; then
        echo "FAIL: $loader ran $exe, which did not write its prompt"
        exit 1
    fi
    echo "$exe runs"
    ;;
stop)
    "$server" -k </dev/null >/dev/null 2>&1 || true
    echo "wineserver stopped"
    ;;
*)
    echo "usage: $0 start LOADER EXE | stop" >&2
    exit 2
    ;;
esac
