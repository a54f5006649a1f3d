#!/usr/bin/env bash
# Writes a translation unit that proves our declarations of a Windows
# interface agree with the real headers: it includes our headers inside
# namespace `ours`, copies each constant's value out while the names are
# still free, then includes the real headers and asserts
#  - for every constant of ours that the real headers define as a macro,
#    that the two are the same 32-bit value (or the same text);
#  - for every enumerator of ours, that the real one has its value;
#  - for every routine of ours, that the real one has the same calling
#    convention and takes arguments of the same sizes and returns a result
#    of the same size;
#  - for every record of ours, that each of its fields lies at the real
#    record's offset, and that the record has the real size and alignment
#    (or, for a record ours declares in an older and shorter form, is no
#    longer than the real one); unions in size and alignment.
# Compiled by the cross compiler, so our headers are seen as 32-bit Windows
# code sees them.
#
#   agreement.sh scsiport|win32 TOP OUTPUT.cpp
#
# Prints four numbers: the constants, enumerators, records (unions
# included) and routines (compared ones) our headers declare. A constant the real headers do not define as a macro (one of our
# own, or an enumerator there) is not compared; each compared one leaves a
# symbol jex_compared_NAME in the object.
set -euo pipefail
mode=$1
top=$2
output=$3

case "$mode" in
scsiport)
    # The port driver's miniport interface and the DDK's.
    ours=(platform/scsiport/srb.h platform/scsiport/miniport.h)
    real=(ntdef.h miniport.h srb.h scsi.h devioctl.h ntddscsi.h)
    # Records ours declares in their NT 4.0 form; later versions appended
    # members. Enumerators that count the kinds a version knows.
    shorter=" HW_INITIALIZATION_DATA PORT_CONFIGURATION_INFORMATION "
    sentinels=" MaximumInterfaceType MaximumBusDataType "
    # Our calling convention, as the DDK defines it, while ours are read.
    prelude='#define NTAPI __attribute__((__stdcall__))'
    after_ours='#undef NTAPI'
    exceptions=" "
    # Our routines carry NTAPI as the DDK's do, so their calling convention
    # is compared too. The address-word conversions and the VMM service are
    # ours alone (casts and a VxD call on Windows).
    conventions=1
    own_routines=" ScsiPortPointerToUlong ScsiPortUlongToPointer _MapPhysToLinear "
    ;;
win32)
    # The Win32 headers the installer includes and the real ones.
    ours=(
        platform/win32/include/windef.h
        platform/win32/include/winerror.h
        platform/win32/kernel32/kernel32.h
        platform/win32/kernel32/process.h
        platform/win32/kernel32/openfile.h
        platform/win32/kernel32/io.h
        platform/win32/kernel32/crt.h
        platform/win32/advapi32/registry.h
        platform/win32/advapi32/winsvc.h
        platform/win32/advapi32/security.h
        platform/win32/lz32/lzexpand.h
        platform/win32/version/winver.h
        platform/win32/ddeml/ddeml.h
        platform/win32/user32/winuser.h
        platform/win32/gdi32/wingdi.h
    )
    real=(windows.h lzexpand.h winver.h ddeml.h io.h fcntl.h share.h process.h direct.h)
    shorter=" "
    sentinels=" "
    prelude='#define WINAPI __attribute__((__stdcall__))
#define CALLBACK __attribute__((__stdcall__))'
    after_ours='#undef WINAPI
#undef CALLBACK'
    # Constants whose real value depends on the Windows version the headers
    # are asked for, where mingw-w64's headers do not follow that request:
    # TOKEN_ALL_ACCESS is 0xF00FF up to NT 4.0 (ours, and what the Windows
    # SDK gives for _WIN32_WINNT 0x0400) and gained TOKEN_ADJUST_SESSIONID
    # with Windows 2000, which mingw-w64's winnt.h always includes.
    exceptions=" TOKEN_ALL_ACCESS "
    # Our Win32 routines carry WINAPI (and the C runtime's and wsprintfA
    # the C convention) as the real ones do.
    conventions=1
    own_routines=" "
    ;;
*)
    echo "usage: agreement.sh scsiport|win32 TOP OUTPUT.cpp" >&2
    exit 2
    ;;
esac

cd "$top"
# "KIND NAME" per constant: KIND is text for a string, value for a number,
# other for a record value (the SID authorities), which is not compared.
sed -n -E 's/^inline constexpr ([A-Za-z_0-9 *]+[ *])([A-Z_][A-Z0-9_]*) = .*/\1|\2/p' "${ours[@]}" |
    awk -F'|' '{
        kind = "other"
        if ($1 ~ /char/) kind = "text"
        else if ($1 ~ /^(ACCESS_MASK|BOOL|BOOLEAN|BYTE|COLORREF|DWORD|HFILE|INT|LONG|LRESULT|REGSAM|SHORT|UCHAR|UINT|ULONG|USHORT|WORD|WPARAM|int|long|unsigned) $/) kind = "value"
        print kind, $2
    }' | sort -u -k2 >"$output.names"

# Enumerators of the enums ours declares (not enum classes), one line or many.
awk '/^enum [A-Za-z_]/ && !/^enum class/ { inside = 1 }
     inside {
         line = $0
         sub(/\/\/.*/, "", line)
         sub(/^.*\{/, "", line)
         if (line ~ /\}/) { sub(/\}.*/, "", line); inside = 0 }
         n = split(line, parts, ",")
         for (i = 1; i <= n; ++i) {
             if (match(parts[i], /[A-Za-z_][A-Za-z0-9_]*/)) print substr(parts[i], RSTART, RLENGTH)
         }
     }' "${ours[@]}" | sort -u >"$output.enumerators"

# "RECORD FIELD" per field of the structs ours declares: fields of the
# struct itself and of its anonymous unions, not of nested named records.
awk '/^struct [A-Za-z_][A-Za-z0-9_]* \{/ { record = $2; depth = 1; skip = 0; next }
     record != "" {
         line = $0
         sub(/\/\/.*/, "", line)
         if (line ~ /\{/) { ++depth; if (line !~ /union *\{/ && skip == 0) skip = depth; next }
         if (line ~ /\}/) {
             if (depth == skip) skip = 0
             if (--depth == 0) record = ""
             next
         }
         if (skip != 0 || line !~ /;/) next
         gsub(/\[[^]]*\]/, "", line)
         gsub(/[()*;]/, " ", line)
         n = split(line, words, " ")
         if (n >= 2) print record, words[n]
     }' "${ours[@]}" >"$output.fields"
records=$(awk '{ print $1 }' "$output.fields" | sort -u)
# Unions are compared in size and alignment only.
unions=$(sed -n -E 's/^union ([A-Za-z_][A-Za-z0-9_]*) \{.*/\1/p' "${ours[@]}" | sort -u)

# The routines ours declare at file scope (not in a namespace of the
# stand-in), by the name before the first parenthesis of a declaration.
for h in "${ours[@]}"; do
    awk '/^namespace / { ++ns } ns > 0 && /^}/ { --ns; next } ns > 0 { next }
         /^(inline|constexpr|using|template|static|extern|#|\/\/|struct|enum|union|typedef)/ { next }
         /^[A-Za-z_][A-Za-z0-9_ *&]*[ *&][A-Za-z_][A-Za-z0-9_]*\(/ {
             line = $0
             sub(/\(.*/, "", line)
             n = split(line, words, /[ *&]+/)
             print words[n]
         }' "$h"
done | sort -u >"$output.routines"

{
    echo "// Generated by agreement.sh: our declarations against the real headers."
    # The standard headers ours include, first and outside the namespace.
    for h in cstddef cstdint cstdio ctime string; do
        echo "#include <$h>"
    done
    # A name the standard headers already define as a macro is set aside
    # while ours are read.
    while read -r kind name; do
        echo "#pragma push_macro(\"$name\")"
        echo "#undef $name"
    done <"$output.names"
    echo "$prelude"
    echo "namespace ours {"
    for h in "${ours[@]}"; do
        echo "#include \"$h\""
    done
    echo "}  // namespace ours"
    echo "$after_ours"
    while read -r kind name; do
        [ "$kind" = other ] || echo "constexpr auto jex_ours_$name = ours::$name;"
        echo "#pragma pop_macro(\"$name\")"
    done <"$output.names"
    # Records and enumerators are named through aliases made now, as a real
    # header may define one of their names as a macro (_finddata_t).
    while read -r name; do
        echo "constexpr int jex_enum_$name = static_cast<int>(ours::$name);"
    done <"$output.enumerators"
    for record in $records $unions; do
        echo "using jex_record_$record = ours::$record;"
    done
    while read -r name; do
        echo "using jex_routine_$name = decltype(&ours::$name);"
    done <"$output.routines"
    for h in "${real[@]}"; do
        echo "#include <$h>"
    done
    cat <<'CPP'
template <class A, class B> constexpr bool JexSameValue(A a, B b)
{
    return static_cast<unsigned int>(a) == static_cast<unsigned int>(b);
}
constexpr bool JexSameText(const char *a, const char *b)
{
    for (; *a != 0 && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}
// The shape of a routine as the machine sees it: calling convention (0 the
// C convention, 1 stdcall, 2 variadic), the size of the result and of each
// argument.
template <class T> constexpr std::size_t JexSize = sizeof(T);
template <> constexpr std::size_t JexSize<void> = 0;
template <class T> struct JexShape;
template <class R, class... A> struct JexShape<R (*)(A...)> {
    static constexpr int convention = 0;
    static constexpr std::size_t sizes[] = {JexSize<R>, sizeof...(A), sizeof(A)...};
};
template <class R, class... A> struct JexShape<R(__attribute__((__stdcall__)) *)(A...)> {
    static constexpr int convention = 1;
    static constexpr std::size_t sizes[] = {JexSize<R>, sizeof...(A), sizeof(A)...};
};
template <class R, class... A> struct JexShape<R (*)(A..., ...)> {
    static constexpr int convention = 2;
    static constexpr std::size_t sizes[] = {JexSize<R>, sizeof...(A), sizeof(A)...};
};
template <class Ours, class Real> constexpr bool JexSameShape(bool conventions)
{
    using O = JexShape<Ours>;
    using W = JexShape<Real>;
    if (conventions ? O::convention != W::convention : (O::convention == 2) != (W::convention == 2)) {
        return false;
    }
    if (sizeof O::sizes != sizeof W::sizes) {
        return false;
    }
    for (std::size_t i = 0; i < sizeof O::sizes / sizeof O::sizes[0]; ++i) {
        if (O::sizes[i] != W::sizes[i]) {
            return false;
        }
    }
    return true;
}
CPP
    while read -r kind name; do
        case "$kind:$exceptions" in
        other:* | *" $name "*) continue ;;
        text:*) test=JexSameText ;;
        *) test=JexSameValue ;;
        esac
        echo "#ifdef $name"
        echo "static_assert($test(jex_ours_$name, $name), \"$name differs from the Windows headers\");"
        echo "int jex_compared_$name;"
        echo "#endif"
    done <"$output.names"
    while read -r name; do
        case "$sentinels" in *" $name "*) continue ;; esac
        echo "static_assert(jex_enum_$name == static_cast<int>(::$name),"
        echo "              \"enumerator $name differs from the Windows headers\");"
    done <"$output.enumerators"
    for record in $records $unions; do
        case "$shorter" in
        *" $record "*) echo "static_assert(sizeof(jex_record_$record) <= sizeof(::$record)," ;;
        *) echo "static_assert(sizeof(jex_record_$record) == sizeof(::$record) && alignof(jex_record_$record) == alignof(::$record)," ;;
        esac
        echo "              \"$record differs from the Windows headers in size or alignment\");"
    done
    while read -r name; do
        case "$own_routines" in *" $name "*) continue ;; esac
        echo "static_assert(JexSameShape<jex_routine_$name, decltype(&::$name)>($conventions),"
        echo "              \"$name differs from the Windows headers in convention, result or arguments\");"
    done <"$output.routines"
    while read -r record field; do
        echo "static_assert(offsetof(jex_record_$record, $field) == offsetof(::$record, $field),"
        echo "              \"$record.$field is not where the Windows headers have it\");"
    done <"$output.fields"
} >"$output"
echo "$(wc -l <"$output.names") $(wc -l <"$output.enumerators") $(echo $records $unions | wc -w)" \
    "$(($(wc -l <"$output.routines") - $(echo $own_routines | wc -w)))"
