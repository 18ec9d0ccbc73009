#!/bin/sh
# Checks that a Windows executable is what users can copy and run on its own: the expected PE
# format and architecture, the console subsystem, and no MinGW runtime DLL among its imports.
#   check_pe.sh EXE FORMAT ARCHITECTURE   e.g. check_pe.sh postfix2prefix.exe pei-i386 i386
set -eu
exe=$1 format=$2 arch=$3
objdump=$(command -v objdump || command -v x86_64-w64-mingw32-objdump)
header=$("$objdump" -f "$exe")
private=$("$objdump" -p "$exe")
echo "$header"
command -v file >/dev/null && file "$exe"
status=0
echo "$header" | grep -q "file format $format\$" || { echo "FAIL: not $format"; status=1; }
echo "$header" | grep -q "architecture: $arch" || { echo "FAIL: not $arch"; status=1; }
echo "$private" | grep -q "Subsystem.*(Windows CUI)" || { echo "FAIL: not a console program"; status=1; }
dlls=$(echo "$private" | sed -n 's/^[[:space:]]*DLL Name: //p')
echo "imports: $(echo $dlls)"
if echo "$dlls" | grep -qiE 'libstdc|libgcc|libwinpthread'; then
    echo "FAIL: needs MinGW runtime DLLs"
    status=1
fi
[ "$status" -eq 0 ] && echo "ok: $format $arch console executable, self-contained"
exit "$status"
