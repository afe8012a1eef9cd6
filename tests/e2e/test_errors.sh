#!/usr/bin/env bash
# Errors stay where the sysop looks. On a terminal a red box goes after its
# wait, and its line then stands below the final screen, where the shell's
# prompt follows, so that it is still there after the program has ended; with
# standard error sent to a file (2>err) the file has the line too. A GTPATH
# that names no directory, a GT home another run is working on, and an
# original kept beside a message file changed since an unfinished rewrite are
# each told in their own words, not as a file that cannot be opened.
source "$(dirname "$0")/lib.sh" "$1"

has_line() { grep -qxF -- "$2" "$1"; }
# The line just above the shell's prompt, the last one the program left
# (a line the terminal wrapped joined again).
line_above_prompt() { e2e_tmux capture-pane -t e2e -p -J | sed '/^ *$/d' | tail -2 | head -1; }
above_prompt_is() { [ "$(line_above_prompt)" = "$1" ]; }

source_dir="${VELDRAN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
gt="$E2E_TMP/gt"
mkdir -p "$gt/TANDRIX" "$gt/AREA1/GTMSGS"
cp "$source_dir/sample/TANDRIX/VELDRAN.CNF" "$gt/TANDRIX/VELDRAN.CNF"
printf '1 %s/AREA1/ First Area\r\n' "$gt" >"$gt/GTMDIR.BBS"
printf '\030SOM1\r\nHello\r\n' >"$gt/AREA1/GTMSGS/00001.MES"

e2e_start_shell 25 "GTPATH=$gt"

# --- The box's line below the final screen ------------------------------------
missing="$E2E_TMP/MISSING.BBS"
told="veldran: Unable To Open: $missing"
e2e_run_in_shell "/GTM:$missing"
e2e_check "the box is shown" e2e_wait_text "Unable To Open"
e2e_check "the program ends" e2e_wait_prompt 15
e2e_check "the statistics window stays" e2e_shows "Execution Statistics"
e2e_check "the box's line stands below the final screen" above_prompt_is "$told"
e2e_keys -l clear
e2e_keys Enter
e2e_wait_prompt >/dev/null

# With 2>err the file has the line, and the terminal shows it below the screen.
e2e_keys -l "$(printf '%q ' "$VELDRAN" "/GTM:$missing") 2>$(printf '%q' "$E2E_TMP/err")"
e2e_keys Enter
e2e_check "the program ends with 2>err" e2e_wait_prompt 15
e2e_check "standard error holds the box's line" [ "$(cat "$E2E_TMP/err")" = "$told" ]
e2e_check "the terminal shows it below the screen too" above_prompt_is "$told"
e2e_keys -l clear
e2e_keys Enter
e2e_wait_prompt >/dev/null

# --- Another run working on the GT home -----------------------------------------
python3 -c '
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
fcntl.flock(fd, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(60)
' "$gt" "$E2E_TMP/held" &
holder=$!
for _ in $(seq 100); do [ -e "$E2E_TMP/held" ] && break; sleep 0.05; done
e2e_run_in_shell
e2e_check "the refusal's box says what it is" \
    e2e_wait_text "Another Trimming Run Is Working On This GT Home"
e2e_check "the refused run ends" e2e_wait_prompt 15
e2e_check "one line names the GT home below the final screen" \
    above_prompt_is "veldran: another trimming run is working on the GT home $gt; nothing was changed"
e2e_check "no box was told as a file that cannot be opened" eval '! e2e_shows "Unable To Open"'
kill "$holder"
wait "$holder" 2>/dev/null || true
e2e_keys -l clear
e2e_keys Enter
e2e_wait_prompt >/dev/null

# --- An original kept beside a message file changed since -----------------------
msgs="$gt/AREA1/GTMSGS"
printf '\030SOM1\r\nHello\r\n--- Tag line\r\n' >"$msgs/00002.\$H\$"
printf '\030SOM1\r\nHel\030SOM2\r\nNew\r\n' >"$msgs/00002.MES"
e2e_keys -l "$(printf '%q ' "$VELDRAN") 2>$(printf '%q' "$E2E_TMP/kept.err")"
e2e_keys Enter
e2e_check "the box says the message file changed" \
    e2e_wait_text "Message File Changed After An Unfinished Rewrite"
e2e_check "the run ends" e2e_wait_prompt 15
kept="veldran: $gt/AREA1/GTMSGS\\00002.MES: changed after an unfinished rewrite; both kept, the original as $msgs/00002.\$K\$"
e2e_check "standard error says both were kept, and where" [ "$(cat "$E2E_TMP/kept.err")" = "$kept" ]
e2e_check "and so does the line below the final screen" above_prompt_is "$kept"
e2e_check "the original is kept as .\$K\$" cmp -s "$msgs/00002.\$K\$" <(printf '\030SOM1\r\nHello\r\n--- Tag line\r\n')
e2e_tmux kill-server

# --- GTPATH naming no directory -------------------------------------------------
set +e
GTPATH="$E2E_TMP/nothere" "$VELDRAN" /L </dev/null >"$E2E_TMP/nothere.out" 2>"$E2E_TMP/nothere.err"
rc=$?
set -e
e2e_check "a GTPATH naming no directory ends with code 4" [ "$rc" = 4 ]
e2e_check "and says so in one line" [ "$(cat "$E2E_TMP/nothere.err")" = \
    "veldran: GTPATH names no directory: $E2E_TMP/nothere: No such file or directory" ]
e2e_check "nothing was made" [ ! -e "$E2E_TMP/nothere" ]

e2e_finish
