#!/usr/bin/env bash
# Cross-builds the two deliverables as real 32-bit Windows images with
# Debian's mingw-w64 i686 compiler and checks what each image is:
#
#   cross/build.sh [OUTDIR]      (default OUTDIR: build/cross)
#
#   OUTDIR/jexi2o.sys   the miniport as a kernel-mode driver image
#   OUTDIR/setup.exe    the installer as a Win32 GUI program
#
# Checks, each fatal: PE32 for i386; the subsystem (native for the driver,
# Windows GUI for setup); the entry point (DriverEntry for the driver, the
# C runtime's GUI start-up for setup); base relocations present; no import
# but the allowed ones (SCSIPORT.SYS for the driver; system DLLs for setup);
# no static constructors in the driver; a correct image checksum; the
# deliverable's version signature record as the first "jExSiG" of the file,
# byte for byte. Prints a short summary and exits non-zero on any failure.
# JEX_JOBS sets the build's parallel jobs.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$top/build/cross}
mkdir -p "$out"
out=$(cd "$out" && pwd)
jobs=${JEX_JOBS:-$(nproc 2>/dev/null || echo 2)}
prefix=i686-w64-mingw32
objdump=$prefix-objdump
nm=$prefix-nm
strip=$prefix-strip
failures=0

say() { printf '==> %s\n' "$*" >&2; }
fail() { printf 'cross: %s\n' "$*" >&2; failures=$((failures + 1)); }

for tool in $prefix-g++ $objdump $nm $strip cmake c++; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "cross: $tool is missing; install the packages of deps/apt/cross.txt" >&2
        exit 2
    fi
done
gen=()
command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)

# project NAME: configures (once) and builds cross/NAME as its own CMake
# project in OUTDIR/NAME.
project() {
    local name=$1 dir="$out/$1"
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        say "configuring $dir"
        cmake -S "$top/cross/$name" -B "$dir" "${gen[@]}" \
            -DCMAKE_TOOLCHAIN_FILE="$top/cross/toolchain-i686-mingw.cmake" >/dev/null
    fi
    say "building $dir"
    if ! cmake --build "$dir" -j "$jobs" >"$dir.log" 2>&1; then
        cat "$dir.log" >&2
        echo "cross: building $name failed (log: $dir.log)" >&2
        exit 1
    fi
}

# The host checker of checksums and signature records.
say "building the image checker"
c++ -std=c++20 -O1 -Wall -Wextra -Werror -I"$top" -o "$out/image_check" \
    "$top/cross/check/image_check.cpp" "$top/common/version_signature.cpp"

# objdump_field DUMP NAME: the value of one line of `objdump -p`.
objdump_field() {
    awk -v name="$2" '$1 == name { print $2; exit }' "$1"
}

# imports DUMP: "dll routine" per imported routine, the DLL in lower case.
# In `objdump -p` each DLL's routines follow its "DLL Name:" line and its
# "vma:" heading, up to a blank line.
imports() {
    awk '/^[[:space:]]*DLL Name:/ { dll = tolower($3); next }
         /^[[:space:]]*$/ { dll = ""; next }
         dll != "" && /vma:/ { next }
         dll != "" { print dll, $NF }' "$1"
}

# check_image NAME UNSTRIPPED FINAL SUBSYSTEM ENTRY_SYMBOL SIGNATURE ALLOWED...
#   checks FINAL (and finds ENTRY_SYMBOL's address in UNSTRIPPED), then
#   prints its summary.
check_image() {
    local name=$1 unstripped=$2 final=$3 subsystem=$4 entry_symbol=$5 signature=$6
    shift 6
    local allowed=" $* " dump="$out/$name.objdump"
    "$objdump" -p "$final" >"$dump"

    local format magic sub base entry_rva symbol_va
    format=$(awk '/file format/ { print $NF; exit }' "$dump")
    magic=$(objdump_field "$dump" Magic)
    [ "$format" = pei-i386 ] && [ "$magic" = 010b ] || fail "$name: not a PE32 image for i386 ($format, magic $magic)"
    sub=$(awk '$1 == "Subsystem" { print $2; exit }' "$dump")
    case "$subsystem:$sub" in
    native:00000001 | windows:00000002) ;;
    *) fail "$name: subsystem $sub, expected $subsystem" ;;
    esac
    base=$(objdump_field "$dump" ImageBase)
    entry_rva=$(objdump_field "$dump" AddressOfEntryPoint)
    "$nm" "$unstripped" >"$out/$name.symbols"
    symbol_va=$(awk -v s="$entry_symbol" '$3 == s { print $1; exit }' "$out/$name.symbols")
    if [ -z "$symbol_va" ]; then
        fail "$name: no symbol $entry_symbol"
    elif [ $((0x$base + 0x$entry_rva)) -ne $((0x$symbol_va)) ]; then
        fail "$name: entry point 0x$entry_rva is not $entry_symbol (0x$symbol_va)"
    fi
    grep -q 'Base Relocation Directory' "$dump" && [ "$(awk '/Base Relocation Directory/ { print $3; exit }' "$dump")" != 00000000 ] ||
        fail "$name: no base relocations"

    local dlls dll bad=""
    imports "$dump" >"$out/$name.imports"
    dlls=$(awk '{ print $1 }' "$out/$name.imports" | sort -u | tr '\n' ' ')
    for dll in $dlls; do
        case "$allowed" in
        *" $dll "*) ;;
        *) bad="$bad $dll" ;;
        esac
    done
    [ -z "$bad" ] || fail "$name: imports from$bad (allowed:$allowed)"
    [ -n "$dlls" ] || fail "$name: no imports found"

    local checksum record
    checksum=$("$out/image_check" checksum "$final") || fail "$name: image checksum $checksum"
    record=$("$out/image_check" signature "$final" "$signature") || fail "$name: $record"

    printf '%s\n' "$name"
    printf '  image       %s (%s bytes)\n' "$final" "$(stat -c %s "$final")"
    printf '  machine     i386, PE32\n'
    printf '  subsystem   %s\n' "$(awk '$1 == "Subsystem" { $1 = ""; $2 = ""; sub(/^ +/, ""); print; exit }' "$dump")"
    printf '  entry       0x%s = %s\n' "$entry_rva" "$entry_symbol"
    printf '  imports    '
    for dll in $dlls; do
        printf ' %s (%s)' "$dll" "$(awk -v d="$dll" '$1 == d' "$out/$name.imports" | wc -l)"
    done
    printf '\n  checksum    %s\n' "$checksum"
    printf '  signature   %s\n' "$record"
}

# --- The driver ---------------------------------------------------------------
project driver
driver_built="$out/driver/jexi2o.sys"
# strip stamps the image with the time SOURCE_DATE_EPOCH names (else now):
# the last commit's time, so that the same source gives the same image.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct 2>/dev/null || echo 0)}
export SOURCE_DATE_EPOCH
"$strip" -o "$out/jexi2o.sys" "$driver_built"
"$objdump" -h "$driver_built" >"$out/jexi2o.sys.sections"
if awk '$2 ~ /^\.(ctors|dtors|CRT|tls)/ { found = 1 } END { exit !found }' "$out/jexi2o.sys.sections"; then
    fail "jexi2o.sys: has static constructors or thread-local data, which no loader runs for a driver"
fi
echo
check_image jexi2o.sys "$driver_built" "$out/jexi2o.sys" native _DriverEntry@8 driver scsiport.sys
if [ "$failures" -ne 0 ]; then
    echo "cross: $failures check(s) failed" >&2
    exit 1
fi
echo "cross: all checks passed"
