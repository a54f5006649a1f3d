# Shared by the hosting tests that run a client under the fault schedule
# (sourced after host_lib.sh): faults for the example's second adapter and
# the host started with them.

# start_host_with_faults: reads [[adapter.fault]] tables from stdin, adds
# them to the last adapter of the example configuration (adapter1), starts
# the host and sets `uri` to the export of that adapter's first disk. The
# adapter's start and the host's first look at its disks take fewer than 60
# messages, so a fault after 60 messages strikes the client's I/O.
start_host_with_faults() {
    need_tools nbdkit qemu-io
    { echo; cat; } >>"$dir/ex/adapters.toml"
    start_host "$dir/out" "$dir/ex/adapters.toml" --dir "$dir/run"
    uri="nbd+unix:///a1b0t0?socket=$dir/run/nbd.sock"
}
