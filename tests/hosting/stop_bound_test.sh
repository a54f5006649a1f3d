#!/usr/bin/env bash
# jex host never waits for ever on an nbdkit that does not stop: a stand-in
# nbdkit that shows one export and then ignores SIGTERM is killed once the
# host's stop bound has passed, and the host says so and ends with an error.
# Takes a minute (the bound).
# Usage: stop_bound_test.sh PATH-TO-JEX
set -u
jex=$1
source "$(dirname "$0")/host_lib.sh"
[ -f "$(dirname "$jex")/nbdkit-jex-plugin.so" ] || skip "the nbdkit plugin was not built (nbdkit-plugin-dev missing)"

mkdir "$dir/bin"
cat >"$dir/bin/nbdkit" <<'FAKE'
#!/usr/bin/env bash
trap '' TERM
for a in "$@"; do
    case $a in listing=*) echo "a0b0t0 8388608 stand-in" >"${a#listing=}" ;; esac
done
while :; do sleep 1; done
FAKE
chmod +x "$dir/bin/nbdkit"

start_host "$dir/out" "$dir/ex/adapters.toml" --dir "$dir/run" -- env PATH="$dir/bin:$PATH"
started=$SECONDS
kill -INT "$host_pid"
wait "$host_pid"
status=$?
host_pids=()
took=$((SECONDS - started))
[ "$status" -eq 1 ] || fail "jex host ended with $status, not 1, after nbdkit did not stop: $(cat "$dir/out.err")"
grep -q "nbdkit did not stop within 60 s; killed" "$dir/out.err" || fail "no word of the kill: $(cat "$dir/out.err")"
grep -q "^stopped (nbdkit ended by signal 9)" "$dir/out" || fail "the last line: $(tail -1 "$dir/out")"
[ "$took" -ge 59 ] && [ "$took" -le 150 ] || fail "the stop took $took s, not about 60"
echo PASS
