#!/usr/bin/env bash
# `jex host --tcp PORT` serves on loopback TCP: the printed URI reaches the
# export, a pattern written through it reads back verified, and Ctrl-C stops
# the host. Exits 77 (skipped) when a tool is missing or the driver shows no
# disk. Usage: tcp_test.sh PATH-TO-JEX
set -u
jex=$1
source "$(dirname "$0")/host_lib.sh"
need_tools nbdkit qemu-io python3
# A loopback port nobody holds at this moment.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
start_host "$dir/out" "$dir/ex/adapters.toml" --tcp "$port" --dir "$dir/run"
uri=$(grep -o "nbd://127.0.0.1:$port/a1b0t0" "$dir/out" | head -1)
[ -n "$uri" ] || fail "no loopback URI for a1b0t0 in: $(cat "$dir/out")"
out=$(qemu-io -f raw -c "write -P 0x3c 8192 131072" -c "read -P 0x3c 8192 131072" "$uri" 2>&1) ||
    fail "qemu-io over TCP: $out"
grep -q "Pattern verification failed" <<<"$out" && fail "over TCP: $out"
stop_host "$dir/out"
echo PASS
