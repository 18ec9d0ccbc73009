#!/bin/sh
# Starts or stops the wineserver that the Windows end-to-end tests share, in the prefix named by
# WINEPREFIX.
#   wine_server.sh start ROUTE EXE LOADER...
#   wine_server.sh stop
# LOADER... is the command that runs Windows programs here, chosen when the build was configured,
# and ROUTE says which it is (native, emulated, named). Starting also initialises the prefix and
# runs EXE once with a lone 'e' as its input, so that a loader that cannot run it fails here,
# with a reason, rather than case by case. The server ends by itself a minute after its last
# client, so an interrupted or single-test run leaves nothing behind. Wine's background services
# get /dev/null for every standard stream so that they hold none of the test's pipes open.
set -eu
server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
case "${1:-}" in
start)
    route=$2 exe=$3
    shift 3
    echo "Windows end-to-end tests, route $route: $*"
    mkdir -p "$WINEPREFIX"
    # A server left over from an interrupted run would refuse to start a second one.
    "$server" -k </dev/null >/dev/null 2>&1 || true
    "$server" -p60 </dev/null >/dev/null 2>&1
    "$@" wineboot --init </dev/null >/dev/null 2>&1
    echo "wineserver running for $WINEPREFIX"
    # Wine can exit with status 0 having run nothing, and may print its own complaints, so what
    # counts is that the program wrote its prompt.
    if [ "$(echo e | "$@" "$exe" 2>/dev/null | head -c 18)" != "Input the Express(" ]; then
        echo "FAIL: $* ran $exe, which did not write its prompt"
        exit 1
    fi
    echo "$exe runs"
    ;;
stop)
    "$server" -k </dev/null >/dev/null 2>&1 || true
    echo "wineserver stopped"
    ;;
*)
    echo "usage: $0 start ROUTE EXE LOADER... | stop" >&2
    exit 2
    ;;
esac
