#!/usr/bin/env bash
# The real binary as cron runs it: standard input /dev/null, standard output a
# pipe. What went wrong reaches standard error (the nightly mail) as one line
# per error box and notice, and the boxes do not wait for a reader.
source "$(dirname "$0")/lib.sh" "$1"

has_line() { grep -qxF -- "$2" "$1"; }
no_escape_bytes() { ! grep -q $'\x1b' "$1"; }

# run_piped OUT ERR [NAME=VALUE ...] -- [ARG ...]: runs the binary in a fresh
# environment without GTPATH, its output through a pipe; prints the exit code.
run_piped() {
    local out=$1 err=$2
    shift 2
    local envs=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        envs+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    set +e
    env -u GTPATH "${envs[@]+"${envs[@]}"}" "$VELDRAN" "$@" </dev/null 2>"$err" | cat >"$out"
    local codes=("${PIPESTATUS[@]}")
    set -e
    echo "${codes[0]}"
}

gt="$E2E_TMP/gt"
mkdir -p "$gt/TANDRIX"
source_dir="${VELDRAN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
cp "$source_dir/sample/TANDRIX/VELDRAN.CNF" "$gt/TANDRIX/VELDRAN.CNF"

# --- Error boxes on standard error --------------------------------------------
rc=$(run_piped "$E2E_TMP/nopath.txt" "$E2E_TMP/nopath.err" -- /L)
e2e_check "no GTPATH ends with code 4" [ "$rc" = 4 ]
e2e_check "no GTPATH is told on stderr" \
    has_line "$E2E_TMP/nopath.err" "veldran: GTPATH Environment Variable Has Not Been Set"
e2e_check "the statistics window is still printed" \
    grep -qF "Execution Statistics" "$E2E_TMP/nopath.txt"
e2e_check "no escape bytes in the printed screen" no_escape_bytes "$E2E_TMP/nopath.txt"

rc=$(run_piped "$E2E_TMP/gtm.txt" "$E2E_TMP/gtm.err" "GTPATH=$gt" -- "/GTM:$E2E_TMP/MISSING.BBS")
e2e_check "a missing /GTM: file ends with code 2" [ "$rc" = 2 ]
e2e_check "the missing /GTM: file is named on stderr" \
    has_line "$E2E_TMP/gtm.err" "veldran: Unable To Open: $E2E_TMP/MISSING.BBS"
e2e_check "one line for one box" [ "$(wc -l <"$E2E_TMP/gtm.err")" = 1 ]

e2e_finish
