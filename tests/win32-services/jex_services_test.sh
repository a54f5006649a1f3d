#!/usr/bin/env bash
# `jex machine` for what runs in a machine: restart starts the services set
# to start automatically, ps lists what runs, groups shows Program
# Manager's groups, log what happened. Usage: jex_services_test.sh PATH-TO-JEX
set -u
jex=$1
. "$(dirname "${BASH_SOURCE[0]}")/../support/cli_test.sh"

"$jex" machine new "$dir/m" --os nt4 >/dev/null || fail "new"
expect "nothing runs" "nothing runs" "$jex" machine ps "$dir/m"
expect "no groups" "no program groups" "$jex" machine groups "$dir/m"
printf '\n[snmp]\ninstalled = true\n' >> "$dir/m/machine.toml"
expect "restart starts SNMP" "started service SNMP" "$jex" machine restart "$dir/m"
expect "ps" "SNMP" "$jex" machine ps "$dir/m"
expect "the SNMP key" "REG_EXPAND_SZ" "$jex" machine reg "$dir/m" query 'HKLM\SYSTEM\CurrentControlSet\Services\SNMP'
cat > "$dir/m/groups.toml" <<'TOML'
[[group]]
name = "JEX Vandrel"
file = 'C:\WINNT\JEXVANDR.GRP'
[[group.item]]
name = "UnInstall"
command = 'C:\WINNT\JEXUNINS.EXE -uninstall'
directory = 'C:\WINNT'
icon_path = 'C:\WINNT\JEXUNINS.EXE'
icon_index = 1
TOML
expect "groups" 'C:\WINNT\JEXUNINS.EXE -uninstall' "$jex" machine groups "$dir/m"
expect "stop" "stopped SNMP" "$jex" machine service "$dir/m" stop SNMP
expect "stopped" "nothing runs" "$jex" machine ps "$dir/m"
out=$("$jex" machine service "$dir/m" stop SNMP 2>&1) && fail "stop of a stopped service"
grep -qF "error 1062" <<<"$out" || fail "stop of a stopped service: $out"
expect "start" "started SNMP" "$jex" machine service "$dir/m" start SNMP
expect "log" "restart  started service SNMP" "$jex" machine log "$dir/m"
expect "log of the stop" "service  stopped SNMP" "$jex" machine log "$dir/m"

"$jex" machine log "$dir/none" >/dev/null 2>&1 && fail "log of a missing machine"
"$jex" machine groups "$dir/none" >/dev/null 2>&1 && fail "groups of a missing machine"
sed -i 's/^installed = true/installed = "yes"/' "$dir/m/machine.toml"
out=$("$jex" machine ps "$dir/m" 2>&1) && fail "bad settings accepted"
grep -qF "snmp.installed: give true or false" <<<"$out" || fail "bad settings: $out"
echo "jex machine (services): all cases passed"
