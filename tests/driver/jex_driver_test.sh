#!/usr/bin/env bash
# `jex driver` as a person uses it: a configuration file of two adapters,
# brought up in both flavours. Usage: jex_driver_test.sh PATH-TO-JEX
set -u
jex=$1
. "$(dirname "${BASH_SOURCE[0]}")/../support/cli_test.sh"

cat > "$dir/adapters.toml" <<'TOML'
[[adapter]]
name = "first"

[[adapter.port]]
[[adapter.port.device]]
name = "d0"
image = "d0.img"
blocks = 64

[[adapter.port.device]]
name = "d1"
image = "d1.img"
blocks = 64

[[adapter.port]]
bus_type = 0x01
initiator_id = 5

[[adapter.port.device]]
name = "tape"
class = "scsi"
image = "tape.img"
blocks = 16

[[adapter]]
name = "second"

[adapter.nvram]
no_flush = true

[[adapter.port]]
TOML

for flavour in "" --win9x; do
    expect "found $flavour" "2 of 2 adapters found" "$jex" driver "$dir/adapters.toml" $flavour
    expect "online $flavour" "adapter 1: window 0xF0400000, flags 0x0021155D, online" "$jex" driver "$dir/adapters.toml" $flavour
    expect "bus $flavour" "bus 1: port TID" "$jex" driver "$dir/adapters.toml" $flavour
    expect "device $flavour" "bus 0 target 2: TID" "$jex" driver "$dir/adapters.toml" $flavour
    expect "peripheral $flavour" "SCSI peripheral" "$jex" driver "$dir/adapters.toml" $flavour
done
"$jex" driver >/dev/null 2>&1; [ $? -eq 2 ] || fail "no file is a usage error"
"$jex" driver "$dir/missing.toml" >/dev/null 2>&1 && fail "a missing file is an error"
echo PASS
