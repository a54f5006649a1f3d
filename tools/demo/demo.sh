#!/usr/bin/env bash
# The demonstration `./run demo` shows: what the stack can do today, each
# step through the `jex` command a person uses. Everything it makes goes into
# a temporary folder that is removed at the end.
set -euo pipefail
jex=${1:?usage: demo.sh PATH-TO-JEX}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/jex-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT

step() { printf '\n==== %s\n\n' "$*"; }

step "The version signature records the two deliverables embed"
"$jex" signature

step "A distribution medium of the product (jex medium example)"
"$jex" medium example "$work/medium"

step "A fresh simulated Windows NT 4.0 machine (jex machine new, show, ls)"
"$jex" machine new "$work/nt4" --os nt4
"$jex" machine show "$work/nt4"
"$jex" machine ls "$work/nt4" 'C:\WINNT\SYSTEM32'

step "The miniport driver brought up on two simulated adapters (jex driver)"
cp "$here/adapters.toml" "$work/adapters.toml"
"$jex" driver "$work/adapters.toml"
