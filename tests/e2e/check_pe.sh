#!/bin/sh
# Checks that a Windows executable is what users can copy and run on its own: the expected PE
# format and architecture, the console subsystem, and no MinGW runtime DLL among its imports;
# and that it carries its file properties: a version resource with VERSION, the version of
# project() that CMake passes in, read back from the executable by MinGW's windres. Its
# zero-initialised static data stays under 1 MiB: Windows charges it to every start of the
# program, so the table of slabs, 8 MiB on 64-bit Windows, is reserved on first use instead.
#   check_pe.sh EXE FORMAT ARCHITECTURE VERSION   e.g. check_pe.sh p.exe pei-i386 i386 1.0.0
set -eu
exe=$1 format=$2 arch=$3 version=$4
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

bss=$("$objdump" -h "$exe" | awk '$2 == ".bss" { print $3 }')
echo "zero-initialised static data (.bss): $((0x${bss:-0})) bytes"
if [ "$((0x${bss:-0}))" -ge "$((1 << 20))" ]; then
    echo "FAIL: 1 MiB or more of zero-initialised static data"
    status=1
fi

case $arch in
    i386) windres=i686-w64-mingw32-windres ;;
    *) windres=x86_64-w64-mingw32-windres ;;
esac
resource=$("$windres" -i "$exe" -O rc 2>&1) || true
echo "version resource:"
echo "$resource" | grep -E 'VERSION|VALUE' || true
numbers="$(echo "$version" | sed 's/\./, /g'), 0"
for field in FILEVERSION PRODUCTVERSION; do
    echo "$resource" | grep -qx " *$field $numbers" ||
        { echo "FAIL: no $field $numbers"; status=1; }
done
for value in '"FileVersion", "'"$version"'"' '"ProductVersion", "'"$version"'"' \
        '"ProductName", "postfix2prefix"' '"OriginalFilename", "postfix2prefix.exe"' \
        '"CompanyName", "[^"]' '"FileDescription", "[^"]'; do
    echo "$resource" | grep -q "VALUE $value" || { echo "FAIL: no VALUE $value"; status=1; }
done
[ "$status" -eq 0 ] && echo "ok: $format $arch console executable, self-contained, version $version"
exit "$status"
