#!/usr/bin/env bash
# A trimming run in a real terminal, interrupted: F1 skips an area and ESC
# ends the run, then Ctrl-C, SIGTERM and SIGHUP end runs. Each must end with
# exit code 3 after the file at hand, log "    Early Exit Requested", leave the
# pointer of the interrupted area alone, and lose no message: no work file
# left over, every message file whole.
source "$(dirname "$0")/lib.sh" "$1"

base="$E2E_TMP/base"
areas=40
files=500

# A base large enough to be interrupted: every message file needs trimming.
python3 - "$base" "$areas" "$files" <<'PY'
import os, sys
base, areas, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
message = (b"Hi all,\r\n\r\nThe nightly batch ran long again, the mail poll waited for it.\r\n"
           b"Does anyone else see the same on a Sunday?\r\n\r\nRegards, Ed\r\n\r\n"
           b"--- GOMail 1.1 [NR]\r\n.ORIGIN The Back Room BBS * Belleville, IL\r\n")
data = b"".join(b"\x18SOM%d\r\n" % slot + message for slot in range(10))
lines = []
for a in range(1, areas + 1):
    msgs = os.path.join(base, "MSGS", "AREA%02d" % a, "GTMSGS")
    os.makedirs(msgs)
    for n in range(1, files + 1):
        with open(os.path.join(msgs, "%05d.MES" % n), "wb") as f:
            f.write(data)
    lines.append(b"%d MSGS\\AREA%02d\\ Test Area %d" % (a, a, a))
os.makedirs(os.path.join(base, "TANDRIX"))
with open(os.path.join(base, "GTMDIR.BBS"), "wb") as f:
    f.write(b"\r\n".join(lines) + b"\r\n")
PY
source_dir="${VELDRAN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
cp "$source_dir/sample/TANDRIX/VELDRAN.CNF" "$base/TANDRIX/VELDRAN.CNF"
log="$base/TANDRIX/VELDRAN.LOG"
export E2E_WORKDIR="$base"

log_text() { tr -d '\r' <"$log"; }
pointer_of() { od -An -tu2 "$base/MSGS/$1/VELDRAN.CTL" | tr -d ' '; }

# waits until the log holds at least COUNT lines matching PATTERN
wait_log() {
    local pattern=$1 count=$2 i
    for ((i = 0; i < 400; i++)); do
        if [ -f "$log" ] && [ "$(log_text | grep -c -- "$pattern")" -ge "$count" ]; then
            return 0
        fi
        sleep 0.05
    done
    echo "timed out waiting for $count log lines like: $pattern" >&2
    return 1
}

no_work_files() { [ -z "$(find "$base" \( -iname '*.$H$' -o -iname '*.$N$' \) -print -quit)" ]; }

# Every message file still holds its ten messages, ending in a whole line.
all_files_whole() {
    python3 - "$base" <<'PY'
import glob, sys
bad = [p for p in glob.glob(sys.argv[1] + "/MSGS/*/GTMSGS/*.MES")
       if (lambda d: d.count(b"\x18SOM") != 10 or not d.endswith(b"\r\n"))(open(p, "rb").read())]
sys.exit(1 if bad else 0)
PY
}

# The area a run was in when it ended: areas are read in order, and the
# last statistics block counts the areas the run began.
last_area_logged() {
    local n
    n=$(log_text | grep -o 'Total Message Areas Processed: *[0-9]*' | tail -1 | grep -o '[0-9]*$')
    printf 'AREA%02d\n' "$n"
}

# Every area's pointer, "-" where there is none.
pointers() {
    local a
    for ((a = 1; a <= areas; a++)); do
        local ctl
        ctl=$(printf '%s/MSGS/AREA%02d/VELDRAN.CTL' "$base" "$a")
        if [ -f "$ctl" ]; then od -An -tu2 "$ctl" | tr -d ' '; else echo -; fi
    done
}
# The pointer of area AREAnn in a list from pointers.
pointer_in() { sed -n "$((10#${2#AREA}))p" <<<"$1"; }

# --- F1 skips an area, ESC then ends the run --------------------------------
e2e_start 25 GTPATH="$base" -- /NL
e2e_wait_text "Currently Processing Messages In" 20
wait_log '^  Message #' 1
e2e_keys F1
wait_log 'F1 (skip message area) Pressed' 1
e2e_keys Escape
rc=$(e2e_wait_exit 60)
e2e_check "ESC ends the run with exit code 3" [ "$rc" = 3 ]
e2e_check "statistics window left on the screen" e2e_wait_text "Execution Statistics" 5
e2e_check "early exit logged before the statistics" \
    bash -c "tr -d '\r' <'$log' | grep -A1 -x '    Early Exit Requested' | grep -q 'Veldran Execution Statistics'"
# The F1 area is the last one whose path was logged before the F1 line.
skipped=$(log_text | sed -n '/F1 (skip message area) Pressed/,$!p' | grep -o '^MSGS\\AREA[0-9]*' |
    tail -1 | sed 's/^MSGS\\//')
e2e_check "F1 logged once, after its area's path ($skipped)" \
    bash -c "[ \"\$(tr -d '\r' <'$log' | grep -c 'F1 (skip')\" = 1 ] && [[ '$skipped' == AREA* ]]"
after=$(pointers)
skipped_pointer=$(pointer_in "$after" "$skipped")
e2e_check "F1 stores the file it was pressed in ($skipped_pointer)" \
    bash -c "[ '$skipped_pointer' != - ] && [ '$skipped_pointer' -ge 1 ] && [ '$skipped_pointer' -le $files ]"
escaped=$(last_area_logged)
e2e_check "ESC leaves the pointer of its area ($escaped) alone" \
    bash -c "[ '$escaped' != '$skipped' ] && [ ! -e '$base/MSGS/$escaped/VELDRAN.CTL' ]"
e2e_check "no area after the interrupted one was read" [ ! -e "$base/MSGS/AREA$areas/VELDRAN.CTL" ]
e2e_check "no work file left after ESC" no_work_files
e2e_check "every message file whole after ESC" all_files_whole
e2e_tmux kill-server

# --- Ctrl-C, SIGTERM and SIGHUP end the run the same way -------------------
runs=1
for how in C-c TERM HUP; do
    runs=$((runs + 1))
    before=$(log_text | grep -c '^  Message #')
    pointers_before=$(pointers)
    e2e_start 25 GTPATH="$base" -- /L
    wait_log '^Veldran Started' "$runs"
    wait_log '^  Message #' $((before + 1))
    if [ "$how" = C-c ]; then
        e2e_keys C-c
    else
        pane=$(e2e_tmux display-message -p -t e2e '#{pane_pid}')
        kill -"$how" "$(ps -o pid= --ppid "$pane" | sed -n 1p)"
    fi
    rc=$(e2e_wait_exit 60)
    e2e_check "$how ends the run with exit code 3" [ "$rc" = 3 ]
    e2e_check "$how: early exit logged" \
        bash -c "[ \"\$(tr -d '\r' <'$log' | grep -c -x '    Early Exit Requested')\" = $runs ]"
    # The run may also have ended between two areas, its last area finished:
    # then that area's pointer is at its last file, never anywhere between.
    area=$(last_area_logged)
    now_pointer=$(pointer_in "$(pointers)" "$area")
    e2e_check "$how leaves the pointer of its area ($area) alone" \
        bash -c "[ '$now_pointer' = '$(pointer_in "$pointers_before" "$area")' ] || [ '$now_pointer' = $files ]"
    next_area=$(printf 'AREA%02d' $((10#${area#AREA} + 1)))
    e2e_check "$how: no area after it was read ($next_area)" \
        [ "$(pointer_in "$(pointers)" "$next_area")" = "$(pointer_in "$pointers_before" "$next_area")" ]
    e2e_check "$how: no work file left" no_work_files
    e2e_check "$how: every message file whole" all_files_whole
    e2e_tmux kill-server
done

e2e_finish
