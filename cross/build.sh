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
# Windows GUI for setup) and a subsystem version Windows 95 and NT 4.0
# load; the entry point (DriverEntry for the driver, the C runtime's GUI
# start-up for setup); base relocations present; no import but the allowed
# ones (SCSIPORT.SYS for the driver; system DLLs for setup, and none of the
# 64-bit routines old MSVCRT.DLLs lack); no static constructors in the
# driver; a correct image checksum; the deliverable's version signature
# record as the first "jExSiG" of the file, byte for byte; setup's icon 120
# and dialogs 100 to 107 as resources; and our port driver and Win32
# declarations against the DDK and windows.h (agreement.sh). Prints a short
# summary and exits non-zero on any failure: 1 when a build or a check
# fails, 77 when a tool it needs is missing. JEX_JOBS sets the build's
# parallel jobs.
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
        exit 77
    fi
done
gen=()
command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)

# project NAME [CMAKE ARGS...]: configures (once) and builds cross/NAME as
# its own CMake project in OUTDIR/NAME.
project() {
    local name=$1 dir="$out/$1"
    shift
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        say "configuring $dir"
        cmake -S "$top/cross/$name" -B "$dir" "${gen[@]}" \
            -DCMAKE_TOOLCHAIN_FILE="$top/cross/toolchain-i686-mingw.cmake" "$@" >/dev/null
    fi
    say "building $dir"
    if ! cmake --build "$dir" -j "$jobs" >"$dir.log" 2>&1; then
        cat "$dir.log" >&2
        echo "cross: building $name failed (log: $dir.log)" >&2
        exit 1
    fi
}

# Two host programs: the checker of checksums and signature records, and
# the writer of the installer's resource script.
say "building the host tools"
host_cxx=(c++ -std=c++20 -O1 -Wall -Wextra -Werror -I"$top")
"${host_cxx[@]}" -o "$out/image_check" "$top/cross/check/image_check.cpp" \
    "$top/common/version_signature.cpp"
"${host_cxx[@]}" -o "$out/make_resources" "$top/cross/setup/make_resources.cpp" \
    "$top/setup/shell/page_templates.cpp"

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
    # Windows 95 and NT 4.0 load nothing that asks for a later subsystem.
    local major
    major=$(objdump_field "$dump" MajorSubsystemVersion)
    [ "${major:-99}" -le 4 ] || fail "$name: subsystem version $major, which Windows 95 and NT 4.0 do not load"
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

# strip stamps each image with the time SOURCE_DATE_EPOCH names (else now):
# the last commit's time, so that the same source gives the same image.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct 2>/dev/null || echo 0)}
export SOURCE_DATE_EPOCH

# resources DUMP: "type id" per resource of the image, from the resource
# directory `objdump -p` prints (types at the first level, ids at the
# second), both in decimal.
resources() {
    local type id
    awk '/^[0-9a-f]+   Entry: ID:/   { sub(/,$/, "", $4); type = $4; next }
         /^[0-9a-f]+     Entry: ID:/ { sub(/,$/, "", $4); print type, $4 }' "$1" |
        while read -r type id; do
            printf '%d %d\n' "$type" "$id"
        done
}

# agreement MODE REAL-NAME [COMPILER FLAGS...]: compiles what agreement.sh
# writes for MODE and sets $agreement to a line for the summary.
agreement() {
    local mode=$1 name=$2 dir="$out/agreement" constants enumerators records routines compared
    shift 2
    mkdir -p "$dir"
    read -r constants enumerators records routines < <("$top/cross/agreement.sh" "$mode" "$top" "$dir/$mode.cpp")
    if "$prefix-g++" -std=c++20 -Wall -Wextra -Werror "$@" -I"$top" -c "$dir/$mode.cpp" -o "$dir/$mode.o" \
        2>"$dir/$mode.log"; then
        "$nm" "$dir/$mode.o" >"$dir/$mode.symbols"
        compared=$(grep -c 'jex_compared_' "$dir/$mode.symbols" || true)
        agreement="$routines routines, $records records, $enumerators enumerators and $compared constants agree with $name ($constants constants declared; the others are not macros there or depend on the Windows version)"
    else
        cat "$dir/$mode.log" >&2
        fail "our $mode declarations disagree with $name (log: $dir/$mode.log)"
        agreement="DISAGREE with $name"
    fi
}

# --- The driver ---------------------------------------------------------------
project driver
driver_built="$out/driver/jexi2o.sys"
"$strip" -o "$out/jexi2o.sys" "$driver_built"
"$objdump" -h "$driver_built" >"$out/jexi2o.sys.sections"
if awk '$2 ~ /^\.(ctors|dtors|CRT|tls)/ { found = 1 } END { exit !found }' "$out/jexi2o.sys.sections"; then
    fail "jexi2o.sys: has static constructors or thread-local data, which no loader runs for a driver"
fi
agreement scsiport "the DDK" -isystem "/usr/$prefix/include/ddk"
echo
check_image jexi2o.sys "$driver_built" "$out/jexi2o.sys" native _DriverEntry@8 driver scsiport.sys
printf '  ours        %s\n' "$agreement"
# GlobalJexI2oSig is the driver's name for its record: both in read-only data.
for symbol in _GlobalJexI2oSig _GlobalDriverSignature; do
    awk -v s="$symbol" '$3 == s && $2 == "R" { found = 1 } END { exit !found }' "$out/jexi2o.sys.symbols" ||
        fail "jexi2o.sys: no $symbol in its read-only data"
done

# --- The installer ------------------------------------------------------------
agreement win32 "windows.h" -DWINVER=0x0400 -D_WIN32_WINNT=0x0400 -DNOMINMAX -DSTRICT
mkdir -p "$out/setup-resources"
"$out/make_resources" "$out/setup-resources"
project setup -DJEX_SETUP_RC="$out/setup-resources/setup.rc"
setup_built="$out/setup/setup.exe"
"$strip" -o "$out/setup.exe" "$setup_built"
echo
# The C runtime is the system's MSVCRT.DLL, there on every Windows the
# installer supports; DDE is part of USER32.
check_image setup.exe "$setup_built" "$out/setup.exe" windows _WinMainCRTStartup setup \
    kernel32.dll user32.dll gdi32.dll advapi32.dll lz32.dll version.dll shell32.dll msvcrt.dll
# MSVCRT.DLL of Windows 95 to 2000 has none of the 64-bit time and file
# routines of later runtimes.
late=$(awk '$1 == "msvcrt.dll" && $2 ~ /64/ { print $2 }' "$out/setup.exe.imports" | tr '\n' ' ')
[ -z "$late" ] || fail "setup.exe: imports routines older MSVCRT.DLLs lack: $late"
# Icon 120 (RT_GROUP_ICON 14) with its image (RT_ICON 3, id 1) and the
# dialogs 100 to 107 (RT_DIALOG 5).
resources "$out/setup.exe.objdump" >"$out/setup.exe.resources"
missing=""
for wanted in "14 120" "3 1" "5 100" "5 101" "5 102" "5 103" "5 104" "5 105" "5 106" "5 107"; do
    grep -qx "$wanted" "$out/setup.exe.resources" || missing="$missing [$wanted]"
done
[ -z "$missing" ] || fail "setup.exe: resources missing (type id):$missing"
printf '  resources   icon 120, dialogs 100-107 (%s in all)\n' "$(wc -l <"$out/setup.exe.resources")"
printf '  ours        %s\n' "$agreement"

echo
if [ "$failures" -ne 0 ]; then
    echo "cross: $failures check(s) failed" >&2
    exit 1
fi
echo "cross: all checks passed"
