#!/usr/bin/env bash
# Real NBD clients against `jex host` on the example configuration:
# qemu-io writes patterns at several offsets and sizes and reads them back
# verified (-P), qemu-img convert copies a whole export to a file equal to
# the disk image behind it, and a flush empties the adapter's write cache
# (SYNCHRONIZE CACHE reached the disk), and fio's 32 random reads at once
# reach the driver together. Exits 77 (skipped) when a tool is
# missing or when the driver shows no disk.
# Usage: qemu_clients_test.sh PATH-TO-JEX
set -u
jex=$1
source "$(dirname "$0")/host_lib.sh"
need_tools nbdkit qemu-io qemu-img fio
start_host "$dir/out" "$dir/ex/adapters.toml" --dir "$dir/run" --verbose
grep -q "^4 exports" "$dir/out" || fail "the example has four disks: $(cat "$dir/out")"
sock=$dir/run/nbd.sock
uri() { echo "nbd+unix:///$1?socket=$sock"; }

# Patterns: (export, pattern, offset, size), written then read back verified.
cases=(
    "a0b0t0 0x11 0 512"
    "a0b0t0 0x22 512 4096"
    "a0b0t0 0x33 65536 65536"
    "a0b0t1 0x44 1048576 1048576"
    "a0b0t1 0x55 4190208 2097152"
    "a1b0t0 0x66 8388096 512"
    "a1b0t1 0x77 12288 262144"
)
for c in "${cases[@]}"; do
    read -r name pattern offset size <<<"$c"
    out=$(qemu-io -f raw -c "write -P $pattern $offset $size" "$(uri "$name")" 2>&1) ||
        fail "case '$c': write: $out"
done
for c in "${cases[@]}"; do
    read -r name pattern offset size <<<"$c"
    out=$(qemu-io -f raw -c "read -P $pattern $offset $size" "$(uri "$name")" 2>&1) ||
        fail "case '$c': verified read: $out"
    grep -q "Pattern verification failed" <<<"$out" && fail "case '$c': $out"
done
# The check above can fail: a wrong pattern is reported.
out=$(qemu-io -f raw -c "read -P 0x99 0 512" "$(uri a0b0t0)" 2>&1)
grep -q "Pattern verification failed" <<<"$out" || fail "a wrong pattern was not caught: $out"

# A whole export copied by qemu-img equals the image behind it (after a
# flush, every write is in the image file).
for pair in "a0b0t1 disk1.img" "a1b0t0 disk2.img"; do
    read -r name image <<<"$pair"
    qemu-img convert -f raw -O raw "$(uri "$name")" "$dir/$name.copy" 2>"$dir/convert.err" ||
        fail "convert $name: $(cat "$dir/convert.err")"
    cmp "$dir/$name.copy" "$dir/ex/$image" || fail "$name: the copy differs from $image"
done

# The first disk caches writes: a flush after a write empties the cache
# (writeback, or qemu-io writes through with a flush of its own each time).
qemu-io -f raw -t writeback -c "write -P 0x5a 131072 65536" -c "flush" "$(uri a0b0t0)" >/dev/null 2>&1 ||
    fail "write and flush on a0b0t0"
grep -Eq "flush a0b0t0: SYNCHRONIZE CACHE, [1-9][0-9]* cached blocks before, 0 after" "$dir/out.err" ||
    fail "no flush emptied the write cache of a0b0t0: $(grep flush "$dir/out.err")"

# The block sizes offered: the disk's blocks at least, and nothing larger
# than nbdkit itself serves (64 MiB).
if command -v nbdinfo >/dev/null 2>&1; then
    info=$(nbdinfo "$(uri a0b0t0)" 2>&1) || fail "nbdinfo: $info"
    grep -Eq "block_size_minimum: 512$" <<<"$info" || fail "nbdinfo minimum: $info"
    grep -Eq "block_size_maximum: 67108864$" <<<"$info" || fail "nbdinfo maximum: $info"
fi

# A client with 32 requests in flight has them all with the driver at
# once, not only as many as nbdkit's default thread count (16).
bounded 120 fio --name=depth --ioengine=nbd --uri="$(uri a0b0t0)" --rw=randread --bs=4k --iodepth=32 \
    --size=8M --runtime=2 --time_based --output="$dir/fio.out" >/dev/null 2>&1 ||
    fail "fio at depth 32: $(cat "$dir/fio.out")"

stop_host "$dir/out"
[ -e "$dir/run/nbd.sock" ] && fail "the NBD socket was left behind"
most=$(sed -n 's/.*requests: at most \([0-9]*\) reads and writes with the driver at once.*/\1/p' "$dir/out.err" | tail -1)
[ -n "$most" ] || fail "the host did not say how many requests it had at once: $(tail -5 "$dir/out.err")"
[ "$most" -gt 16 ] && [ "$most" -le 32 ] || fail "at most $most reads with the driver at once under depth 32"
echo PASS
