#!/usr/bin/env bash
# The real binary as cron runs it: standard input /dev/null, standard output a
# pipe. What went wrong reaches standard error (the nightly mail) as one line
# per error box and notice, and the boxes do not wait for a reader; a fresh GT
# home trims on the second run; a damaged limit of VELDRAN.CNF is replaced by
# its default and said.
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

# --- A fresh GT home: the first run writes the defaults, the next one trims --
fresh="$E2E_TMP/fresh"
mkdir -p "$fresh/AREA1/GTMSGS"
printf '1 %s/AREA1/ First Area\r\n' "$fresh" >"$fresh/GTMDIR.BBS"
printf '\030SOM1\r\nHello\r\n--- Tag line\r\n' >"$fresh/AREA1/GTMSGS/00001.MES"
config="$fresh/TANDRIX/VELDRAN.CNF"

rc=$(run_piped "$E2E_TMP/first.txt" "$E2E_TMP/first.err" "GTPATH=$fresh" -- /L)
e2e_check "the first run stops at the notice with code 7" [ "$rc" = 7 ]
e2e_check "the first run leaves a whole configuration" [ "$(stat -c %s "$config")" = 19841 ]
e2e_check "stderr says the defaults were written" has_line "$E2E_TMP/first.err" \
    "veldran: $fresh/TANDRIX/VELDRAN.CNF was missing or damaged: the defaults were written to it, and \`veldran /CONFIG\` shows them"
e2e_check "stderr gives the notice's text" grep -qF \
    "veldran: An Error Occurred Reading Your Configuration File" "$E2E_TMP/first.err"
e2e_check "the printed screen shows the notice" grep -qF "ENTER To Edit The Config" "$E2E_TMP/first.txt"
e2e_check "no statistics for the first run" eval '! grep -qF "Execution Statistics" "$E2E_TMP/first.txt"'

rc=$(run_piped "$E2E_TMP/second.txt" "$E2E_TMP/second.err" "GTPATH=$fresh" -- /L)
e2e_check "the second run trims with code 0" [ "$rc" = 0 ]
e2e_check "the tag line is gone" eval '! grep -qF "Tag line" "$fresh/AREA1/GTMSGS/00001.MES"'
e2e_check "the second run says nothing on stderr" [ ! -s "$E2E_TMP/second.err" ]
e2e_check "the log holds one statistics block" \
    [ "$(grep -c "Veldran Execution Statistics" "$fresh/TANDRIX/VELDRAN.LOG")" = 1 ]

# Killed while the notice waits for a key that an open pipe never brings.
killed="$E2E_TMP/killed"
mkdir -p "$killed"
mkfifo "$E2E_TMP/keys"
GTPATH="$killed" "$VELDRAN" <"$E2E_TMP/keys" >/dev/null 2>"$E2E_TMP/killed.err" &
pid=$!
exec 7>"$E2E_TMP/keys"
for _ in $(seq 200); do
    grep -qF "ENTER To Edit The Config" "$E2E_TMP/killed.err" && break
    sleep 0.05
done
e2e_check "the notice is told while it waits" grep -qF "ENTER To Edit The Config" "$E2E_TMP/killed.err"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
exec 7>&-
e2e_check "killed at the notice, the configuration is whole" \
    [ "$(stat -c %s "$killed/TANDRIX/VELDRAN.CNF")" = 19841 ]

# --- A damaged limit: its default is used and said, the file stays ----------
damaged="$E2E_TMP/damaged"
mkdir -p "$damaged/TANDRIX" "$damaged/AREA1/GTMSGS"
cp "$source_dir/sample/TANDRIX/VELDRAN.CNF" "$damaged/TANDRIX/VELDRAN.CNF"
# maxSequentialBlankLines (bytes 4 and 5) -3, as a hand-made file held it.
printf '\375\377' | dd of="$damaged/TANDRIX/VELDRAN.CNF" bs=1 seek=4 conv=notrunc status=none
cp "$damaged/TANDRIX/VELDRAN.CNF" "$E2E_TMP/damaged.cnf"
printf '1 %s/AREA1/ First Area\r\n' "$damaged" >"$damaged/GTMDIR.BBS"
printf '\030SOM1\r\nOne\r\n\r\n\r\n\r\n\r\nTwo\r\n' >"$damaged/AREA1/GTMSGS/00001.MES"

rc=$(run_piped "$E2E_TMP/damaged.txt" "$E2E_TMP/damaged.err" "GTPATH=$damaged" -- /L)
e2e_check "a run with a damaged limit completes with code 0" [ "$rc" = 0 ]
e2e_check "two blank lines in a row are kept, as by default" \
    [ "$(od -An -c "$damaged/AREA1/GTMSGS/00001.MES" | tr -d ' \n')" = '030SOM1\r\nOne\r\n\r\n\r\nTwo\r\n' ]
e2e_check "stderr names the field, its value and the one used" has_line "$E2E_TMP/damaged.err" \
    "veldran: $damaged/TANDRIX/VELDRAN.CNF: maxSequentialBlankLines -3 is outside 0-999; the default 2 is used"
e2e_check "so does the log" grep -qF \
    "VELDRAN.CNF: maxSequentialBlankLines -3 is outside 0-999; the default 2 is used" \
    "$damaged/TANDRIX/VELDRAN.LOG"
e2e_check "the configuration is left as it was" cmp -s "$damaged/TANDRIX/VELDRAN.CNF" "$E2E_TMP/damaged.cnf"

set +e
printf '\033n' | GTPATH="$damaged" "$VELDRAN" /CONFIG >"$E2E_TMP/damaged-config.txt" 2>/dev/null
rc=$?
set -e
e2e_check "the settings screen shows the default" \
    grep -qF "Maximum Sequential Blank Lines To Allow............[002]" "$E2E_TMP/damaged-config.txt"
e2e_check "leaving it with No keeps the file" cmp -s "$damaged/TANDRIX/VELDRAN.CNF" "$E2E_TMP/damaged.cnf"

# --- Standard output that cannot be written: told on standard error ---------
for sink in full pipe; do
    set +e
    if [ "$sink" = full ]; then
        GTPATH="$damaged" "$VELDRAN" /? </dev/null >/dev/full 2>"$E2E_TMP/out-$sink.err"
        rc=$?
    else
        # A pipe whose reader has gone away before the program starts.
        GTPATH="$damaged" python3 -c '
import os, subprocess, sys
r, w = os.pipe()
os.close(r)
sys.exit(subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=w).returncode)
' "$VELDRAN" /? 2>"$E2E_TMP/out-$sink.err"
        rc=$?
    fi
    set -e
    e2e_check "output to $sink keeps the exit code" [ "$rc" = 0 ]
    e2e_check "output to $sink is told on stderr, once" [ "$(grep -c \
        "^veldran: standard output cannot be written (.*); what the screen showed is missing from it$" \
        "$E2E_TMP/out-$sink.err")" = 1 ]
done

e2e_finish
