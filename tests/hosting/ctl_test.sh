#!/usr/bin/env bash
# `jex ctl` against `jex host` on the example configuration: every command
# prints its answer (and --json its record), a refused request prints its
# return code and meaning, and the owner-only management socket refuses
# another user: by its mode (0600 in a 0700 folder), and by the peer's uid
# when a user who may open any file (root) connects to another user's host.
# Exits 77 (skipped) when nbdkit is missing or the driver shows no disk.
# Usage: ctl_test.sh PATH-TO-JEX
set -u
jex=$1
source "$(dirname "$0")/host_lib.sh"
need_tools nbdkit
# The second adapter fails its first quiesce with a failed-message reply.
cat >>"$dir/ex/adapters.toml" <<'EOF'

[[adapter.fault]]
kind = "fail_reply"
function = 0xC3
EOF
start_host "$dir/out" "$dir/ex/adapters.toml" --dir "$dir/run"
ctl() { "$jex" ctl --dir "$dir/run" "$@"; }

# (what, pattern, command...): the command succeeds and prints the pattern.
expect() {
    local what=$1 pattern=$2; shift 2
    local out
    out=$("$@" 2>&1) || fail "$what: exit $? from $*: $out"
    grep -qF -- "$pattern" <<<"$out" || fail "$what: no '$pattern' in: $out"
}
expect adapters "adapters: 2" ctl adapters
expect "adapters slot" "adapter 1: slot 1, window 0x" ctl adapters
expect "adapters json" '"count": 2' ctl --json adapters
expect info "record of 26 bytes, adapter number 1" ctl --adapter 1 info
expect "info json" '"record_size": 26' ctl --json info
expect signature "magic           jExSiG" ctl signature
expect "signature version" "version         2.04" ctl signature
expect "signature json" '"record": "6a4578536947' ctl --json signature
expect tid "TID 0x" ctl tid 0 0
expect "tid json" '"TID": ' ctl --json tid 0 0
expect blink "blink code 0x0" ctl blink
expect "blink json" '"blink code": 0' ctl --json blink
expect "params executive" "block status 0 (ok), 8 bytes of values" ctl params 0 0
expect "params values" "A501001B" ctl params 0 0
expect "params json" '"block_status": 0' ctl --json params 0 0
expect options "option bits 0x00010000 set" ctl options 0x1ffff
expect log "event log" ctl log
expect "log json" '"log": [' ctl --json log

# A raw UtilParamsGet to the executive, nine words with its SGL (a 12-byte
# operation list of no operations out, 256 bytes in), a 20-byte reply.
printf '\x51\x00\x09\x00\x00\x10\x00\x06\x11\x11\x11\x11\x22\x22\x22\x22\x00\x00\x00\x00''\x0c\x00\x00\x54\x00\x00\x00\x00\x00\x01\x00\xd0\x00\x00\x00\x00' >"$dir/params.msg"
expect passthru "reply (20 bytes)" ctl passthru "$dir/params.msg"
expect "passthru json" '"reply": "' ctl --json passthru "$dir/params.msg"
# The tool sees its own contexts in the reply.
expect "passthru contexts" "11111111 22222222" ctl passthru "$dir/params.msg"

# Refusals: return code and meaning, exit 1.
out=$(ctl tid 5 30 2>&1) && fail "tid of an empty address succeeded: $out"
grep -q "return code 11: refused" <<<"$out" || fail "no return code for the refused tid: $out"
out=$(ctl --json tid 5 30 2>&1)
grep -q '"return_code": 11' <<<"$out" || fail "no json return code for the refused tid: $out"
out=$(ctl --adapter 9 info 2>&1) && fail "a ninth adapter answered: $out"
grep -q "no such adapter" <<<"$out" || fail "no such adapter: $out"
out=$(ctl frobnicate 2>&1); [ $? -eq 2 ] || fail "an unknown command is a usage error: $out"

# (what, exit status, pattern, command...): the command ends with that
# status and prints the pattern, and never "done".
expect_status() {
    local what=$1 status=$2 pattern=$3; shift 3
    local out rc
    out=$("$@" 2>&1); rc=$?
    [ "$rc" -eq "$status" ] || fail "$what: exit $rc, not $status, from $*: $out"
    grep -qF -- "$pattern" <<<"$out" || fail "$what: no '$pattern' in: $out"
    grep -q "done" <<<"$out" && fail "$what: a failed request said done: $out"
    return 0
}
# A request the driver fails: its SRB status and meaning, not a return code.
expect_status "failed quiesce" 1 "the driver failed the request: SRB status 0x04, error: the adapter refused the quiesce and was not reset" ctl --adapter 1 quiesce-reset
# A message the IOP rejects: the failed-message reply's failure code.
expect_status "params of no TID" 1 "failed message: failure code 0x8D (no such TID)" ctl params 0x123 0
expect_status "params of no TID json" 1 '"failed_message": {"failure_code": 141' ctl --json params 0x123 0
# passthru reads a regular file of at most one message, looked at first.
truncate -s 262141 "$dir/big.msg"
expect_status "passthru folder" 1 "$dir: not a regular file" ctl passthru "$dir"
expect_status "passthru device" 1 "/dev/zero: not a regular file" ctl passthru /dev/zero
expect_status "passthru too long" 1 "big.msg: 262141 bytes, more than a message can hold (262140 bytes)" ctl passthru "$dir/big.msg"
expect_status "passthru missing" 1 "nothing.msg: No such file" ctl passthru "$dir/nothing.msg"

# Codes that hand the driver addresses in the host's own memory are not
# served over the socket (a malformed request), and the host answers as
# before afterwards.
if command -v python3 >/dev/null 2>&1; then
    for code in 20 23; do
        result=$(python3 - "$dir/run/control.sock" "$code" <<'PYEOF'
import socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
body = struct.pack("<I8sIIII", 28, b"JEXI2O  ", 10, int(sys.argv[2]), 0, 8) + struct.pack("<Q", 0x10000000)
s.sendall(struct.pack("<IIII", 0x4C54434A, 1, 0, len(body)) + body)
answer = b""
while len(answer) < 16:
    chunk = s.recv(16 - len(answer))
    if not chunk:
        break
    answer += chunk
print(struct.unpack("<IIII", answer)[1] if len(answer) == 16 else "none")
PYEOF
)
        [ "$result" = 2 ] || fail "control code $code over the socket: result $result, not 2 (malformed request)"
    done
    expect "signature after the refused codes" "magic           jExSiG" ctl signature

    # `adapters` against a stand-in host whose second adapter refuses its
    # information record: the listing names the refusal and ends with 1.
    python3 - "$dir/fake.sock" <<'PYEOF' &
import os, socket, struct, sys
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(sys.argv[1])
server.listen(4)
server.settimeout(30)
for _ in range(4):
    peer, _ = server.accept()
    head = b""
    while len(head) < 16:
        head += peer.recv(16 - len(head))
    magic, kind, adapter, length = struct.unpack("<IIII", head)
    body = b""
    while len(body) < length:
        body += peer.recv(length - len(body))
    code = struct.unpack_from("<I", body, 16)[0]
    if adapter > 1:
        answer, result = b"", 1
    else:
        answer, result = bytearray(body), 0
        if code == 17:
            struct.pack_into("<I", answer, 28, 2)
        elif adapter == 0:
            struct.pack_into("<HHI", answer, 28, 0, 0, 0xF0000000)
        else:
            struct.pack_into("<I", answer, 20, 11)
    peer.sendall(struct.pack("<IIII", 0x4C54434A, result, 1, len(answer)) + bytes(answer))
    peer.close()
PYEOF
    fake=$!
    for _ in $(seq 1 50); do [ -S "$dir/fake.sock" ] && break; sleep 0.1; done
    expect_status "adapters with a refused record" 1 "adapter 1: return code 11: refused" \
        "$jex" ctl --socket "$dir/fake.sock" adapters
    wait "$fake" || fail "the stand-in host: exit $?"
fi

# The socket is the owner's only.
[ "$(stat -c %a "$dir/run/control.sock")" = 600 ] || fail "control socket mode $(stat -c %a "$dir/run/control.sock")"
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null 2>&1; then
    echo "note: not root or no setpriv: the other-uid cases are left out"
else
    as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    out=$("${as_nobody[@]}" "$jex" ctl --socket "$dir/run/control.sock" adapters 2>&1) &&
        fail "another user reached the socket: $out"
    grep -q "Permission denied" <<<"$out" || fail "another user: $out"
    # A host of user nobody, reached by root (whom the file mode does not
    # stop): the peer's uid is checked.
    mkdir -m 700 "$dir/run2" && chown 65534:65534 "$dir/run2"
    cp -r "$dir/ex" "$dir/ex2" && chown -R 65534:65534 "$dir/ex2"
    start_host "$dir/out2" "$dir/ex2/adapters.toml" --dir "$dir/run2" -- "${as_nobody[@]}"
    out=$("$jex" ctl --socket "$dir/run2/control.sock" adapters 2>&1) && fail "root reached nobody's host: $out"
    grep -q "refused: the socket serves its owner only" <<<"$out" || fail "root at nobody's host: $out"
    out=$("${as_nobody[@]}" "$jex" ctl --socket "$dir/run2/control.sock" adapters 2>&1) ||
        fail "the owner was refused: $out"
fi

# quiesce-reset last: the adapter is reset.
expect quiesce "quiesced; the adapter is reset now, or by the driver's timer" ctl quiesce-reset
echo PASS
