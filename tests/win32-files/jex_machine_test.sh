#!/usr/bin/env bash
# `jex machine` as a person uses it: make a machine, look inside, insert a
# disk, restart. Usage: jex_machine_test.sh PATH-TO-JEX
set -u
jex=$1
. "$(dirname "${BASH_SOURCE[0]}")/../support/cli_test.sh"

expect "new" "(win98)" "$jex" machine new "$dir/m" --os win98
expect "show kind" "Windows:     win98 (platform 1, version 4.10" "$jex" machine show "$dir/m"
expect "show drive" "Drive A:    removable" "$jex" machine show "$dir/m"
expect "ls" "IOSUBSYS" "$jex" machine ls "$dir/m" 'c:\windows\system'
expect "reg query" "REG_SZ         Windows 98" "$jex" machine reg "$dir/m" query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion'
expect "reg value" "C:\\Program Files" "$jex" machine reg "$dir/m" query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion' ProgramFilesDir
expect "reg export" '"ProgramFilesDir"="C:\\Program Files"' "$jex" machine reg "$dir/m" export 'HKEY_LOCAL_MACHINE\SOFTWARE'
mkdir -p "$dir/medium/disk1" && echo one > "$dir/medium/disk1/SETUP.EXE"
"$jex" machine insert "$dir/m" A "$dir/medium" 1 || fail "insert"
expect "ls disk" "SETUP.EXE" "$jex" machine ls "$dir/m" 'A:\'
expect "restart" "" "$jex" machine restart "$dir/m"

"$jex" machine new "$dir/m" >/dev/null 2>&1 && fail "new over an existing machine"
"$jex" machine new "$dir/x" --os xp >/dev/null 2>&1; [ $? -eq 2 ] || fail "unknown kind is a usage error"
"$jex" machine ls "$dir/m" 'Q:\' >/dev/null 2>&1 && fail "ls of a missing drive"
"$jex" machine reg "$dir/m" query 'HKLM\NOWHERE' >/dev/null 2>&1 && fail "query of a missing key"
echo "jex machine: all cases passed"
