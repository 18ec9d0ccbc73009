#!/bin/sh
# Starts or stops the one persistent wineserver that the Windows end-to-end tests share, in the
# prefix named by WINEPREFIX.
#   wine_server.sh start MODE EXE [LOADER]   MODE says how LOADER runs EXE; no LOADER: none can
#   wine_server.sh stop
# Starting also initialises the prefix and runs EXE once with a lone 'e' as its input, so that
# a loader that cannot run it fails here, with a reason, rather than case by case. Wine's
# background services get /dev/null for every standard stream so that they hold none of the
# test's pipes open.
set -eu
server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
case "${1:-}" in
start)
    mode=$2 exe=$3 loader=${4:-}
    echo "Windows end-to-end tests: $mode"
    [ -n "$loader" ] || { echo "FAIL: nothing here runs $exe"; exit 1; }
    mkdir -p "$WINEPREFIX"
    # A server left over from an interrupted run would refuse to start a second one.
    "$server" -k </dev/null >/dev/null 2>&1 || true
    "$server" -p </dev/null >/dev/null 2>&1
    "$loader" wineboot --init </dev/null >/dev/null 2>&1
    echo "wineserver running for $WINEPREFIX"
    # Wine can exit with status 0 having run nothing (WoW64 mode without the 32-bit DLLs), and
    # may print its own complaints, so what counts is that the program wrote its prompt.
    if [ "$(echo e | "$loader" "$exe" 2>/dev/null | head -c 18)" != "Input the Express(" ]; then
        echo "FAIL: $loader ran $exe, which did not write its prompt (WINEDLLPATH=${WINEDLLPATH:-})"
        exit 1
    fi
    echo "$exe runs"
    ;;
stop)
    "$server" -k </dev/null >/dev/null 2>&1 || true
    echo "wineserver stopped"
    ;;
*)
    echo "usage: $0 start MODE EXE [LOADER] | stop" >&2
    exit 2
    ;;
esac
