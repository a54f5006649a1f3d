#!/usr/bin/env bash
# One host to a folder: a second `jex host` on the folder of a running one
# is refused (naming the first) and leaves its sockets alone; after a host
# and its nbdkit were killed outright, the sockets they left do not stop the
# next host in that folder. Exits 77 (skipped) when a tool is missing or the
# driver shows no disk. Usage: host_folder_test.sh PATH-TO-JEX
set -u
jex=$1
source "$(dirname "$0")/host_lib.sh"
need_tools nbdkit qemu-io python3
uri="nbd+unix:///a0b0t0?socket=$dir/run/nbd.sock"
verified_io() {
    local out
    out=$(bounded 60 qemu-io -f raw -c "write -P $1 0 65536" -c "read -P $1 0 65536" "$uri" 2>&1) ||
        fail "$2: qemu-io: $out"
    grep -q "Pattern verification failed" <<<"$out" && fail "$2: $out"
    return 0
}

start_host "$dir/out" "$dir/ex/adapters.toml" --dir "$dir/run"
first=$host_pid
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
for mode in unix tcp; do
    extra=()
    [ "$mode" = tcp ] && extra=(--tcp "$port")
    bounded 60 "$jex" host "$dir/ex/adapters.toml" --dir "$dir/run" "${extra[@]}" >"$dir/second" 2>&1
    status=$?
    [ "$status" -eq 1 ] || fail "a second host ($mode) in the folder ended with $status: $(cat "$dir/second")"
    grep -q "another host (process $first) serves from $dir/run" "$dir/second" ||
        fail "the refusal ($mode): $(cat "$dir/second")"
done
[ -S "$dir/run/nbd.sock" ] && [ -S "$dir/run/control.sock" ] || fail "the first host's sockets are gone"
verified_io 0x21 "the first host after the refusals"
"$jex" ctl --dir "$dir/run" adapters >/dev/null || fail "jex ctl to the first host after the refusals"

# Killed outright, host and nbdkit: nothing removes the sockets.
server=$(pgrep -P "$first" nbdkit) || fail "no nbdkit under the host"
kill -KILL "$first" "$server"
wait "$first" 2>/dev/null
host_pids=()
for _ in $(seq 1 100); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
[ -S "$dir/run/nbd.sock" ] || fail "no socket left behind to start over"
start_host "$dir/out2" "$dir/ex/adapters.toml" --dir "$dir/run"
verified_io 0x42 "the host started over the sockets left behind"
stop_host "$dir/out2"
echo PASS
