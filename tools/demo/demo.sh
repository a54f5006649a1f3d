#!/usr/bin/env bash
# The demonstration `./run demo` shows: what the stack does, each step
# through the `jex` command a person uses. Machines, media and disk images
# go into a temporary folder that is removed at the end; the screenshots of
# the installer's pages stay in build/demo/ for a person to look at.
set -euo pipefail
jex=${1:?usage: demo.sh PATH-TO-JEX}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/jex-demo-XXXXXX")
shots="$top/build/demo"
host_pid=
cleanup() {
    [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\n==== %s\n\n' "$*"; }

step "The version signature records the two deliverables embed"
"$jex" signature

step "The sample distribution medium of the product (jex medium example)"
"$jex" medium example "$work/medium"

rm -rf "$shots"
for os in nt4 win98; do
    step "An unattended install of the medium into a fresh $os machine (jex setup)"
    "$jex" machine new "$work/$os" --os "$os"
    status=0
    "$jex" setup "$work/$os" --medium "$work/medium" --screenshots "$shots/$os" || status=$?
    [ "$status" -eq 0 ] || [ "$status" -eq 5 ] || { echo "setup ended with status $status" >&2; exit 1; }
    step "What the install changed in the $os machine"
    case $os in
    nt4) dir='C:\Zoruvo' ;;
    *) dir='C:\Program Files\Zoruvo' ;;
    esac
    "$jex" machine ls "$work/$os" "$dir"
    "$jex" machine groups "$work/$os"
    "$jex" machine reg "$work/$os" query 'HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\jexi2o'
    "$jex" machine restart "$work/$os"
    "$jex" machine ps "$work/$os"
done
echo
echo "screenshots of every page and box: $shots"

step "The miniport driver brought up on two simulated adapters (jex driver)"
cp "$here/adapters.toml" "$work/adapters.toml"
"$jex" driver "$work/adapters.toml"

step "The driver's disks served over NBD (jex host), written and read back with qemu-io"
if ! command -v nbdkit >/dev/null || ! command -v qemu-io >/dev/null; then
    echo "nbdkit or qemu-io is not installed: skipped"
    exit 0
fi
"$jex" host --example "$work/host" >/dev/null
"$jex" host "$work/host/adapters.toml" --dir "$work/sock" > "$work/host.log" 2>&1 &
host_pid=$!
# `jex host` gives its exports 120 s to become ready and then up to 60 s to
# stop; it ends by itself when they never do, so the wait follows it.
for _ in $(seq 1 1800); do
    grep -q "Ctrl-C" "$work/host.log" 2>/dev/null && break
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q "Ctrl-C" "$work/host.log" 2>/dev/null; then
    echo "jex host did not become ready:" >&2
    cat "$work/host.log" >&2
    exit 1
fi
sed -n '1,/Ctrl-C/p' "$work/host.log"
uri="nbd+unix:///a0b0t0?socket=$work/sock/nbd.sock"
qemu-io -f raw -c 'write -P 0x5a 0 1M' -c 'write -P 0xa5 4M 64k' \
        -c 'read -P 0x5a 0 1M' -c 'read -P 0xa5 4M 64k' -c flush "$uri"
step "The driver answers management requests (jex ctl)"
"$jex" ctl --dir "$work/sock" adapters
# Each disk the host exports (aNbBtT) as its adapter's driver knows it.
for name in $(sed -n 's/^  \(a[0-9]*b[0-9]*t[0-9]*\) .*/\1/p' "$work/host.log"); do
    [[ $name =~ ^a([0-9]+)b([0-9]+)t([0-9]+)$ ]]
    printf '%s: ' "$name"
    "$jex" ctl --dir "$work/sock" --adapter "${BASH_REMATCH[1]}" tid "${BASH_REMATCH[2]}" "${BASH_REMATCH[3]}"
done
"$jex" ctl --dir "$work/sock" signature
