#!/bin/sh
# Starts or stops the one persistent wineserver that the Windows end-to-end tests share, in the
# prefix named by WINEPREFIX. Starting also initialises the prefix; Wine's background services
# get /dev/null for every standard stream so that they hold none of the test's pipes open.
set -eu
loader=$(command -v wine64 || echo /usr/lib/wine/wine64)
server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
case "${1:-}" in
start)
    mkdir -p "$WINEPREFIX"
    "$server" -p </dev/null >/dev/null 2>&1
    "$loader" wineboot --init </dev/null >/dev/null 2>&1
    echo "wineserver running for $WINEPREFIX"
    ;;
stop)
    "$server" -k </dev/null >/dev/null 2>&1 || true
    echo "wineserver stopped"
    ;;
*)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
