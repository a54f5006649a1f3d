#!/usr/bin/env bash
# Delayed and failed replies under a real client's verified run: the example
# configuration's fault schedule delays one reply of the second adapter's
# SCSI messages in five by 20 ms and answers one of them, amid the client's
# writes, with a failed-message reply. The delays cost nothing but time; the
# failed message completes its request SELECTION_TIMEOUT, which the host
# reports to the client as an I/O error, and only that one write fails. The
# patterns of every other write read back verified, and the failed block,
# written again, reads back too. Exits 77 (skipped) when a tool is missing or
# the driver shows no disk.
# Usage: reply_faults_test.sh PATH-TO-JEX
set -u
jex=$1
source "$(dirname "$0")/host_lib.sh"
source "$(dirname "$0")/fault_lib.sh"
# The failed message is one of the writes below, which take about 60
# messages.
start_host_with_faults <<'EOF'
[[adapter.fault]]
kind = "delay_reply"
function = 0xFF
probability = 0.2
count = 1000000
delay_ns = 20000000

[[adapter.fault]]
kind = "fail_reply"
function = 0xFF
after_messages = 60
EOF

write_block() { bounded 60 qemu-io -f raw -c "write -P $(($1 + 1)) $(($1 * 65536)) 64k" "$uri" 2>&1; }
read_block() { bounded 60 qemu-io -f raw -c "read -P $(($1 + 1)) $(($1 * 65536)) 64k" "$uri" 2>&1; }

# 60 blocks of 64 KiB, each with its own pattern, one client run each so
# that the one that fails is known.
failed=()
for i in $(seq 0 59); do
    if ! out=$(write_block "$i"); then
        grep -q "write failed: Input/output error" <<<"$out" || fail "block $i: not the I/O error expected: $out"
        failed+=("$i")
    fi
done
[ ${#failed[@]} -eq 1 ] || fail "${#failed[@]} writes failed (${failed[*]}), expected the one with the failed message"
# The host names the failed request's status: SELECTION_TIMEOUT.
grep -Eq "a1b0t0: write of 65536 bytes at block $((failed[0] * 128)) failed: SRB status 0x0A" "$dir/out.err" ||
    fail "no SELECTION_TIMEOUT for block ${failed[0]} in the host's log: $(grep error "$dir/out.err")"

for i in $(seq 0 59); do
    [ "$i" = "${failed[0]}" ] && continue
    out=$(read_block "$i") || fail "block $i: verified read: $out"
    grep -q "Pattern verification failed" <<<"$out" && fail "block $i: $out"
done
out=$(write_block "${failed[0]}") || fail "block ${failed[0]} written again: $out"
out=$(read_block "${failed[0]}") || fail "block ${failed[0]} read again: $out"
grep -q "Pattern verification failed" <<<"$out" && fail "block ${failed[0]} written again: $out"

stop_host "$dir/out"
echo PASS
