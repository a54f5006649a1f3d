#!/usr/bin/env bash
# Serves one disk image through our nbdkit plugin (the whole stack: port
# driver, jexi2o, adapter firmware), with the request threads `jex host`
# gives nbdkit and with nbdkit's default, then the same image through
# nbdkit's file plugin, once with nbdkit's default request threads and once
# with the threads our plugin is served with, then nbdkit's null plugin of
# the same size (the transport's own ceiling), one after the other, and
# runs fio's nbd engine on each: 4 KiB random read at queue depths 1 and 32, 4 KiB
# random write at depth 32, 1 MiB sequential read at depth 8. Prints IOPS,
# bandwidth, mean and p99 latency, and the ratio ours/file, and where the
# server's time goes: its processor time per request (all its threads,
# user and system) and, where perf can count them, its context switches
# per request (a request that waits inside the server costs its thread a
# sleep and a wake-up; one the server answers at once costs none); and the
# client's side: fio's processor use and its context switches per 1000
# requests (a fio near 100% with few switches is the limit itself; one that
# switches often waits for the server's replies).
#
# The servers take turns round by round, and each figure is the median of
# its rounds, so that a machine whose speed drifts during the run (a shared
# one) weighs on every peer alike.
#
# Usage: fio_peers.sh PATH-TO-BUILT-TOOLS-DIR [SECONDS-PER-JOB] [IMAGE-MIB] [ROUNDS]
#   (the folder holding nbdkit-jex-plugin.so, e.g. build/release/tools)
# FIO_PEERS_CPUS=LIST (taskset's form, e.g. 2-7) runs the servers and fio on
# those processors only: on a virtual machine with many processors, most of
# them idle, every wake-up that crosses to a sleeping one costs more than a
# whole 4 KiB read, and the figures then say more about that than about the
# servers.
set -euo pipefail
tools=${1:?usage: fio_peers.sh PATH-TO-BUILT-TOOLS-DIR [SECONDS-PER-JOB] [IMAGE-MIB] [ROUNDS]}
seconds=${2:-10}
mib=${3:-256}
rounds=${4:-1}
pin=()
if [ -n "${FIO_PEERS_CPUS:-}" ]; then
    pin=(taskset -c "$FIO_PEERS_CPUS")
    "${pin[@]}" true 2>/dev/null || { echo "fio_peers: bad processor list '$FIO_PEERS_CPUS'" >&2; exit 1; }
fi
for t in nbdkit fio python3; do
    command -v "$t" >/dev/null || { echo "fio_peers: $t is not installed" >&2; exit 1; }
done
plugin=$tools/nbdkit-jex-plugin.so
[ -f "$plugin" ] || { echo "fio_peers: no $plugin (build the release tree first)" >&2; exit 1; }
[[ "$seconds" =~ ^[0-9]+$ ]] && [ "$seconds" -ge 1 ] && [ "$seconds" -le 120 ] ||
    { echo "fio_peers: 1 to 120 seconds per job" >&2; exit 1; }
[[ "$mib" =~ ^[0-9]+$ ]] && [ "$mib" -ge 16 ] || { echo "fio_peers: the image is 16 MiB at least" >&2; exit 1; }
[[ "$rounds" =~ ^[0-9]+$ ]] && [ "$rounds" -ge 1 ] && [ "$rounds" -le 20 ] ||
    { echo "fio_peers: 1 to 20 rounds" >&2; exit 1; }

dir=$(mktemp -d)
server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
blocks=$((mib * 2048))
# The image is filled, so that reads move real data, and read once so the
# page cache holds it for every server.
dd if=/dev/urandom of="$dir/disk.img" bs=1M count="$mib" status=none
cat "$dir/disk.img" >/dev/null
# The firmware answers a doorbell as soon as it runs (no modelled delay, as
# in the adapter's own benchmarks), so the figures are the stack's cost.
cat >"$dir/adapters.toml" <<TOML
[[adapter]]
name = "bench"
io_threads = 8
message_latency_ns = 0
[[adapter.port]]
[[adapter.port.device]]
name = "disk"
image = "disk.img"
blocks = $blocks
TOML

# (name, rw, block size, depth)
jobs=(
    "randread-4k-qd1 randread 4k 1"
    "randread-4k-qd32 randread 4k 32"
    "randwrite-4k-qd32 randwrite 4k 32"
    "seqread-1m-qd8 read 1m 8"
)

# Our plugin runs with the request threads `jex host` gives nbdkit, so
# that a client's 32 requests reach the driver together (nbdkit's default
# of 16 would halve the depth the adapter sees); nbdkit's own plugins run
# as nbdkit runs them, with its default, which suits them best. The file
# plugin runs once more with our thread count ("file64"), and our plugin
# once more with nbdkit's default ("ours16"): each pair served alike, the
# ratios show what the plugin itself costs, apart from what nbdkit's extra
# threads cost any plugin (a request that waits for a lock or a socket on
# each of many threads costs it sleeps and wake-ups).
ours_threads=64

# serve NAME ARGS...: starts nbdkit on a unix socket and waits for it.
# The image is read again first: a host that pages out memory left idle
# for a while (DAMON's pageout, say) may have dropped it from the page
# cache while other peers ran, and every peer should start warm.
serve() {
    local name=$1; shift
    cat "$dir/disk.img" >/dev/null
    rm -f "$dir/sock" "$dir/pid"
    "${pin[@]}" nbdkit --foreground -U "$dir/sock" -P "$dir/pid" "$@" 2>"$dir/$name.err" &
    server=$!
    for _ in $(seq 1 600); do
        [ -s "$dir/pid" ] && [ -S "$dir/sock" ] && return 0
        kill -0 "$server" 2>/dev/null || { echo "fio_peers: $name server ended: $(cat "$dir/$name.err")" >&2; exit 1; }
        sleep 0.1
    done
    echo "fio_peers: $name server not ready" >&2
    exit 1
}
stop() {
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
}

# The server's processor time so far, in clock ticks: /proc/PID/stat's
# utime and stime, which count the threads that have ended too (nbdkit's
# request threads last only as long as their connection).
server_ticks() {
    local stat
    stat=$(cat "/proc/$server/stat") || { echo "fio_peers: the server ended" >&2; exit 1; }
    stat=${stat##*) }  # the fields after the command name, which may hold spaces
    read -r -a f <<<"$stat"
    echo $((f[11] + f[12]))
}
counting=
perf stat -e context-switches -x, -o /dev/null -- true 2>/dev/null && counting=yes

run_jobs() {
    local peer=$1 export=$2 round=$3 out before counter=
    for j in "${jobs[@]}"; do
        read -r name rw bs depth <<<"$j"
        out=$dir/$peer-$name-$round
        before=$(server_ticks)
        if [ -n "$counting" ]; then
            perf stat -e context-switches -x, -o "$out.perf" -p "$server" 2>/dev/null &
            counter=$!
        fi
        "${pin[@]}" fio --name="$name" --ioengine=nbd --uri="nbd+unix:///$export?socket=$dir/sock" --rw="$rw" --bs="$bs" \
            --iodepth="$depth" --size="${mib}M" --runtime="$seconds" --time_based --invalidate=0 \
            --output-format=json --output="$out.json" >/dev/null
        if [ -n "$counter" ]; then
            kill -INT "$counter" 2>/dev/null || true
            wait "$counter" 2>/dev/null || true
        fi
        echo "$(($(server_ticks) - before))" >"$out.ticks"
    done
}

for round in $(seq 1 "$rounds"); do
    serve ours --threads "$ours_threads" "$plugin" "$dir/adapters.toml"
    # Our export must be there: the driver shows the disk.
    grep -q "shows no disk" "$dir/ours.err" && { echo "fio_peers: the driver shows no disk" >&2; exit 1; }
    run_jobs ours a0b0t0 "$round"
    stop
    serve ours16 "$plugin" "$dir/adapters.toml"
    run_jobs ours16 a0b0t0 "$round"
    stop
    serve file file "$dir/disk.img"
    run_jobs file "" "$round"
    stop
    serve file64 --threads "$ours_threads" file "$dir/disk.img"
    run_jobs file64 "" "$round"
    stop
    serve null null "${mib}M"
    run_jobs null "" "$round"
    stop
done

python3 - "$dir" "$rounds" "$(getconf CLK_TCK)" "${jobs[@]}" <<'PY'
import json, math, statistics, sys
d, rounds, tick = sys.argv[1], int(sys.argv[2]), 1e6 / int(sys.argv[3])
jobs = [j.split()[0] for j in sys.argv[4:]]
peers = ("ours", "ours16", "file", "file64", "null")
def switches(path):
    # perf's CSV: the count first, "<not counted>" or "<not supported>" when
    # it could not count.
    try:
        for line in open(path):
            fields = line.strip().split(",")
            if len(fields) > 2 and fields[2] == "context-switches":
                return float(fields[0])
    except (OSError, ValueError):
        pass
    return math.nan
def stats(peer, job, r):
    base = f"{d}/{peer}-{job}-{r}"
    j = json.load(open(base + ".json"))["jobs"][0]
    side = j["write"] if j["write"]["io_bytes"] > 0 else j["read"]
    lat = side["clat_ns"]
    requests = max(side["total_ios"], 1)
    return (side["iops"], side["bw_bytes"] / 1048576, lat["mean"] / 1000,
            lat["percentile"].get("99.000000", 0) / 1000,
            int(open(base + ".ticks").read()) * tick / requests,
            switches(base + ".perf") / requests,
            j["usr_cpu"] + j["sys_cpu"], j["ctx"] * 1000 / requests)
def median(peer, job):
    runs = [stats(peer, job, r) for r in range(1, rounds + 1)]
    return tuple(statistics.median(run[i] for run in runs) for i in range(8))
print(f"{rounds} round(s); medians; cpu: the server's processor time per request,"
      " switches: its context switches per request; fio %: the client's processor use,"
      " fio sw: its context switches per 1000 requests")
print(f"{'job':<20}{'peer':<8}{'IOPS':>10}{'MiB/s':>10}{'mean us':>10}{'p99 us':>10}"
      f"{'cpu us':>10}{'switches':>10}{'fio %':>8}{'fio sw':>8}")
for job in jobs:
    rows = {p: median(p, job) for p in peers}
    for p, (iops, bw, mean, p99, cpu, sw, fio_cpu, fio_sw) in rows.items():
        shown = "-" if math.isnan(sw) else f"{sw:.2f}"
        print(f"{job:<20}{p:<8}{iops:>10.0f}{bw:>10.1f}{mean:>10.1f}{p99:>10.1f}{cpu:>10.1f}{shown:>10}"
              f"{fio_cpu:>8.0f}{fio_sw:>8.0f}")
    for mine, theirs in (("ours", "file"), ("ours", "file64"), ("ours16", "file")):
        o, f = rows[mine], rows[theirs]
        print(f"{job:<20}{'ratio':<8}{o[0] / f[0]:>10.2f}{o[1] / f[1]:>10.2f}   ({mine}/{theirs})")
PY
