#!/usr/bin/env bash
# The search-list editor in a real terminal: /CONFIG, F3, a new entry typed at
# the end of the list, sorted ascending with Alt-S, saved on leaving; then a
# trimming run removes a message line that begins with the new entry.
source "$(dirname "$0")/lib.sh" "$1"

drive="$E2E_TMP/drive_c"
area="$drive/GT/MSGS/AREA1"
mkdir -p "$area/GTMSGS"
printf '1 C:\\GT\\MSGS\\AREA1\\ Editor Test Area\r\n' >"$drive/GT/GTMDIR.BBS"
printf '\030SOM0\r\nFirst line of the message\r\nZZTAG my own tag line\r\nLast line\r\n' \
    >"$area/GTMSGS/00001.MES"
config="$drive/GT/TANDRIX/VELDRAN.CNF"
envs=(GTPATH='C:\GT' VELDRAN_DRIVE_C="$drive")

# Settings run: no configuration yet, so the defaults come first.
e2e_start 25 "${envs[@]}" -- /CONFIG
e2e_wait_text "Has Been Loaded. Press"
e2e_keys Enter
e2e_wait_text "Edit Remove List"
e2e_keys F3
e2e_wait_text "Item 1 of 134 Total"
e2e_keys C-NPage
e2e_wait_text "Item 120 of 134 Total"
for _ in $(seq 14); do e2e_keys Down; done
e2e_wait_text "Item 134 of 134 Total"
e2e_keys Down
e2e_wait_text "Item 135 of 135 Total"
e2e_keys ZZTAG
e2e_wait_text "ZZTAG"
e2e_keys M-s
e2e_wait_text "In What Order Would You"
e2e_keys Enter
e2e_wait_text "Item 1 of 135 Total"
e2e_check "the sort dialog has closed" \
    bash -c '! grep -qF "In What Order" <<<"$1"' _ "$(e2e_screen)"
e2e_keys Escape
e2e_wait_text "Edit Remove List"
e2e_check "the editor has closed" bash -c '! grep -qF "Total ]" <<<"$1"' _ "$(e2e_screen)"
e2e_keys Escape
e2e_wait_text "Do You Wish To Save The"
e2e_keys y
e2e_check "the settings run ends with code 0" test "$(e2e_wait_exit)" = 0

# The saved list: every default and the new entry, in ascending byte order.
e2e_check "the configuration holds the new entry in sorted order" python3 - "$config" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
records = [data[i:i + 148] for i in range(9, len(data), 148)]
texts = [r[:74].split(b"\0")[0] for r in records]
trimmed = [t.rstrip(b" ") for t in texts]
assert len(records) == 135, len(records)
assert trimmed.count(b"ZZTAG") == 1, "new entry missing"
assert texts == sorted(texts), "not in ascending order"
assert trimmed.index(b"ZZTAG") < trimmed.index(b"_ORIGIN"), "ZZTAG not before _ORIGIN"
EOF

# Trimming run with the saved list.
e2e_tmux kill-server >/dev/null 2>&1 || true
e2e_start 25 "${envs[@]}" --
e2e_check "the trimming run ends with code 0" test "$(e2e_wait_exit 30)" = 0
e2e_check "the line beginning with the new entry is gone" \
    bash -c '! grep -qF "ZZTAG" "$1"' _ "$area/GTMSGS/00001.MES"
e2e_check "the rest of the message stays" \
    cmp -s "$area/GTMSGS/00001.MES" \
    <(printf '\030SOM0\r\nFirst line of the message\r\nLast line\r\n')
e2e_finish
