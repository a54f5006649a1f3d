# Shared by the hosting test scripts (sourced): skipping and failing, the
# example configuration in a scratch folder, and `jex host` started, waited
# for and stopped. The caller sets `jex` before sourcing.
skip() { echo "SKIP: $*"; exit 77; }
# A failure while a host runs also shows the end of the host's log and the
# driver's event log, which say where a request or a reset got stuck.
fail() {
    echo "FAIL: $*" >&2
    if [ -n "${host_pid:-}" ] && kill -0 "$host_pid" 2>/dev/null; then
        echo "--- the host's log, last lines:" >&2
        tail -30 "$host_out.err" >&2
        if [ -n "$host_run" ]; then
            echo "--- jex ctl log:" >&2
            timeout 20 "$jex" ctl --dir "$host_run" log >&2
        fi
    fi
    exit 1
}

# bounded SECONDS CMD...: CMD, ended after SECONDS; a client stuck on a
# request that never completes then fails the test with the logs above
# instead of running into the test's time limit.
bounded() {
    local seconds=$1; shift
    timeout -k 5 "$seconds" "$@"
}

# need_tools TOOL...: skips unless every tool and the plugin are there.
need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (Debian: nbdkit, qemu-utils)"
    done
    [ -f "$(dirname "$jex")/nbdkit-jex-plugin.so" ] || skip "the nbdkit plugin was not built (nbdkit-plugin-dev missing)"
}

dir=$(mktemp -d)
chmod 755 "$dir"
host_pids=()
cleanup() {
    local p
    for p in "${host_pids[@]}"; do kill -INT "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
    rm -rf "$dir"
}
trap cleanup EXIT

# start_host OUT ARGS... [-- PREFIX...]: `jex host ARGS` (PREFIX before it,
# as `setpriv ...`), output in OUT and OUT.err, waited for until ready;
# host_pid is its process. Skips when the driver shows no disk.
start_host() {
    local out=$1; shift
    local args=() prefix=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=("$1"); shift; done
    [ $# -gt 0 ] && shift && prefix=("$@")
    "${prefix[@]}" "$jex" host "${args[@]}" >"$out" 2>"$out.err" &
    host_pid=$!
    host_out=$out
    host_run=
    local i
    for ((i = 0; i + 1 < ${#args[@]}; ++i)); do
        [ "${args[i]}" = --dir ] && host_run=${args[i + 1]}
    done
    host_pids+=("$host_pid")
    for _ in $(seq 1 600); do
        grep -q "Ctrl-C stops" "$out" 2>/dev/null && break
        kill -0 "$host_pid" 2>/dev/null || fail "jex host ended: $(cat "$out" "$out.err")"
        sleep 0.1
    done
    grep -q "Ctrl-C stops" "$out" || fail "jex host was not ready: $(cat "$out")"
    grep -q "^0 exports" "$out" &&
        skip "the driver shows no disk on the example adapters (request processing answers every command SELECTION_TIMEOUT)"
    return 0
}

# stop_host OUT: Ctrl-C to the last host; it must stop cleanly.
stop_host() {
    local out=$1 status
    kill -INT "$host_pid"
    wait "$host_pid"
    status=$?
    host_pids=("${host_pids[@]/$host_pid}")
    [ "$status" -eq 0 ] || fail "jex host ended with $status after Ctrl-C: $(tail -5 "$out.err")"
    grep -q "^stopped" "$out" || fail "no clean stop: $(tail -3 "$out")"
}

"$jex" host --example "$dir/ex" >/dev/null || fail "jex host --example"
mkdir -m 700 "$dir/run"
