# Helpers for the tests that run `jex` as a person would; sourced by them
# after they set `jex`. Makes a scratch folder `dir`, removed at exit.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() {  # expect WHAT PATTERN COMMAND...: the output of COMMAND holds PATTERN
    local what=$1 pattern=$2; shift 2
    local out
    out=$("$@" 2>&1) || fail "$what: exit $? from $*: $out"
    grep -qF -- "$pattern" <<<"$out" || fail "$what: no '$pattern' in: $out"
}
