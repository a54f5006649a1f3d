#!/usr/bin/env bash
# An adapter reset in the middle of a real client's verified run, killing
# nothing: the example configuration's fault schedule stops the second
# adapter's firmware with blink code 0x2A while qemu-io writes patterns
# through its first disk. The driver finds the blink code (its timer, or the
# bus reset after the requests time out), resets and re-initialises the
# adapter, fails what was in flight with BUS_RESET, and the host sends those
# requests again, as Windows would: qemu-io sees no error, every pattern
# reads back verified, and `jex ctl log` shows the blink code logged before
# the reset. Takes about half a minute (the driver's 30-second timer or
# request timeout). Exits 77 (skipped) when a tool is missing or the driver
# shows no disk.
# Usage: reset_under_load_test.sh PATH-TO-JEX
set -u
jex=$1
source "$(dirname "$0")/host_lib.sh"
source "$(dirname "$0")/fault_lib.sh"
# The stop comes amid the writes below, which take about 60 messages.
start_host_with_faults <<'EOF'
[[adapter.fault]]
kind = "blink"
code = 0x2A
after_messages = 60
EOF

# qemu-io commands for 60 blocks of 64 KiB, each with its own pattern.
commands() {
    local op=$1 i
    for i in $(seq 0 59); do
        printf -- '-c\n%s -P %d %d 64k\n' "$op" $((i + 1)) $((i * 65536))
    done
}
mapfile -t writes < <(commands write)
mapfile -t reads < <(commands read)

out=$(bounded 200 qemu-io -f raw "${writes[@]}" "$uri" 2>&1) || fail "writes across the reset: $(grep -v '^wrote\|ops/sec' <<<"$out")"
grep -q "failed" <<<"$out" && fail "a write failed across the reset: $out"
out=$(bounded 40 qemu-io -f raw "${reads[@]}" "$uri" 2>&1) || fail "verified reads: $(grep -v '^read \|ops/sec' <<<"$out")"
grep -q "Pattern verification failed\|failed" <<<"$out" && fail "reads after the reset: $out"
# The check can fail: a wrong pattern is caught.
out=$(bounded 30 qemu-io -f raw -c "read -P 0x99 0 64k" "$uri" 2>&1)
grep -q "Pattern verification failed" <<<"$out" || fail "a wrong pattern was not caught: $out"

# The reset happened, and was logged with the blink code as its value.
log=$("$jex" ctl --dir "$dir/run" log 2>&1) || fail "jex ctl log: $log"
grep -q "adapter 1: internal adapter error 0x2a" <<<"$log" || fail "no blink code 0x2a in the event log: $log"
out=$("$jex" ctl --dir "$dir/run" --adapter 1 blink 2>&1) || fail "jex ctl blink: $out"
grep -q "blink code 0x0" <<<"$out" || fail "the adapter still shows a blink code after its reset: $out"

stop_host "$dir/out"
echo PASS
