#!/usr/bin/env bash
# /PREVIEW and /AREA: on the real binary, on copies of the bundled sample
# base: a preview in a terminal and one without (as from cron) show the
# counters a trimming run of the same base shows and leave every file of the
# base as it was, its log excepted; /AREA: chooses areas; wrong lists end
# with exit code 5 and a line on standard error; a preview without a
# configuration uses the defaults and writes none.
source "$(dirname "$0")/lib.sh" "$1"

source_dir="${VELDRAN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"

# fresh_base DIR: a copy of the sample base.
fresh_base() {
    rm -rf "$1"
    mkdir -p "$1"
    cp -R "$source_dir/sample/." "$1/"
    rm -f "$1/run"
    # A log that is there already: writing it leaves its directory as it was.
    : >"$1/TANDRIX/VELDRAN.LOG"
}

# Every file and directory under DIR but the log: name, kind, size,
# modification time to the nanosecond, and the bytes' checksum.
snapshot() {
    (cd "$1" && find . ! -path ./TANDRIX/VELDRAN.LOG -printf '%p %y %s %T@\n' | sort &&
        find . -type f ! -path ./TANDRIX/VELDRAN.LOG -print0 | sort -z | xargs -0 md5sum)
}

# The run's counters as the statistics window shows them in a text.
counters() { grep -o 'Total [A-Za-z ]*: *[0-9]*' "$1"; }

# The bytes a preview's statistics window in a text says the run would free.
would_free() { grep -o 'Disk Space A Run Would Free: [0-9]* bytes' "$1" | grep -o '[0-9][0-9]*'; }

# The bytes of every message file under DIR.
message_bytes() { find "$1" -iname '*.MES' -type f -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }'; }

# veldran_in DIR [ARG ...]: the program without a terminal, as cron starts it,
# in the base DIR; its screen in DIR.out, its standard error in DIR.err.
veldran_in() {
    local dir=$1
    shift
    local rc=0
    (cd "$dir" && GTPATH="$dir" VELDRAN_DRIVE_C="$dir" "$VELDRAN" "$@" </dev/null >"$dir.out" 2>"$dir.err") ||
        rc=$?
    echo "$rc"
}

preview="$E2E_TMP/preview"
real="$E2E_TMP/real"
fresh_base "$preview"
fresh_base "$real"
before=$(snapshot "$preview")

# --- In a terminal -----------------------------------------------------------
export E2E_WORKDIR="$preview"
e2e_start 25 "GTPATH=$preview" "VELDRAN_DRIVE_C=$preview" -- /PREVIEW /NL
e2e_check "the preview ends with the statistics window" e2e_wait_text "Execution Statistics" 20
e2e_check "the preview exits 0" [ "$(e2e_wait_exit)" = 0 ]
e2e_screen >"$E2E_TMP/tty.out"
e2e_check "the preview's statistics window says so" grep -qF "[ Preview: Nothing Was Changed ]" "$E2E_TMP/tty.out"
e2e_check "and tells what a run would free, not the free space it made" \
    bash -c "grep -q 'Disk Space A Run Would Free: [0-9]* bytes' '$E2E_TMP/tty.out' && ! grep -q 'Space Freed' '$E2E_TMP/tty.out'"
e2e_tmux kill-server
e2e_check "the preview in a terminal changes no file of the base" [ "$(snapshot "$preview")" = "$before" ]
log="$preview/TANDRIX/VELDRAN.LOG"
e2e_check "the preview's log says so on its first line" \
    [ "$(head -1 "$log" | tr -d '\r')" = "Veldran Preview: Nothing Was Changed" ]
e2e_check "the preview's log ends with the search texts that matched" \
    bash -c "tr -d '\r' <'$log' | tail -2 | head -1 | grep -qx '              1  \"___\"'"

# --- Without a terminal, beside a trimming run of a copy ---------------------
e2e_check "the preview without a terminal exits 0" [ "$(veldran_in "$preview" /preview)" = 0 ]
e2e_check "the preview without a terminal changes no file" [ "$(snapshot "$preview")" = "$before" ]
e2e_check "the preview writes the statistics window as text" grep -q "Execution Statistics" "$preview.out"
e2e_check "the preview writes no control sequences" bash -c "! grep -q $'\x1b' '$preview.out'"
e2e_check "the preview's text says it is one" grep -qF "[ Preview: Nothing Was Changed ]" "$preview.out"
bytes_before=$(message_bytes "$real")
e2e_check "the trimming run of the copy exits 0" [ "$(veldran_in "$real")" = 0 ]
e2e_check "the trimming run changes the copy" [ "$(snapshot "$real")" != "$before" ]
freed=$((bytes_before - $(message_bytes "$real")))
e2e_check "the preview would free the $freed bytes the run took off the message files" \
    [ "$(would_free "$preview.out")" = "$freed" ]
e2e_check "so did the preview in a terminal" [ "$(would_free "$E2E_TMP/tty.out")" = "$freed" ]
e2e_check "the trimming run's text is no preview's" \
    bash -c "! grep -q 'Preview\|Would Free' '$real.out' && grep -q 'Disk Space Freed on' '$real.out'"
e2e_check "preview and run count the same ($(counters "$real.out" | tr -s ' ' | paste -sd,))" \
    [ "$(counters "$preview.out")" = "$(counters "$real.out")" ]
e2e_check "the preview in a terminal counted the same" \
    [ "$(counters "$E2E_TMP/tty.out")" = "$(counters "$real.out")" ]

# --- The processing screen of a preview, in a terminal ---------------------------
# A base large enough for the processing screen to stand a while: every
# message file holds a tag line.
big="$E2E_TMP/big"
python3 - "$big" <<'PY'
import os, sys
base = sys.argv[1]
data = b"".join(b"\x18SOM%d\r\nHi all,\r\n\r\nThe mail poll ran long.\r\n--- GOMail 1.1\r\n" % slot
                for slot in range(10))
lines = []
for a in range(1, 21):
    msgs = os.path.join(base, "MSGS", "AREA%02d" % a, "GTMSGS")
    os.makedirs(msgs)
    for n in range(1, 401):
        with open(os.path.join(msgs, "%05d.MES" % n), "wb") as f:
            f.write(data)
    lines.append(b"%d MSGS\\AREA%02d\\ Test Area %d" % (a, a, a))
os.makedirs(os.path.join(base, "TANDRIX"))
with open(os.path.join(base, "GTMDIR.BBS"), "wb") as f:
    f.write(b"\r\n".join(lines) + b"\r\n")
PY
cp "$source_dir/sample/TANDRIX/VELDRAN.CNF" "$big/TANDRIX/"
big_before=$(snapshot "$big")

# The screen while the areas are processed, taken whole so that the check
# reads one moment of it.
processing_screen() {
    local i screen
    for ((i = 0; i < 400; i++)); do
        screen=$(e2e_screen)
        if grep -qF "Currently Processing Messages In" <<<"$screen"; then
            printf '%s\n' "$screen"
            return 0
        fi
        sleep 0.02
    done
    return 1
}
export E2E_WORKDIR="$big"
e2e_start 25 "GTPATH=$big" -- /PREVIEW
processing_screen >"$E2E_TMP/processing.out" || true
e2e_check "the processing screen of a preview says so" \
    grep -qF "╔════════════[ Preview: Nothing Was Changed ]═══════════╗" "$E2E_TMP/processing.out"
e2e_check "the big preview exits 0" [ "$(e2e_wait_exit 120)" = 0 ]
e2e_tmux kill-server
e2e_check "the big preview changes no file" [ "$(snapshot "$big")" = "$big_before" ]

# --- /AREA: --------------------------------------------------------------------
e2e_check "/AREA:2-3 with /PREVIEW exits 0" [ "$(veldran_in "$preview" /AREA:2-3 /PREVIEW)" = 0 ]
e2e_check "/AREA:2-3 processes two areas" grep -q "Total Message Areas Processed: 2" "$preview.out"
e2e_check "/AREA: with /PREVIEW changes no file" [ "$(snapshot "$preview")" = "$before" ]

# Each wrong list: the argument, then what standard error says.
while IFS='|' read -r argument told; do
    rc=$(veldran_in "$preview" "$argument" /PREVIEW)
    e2e_check "$argument exits 5" [ "$rc" = 5 ]
    e2e_check "$argument shows the invalid-parameter window" \
        grep -q "Invalid Command Line Parameter" "$preview.out"
    e2e_check "$argument is told on standard error" [ "$(cat "$preview.err")" = "veldran: $told" ]
done <<EOF
/AREA:|/AREA: the list of areas is empty (give numbers and ranges, as in /AREA:1,5-9)
-area:1,x|/AREA: "x" is neither an area number nor a range of them
/AREA:9-5|/AREA: the range "9-5" runs backwards
/AREA:70000|/AREA: "70000" goes past the highest area number, 65535
/AREA:5-9|/AREA: names no area of $preview/GTMDIR.BBS
EOF
e2e_check "wrong lists change no file" [ "$(snapshot "$preview")" = "$before" ]

# --- A preview without a configuration -------------------------------------------
rm "$preview/TANDRIX/VELDRAN.CNF"
e2e_check "a preview without a configuration exits 0" [ "$(veldran_in "$preview" /PREVIEW)" = 0 ]
e2e_check "and says on standard error that it uses the defaults" \
    grep -q "VELDRAN.CNF cannot be opened: the preview uses the default settings" "$preview.err"
e2e_check "and writes no configuration" [ ! -e "$preview/TANDRIX/VELDRAN.CNF" ]
e2e_check "and trims with the default list" grep -q "Total Matches Identified: *[1-9]" "$preview.out"

e2e_finish
