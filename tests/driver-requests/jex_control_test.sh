#!/usr/bin/env bash
# `jex control` as a person uses it: the driver's signature, the adapter
# count and a device's TID, as an IOCTL and tunnelled, in both flavours; a
# short buffer and bad usage. Usage: jex_control_test.sh PATH-TO-JEX
set -u
jex=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() {  # expect WHAT PATTERN COMMAND...: the output of COMMAND holds PATTERN
    local what=$1 pattern=$2; shift 2
    local out
    out=$("$@" 2>&1) || fail "$what: exit $? from $*: $out"
    grep -qF -- "$pattern" <<<"$out" || fail "$what: no '$pattern' in: $out"
}

cat > "$dir/adapters.toml" <<'TOML'
[[adapter]]
name = "first"

[[adapter.port]]
[[adapter.port.device]]
name = "d0"
image = "d0.img"
blocks = 64

[[adapter]]
name = "second"

[[adapter.port]]
TOML

cd "$dir" || exit 1
for flavour in "" --win9x; do
    for route in "" --tunnel; do
        expect "signature $flavour $route" "0000: 6a 45 78 53 69 47" \
            "$jex" control adapters.toml 3 --length 81 $flavour $route
        expect "count $flavour $route" "return code 0" "$jex" control adapters.toml 17 --length 4 $flavour $route
        expect "count value $flavour $route" "0000: 02 00 00 00" \
            "$jex" control adapters.toml 17 --length 4 $flavour $route
        expect "tid $flavour $route" "return code 0" \
            "$jex" control adapters.toml 19 --length 16 --data 000000000000000000000000 $flavour $route
    done
done
expect "short" "return code 12" "$jex" control adapters.toml 3 --length 80
expect "refused" "return code 11" "$jex" control adapters.toml 1000 --adapter 1
"$jex" control adapters.toml >/dev/null 2>&1
[ $? -eq 2 ] || fail "a missing control code is a usage error"
"$jex" control adapters.toml 3 --adapter 5 >/dev/null 2>&1 && fail "a missing adapter is an error"
echo ok
