#!/usr/bin/env bash
# The terminal layer with the real binary: the terminal is given back in
# cooked mode with a visible cursor and auto-wrap on after every way out
# (normal ends, a stop from outside, killing signals), with the final screen
# kept and the shell's prompt at column 1 of the line below it; Ctrl-Z and a
# stop signal suspend the program to the shell and `fg` draws the screen again
# exactly; a resize redraws the screen, at the height the terminal now holds;
# ESCDELAY sets the wait after ESC; without a terminal the final screen
# comes out as plain text with no escape bytes, and closed standard
# descriptors do not let the run's files take their places.
source "$(dirname "$0")/lib.sh" "$1"

GTHOME="$E2E_TMP/gt"
mkdir -p "$GTHOME"

# The pane's terminal settings, read from outside while the pane sleeps.
pane_stty() { stty -a <"$(e2e_tmux display -p -t e2e '#{pane_tty}')"; }
cooked() {
    local s
    s=$(pane_stty)
    grep -qw icanon <<<"$s" && grep -qw echo <<<"$s" && grep -qw isig <<<"$s" &&
        ! grep -qw -- -icanon <<<"$s" && ! grep -qw -- -echo <<<"$s"
}
raw_mode() {
    local s
    s=$(pane_stty)
    grep -qw -- -icanon <<<"$s" && grep -qw -- -echo <<<"$s" && grep -qw isig <<<"$s"
}
pane_flag() { e2e_tmux display -p -t e2e "#{$1}"; }
no_escape_bytes() { ! grep -q $'\x1b' "$1"; }
has_text() { grep -qF -- "$2" "$1"; }
# e2e_wait_joined TEXT: waits until the pane shows TEXT, its lines read as one
# (a notice broken between words), blanks run together.
e2e_wait_joined() {
    local i
    for ((i = 0; i < 200; i++)); do
        if e2e_screen | tr '\n' ' ' | tr -s ' ' | grep -qF -- "$1"; then
            return 0
        fi
        sleep 0.05
    done
    echo "timed out waiting for: $1" >&2
    return 1
}

# The help screen on a terminal: ends at once, leaves the box on the screen.
e2e_start 25 GTPATH="$GTHOME" -- /?
rc=$(e2e_wait_exit)
e2e_check "help exits with code 0" test "$rc" = 0
e2e_check "help box stays on the screen" e2e_wait_text "Help Requested" 2
e2e_check "terminal is back in cooked mode after help" cooked
e2e_check "cursor is visible after help" test "$(pane_flag cursor_flag)" = 1
e2e_check "auto-wrap is back on after help" test "$(pane_flag wrap_flag)" = 1
e2e_tmux kill-server

# The same screen without a terminal: plain UTF-8 text.
GTPATH="$GTHOME" "$VELDRAN" /? | cat >"$E2E_TMP/help.txt"
e2e_check "piped help has no escape bytes" no_escape_bytes "$E2E_TMP/help.txt"
e2e_check "piped help shows the box" has_text "$E2E_TMP/help.txt" "┌───"
e2e_check "piped help shows the title" has_text "$E2E_TMP/help.txt" "Help Requested"
e2e_check "piped help drops trailing blanks" test -z "$(grep -E ' +$' "$E2E_TMP/help.txt")"

# Keys from a pipe, as a batch file would give them: Enter on the notice,
# ESC, then "n" in the save prompt.
set +e
printf '\r\033n' | GTPATH="$GTHOME" "$VELDRAN" /CONFIG >"$E2E_TMP/config.txt" 2>"$E2E_TMP/config.err"
rc=$?
set -e
e2e_check "piped keys answer the settings screen" test "$rc" = 0
e2e_check "the save question is told on stderr" has_text "$E2E_TMP/config.err" \
    "veldran: Do You Wish To Save The Changes Back To Your Configuration File? (No / Yes / Cancel)"
e2e_check "settings screen as text" has_text "$E2E_TMP/config.txt" "Maximum Total Origin Lines"
e2e_check "settings text has no escape bytes" no_escape_bytes "$E2E_TMP/config.txt"

# Keyboard input that ends while a key is awaited.
set +e
GTPATH="$GTHOME" "$VELDRAN" /CONFIG </dev/null >/dev/null 2>"$E2E_TMP/ended.txt"
rc=$?
set -e
e2e_check "ended input gives exit code 7" test "$rc" = 7
e2e_check "ended input is explained on stderr" has_text "$E2E_TMP/ended.txt" "input"

# A Ctrl-Z byte from a pipe is a key as any other, no stop.
set +e
printf '\r\032\033n' | GTPATH="$GTHOME" "$VELDRAN" /CONFIG >/dev/null 2>&1
rc=$?
set -e
e2e_check "a Ctrl-Z byte in piped keys is a key" test "$rc" = 0

# The settings screen on a terminal: a resize redraws it. The pane's shell has
# no job control, so Ctrl-Z cannot stop the program: it carries on.
e2e_start 25 GTPATH="$GTHOME" -- /CONFIG
e2e_check "settings screen shown" e2e_wait_text "[003]"
e2e_check "raw mode while the program runs" raw_mode
e2e_tmux resize-window -t e2e -x 60 -y 20
e2e_check "a small terminal says what it needs and has" e2e_wait_joined \
    "VELDRAN needs a terminal of at least 80 columns and 25 rows (this one has 60 x 20)"
e2e_check "no screen cut off at its edges" eval '! e2e_shows "Maximum Total Origin"'
e2e_tmux resize-window -t e2e -x 80 -y 24
e2e_check "one row short is still too small" e2e_wait_joined "(this one has 80 x 24)"
e2e_tmux resize-window -t e2e -x 80 -y 25
e2e_check "resize redraws the whole screen" e2e_wait_text "[003]"
e2e_check "the notice is gone" e2e_wait_gone "needs a terminal"
# Still running after Ctrl-Z: the next key gets its answer.
e2e_keys C-z
e2e_keys Escape
e2e_check "Ctrl-Z without job control leaves the program running" \
    e2e_wait_text "Configuration File?"
e2e_keys n
rc=$(e2e_wait_exit)
e2e_check "settings screen ends with code 0" test "$rc" = 0
e2e_check "terminal is back in cooked mode after the settings" cooked
e2e_check "cursor is visible after the settings" test "$(pane_flag cursor_flag)" = 1
e2e_tmux kill-server

# A terminal that shrinks below the screen's 50 rows gets the 25-row layout,
# not a notice asking for 50 rows, and the 50-row layout again once it has
# grown back: the list editor's counter sits on the list window's bottom
# frame, row 22 of the 25-row layout and row 47 of the 50-row one.
row_of_pane() { e2e_screen | sed -n "${1}p"; }
e2e_wait_row() {
    local i
    for ((i = 0; i < 200; i++)); do
        if row_of_pane "$1" | grep -qF -- "$2"; then
            return 0
        fi
        sleep 0.05
    done
    echo "timed out waiting for row $1 to show: $2" >&2
    e2e_screen >&2
    return 1
}
e2e_start 50 GTPATH="$GTHOME" -- /CONFIG
e2e_check "the settings screen at 50 rows" e2e_wait_text "[003]"
e2e_keys F3
e2e_check "the list editor's 50-row page" e2e_wait_row 47 "Item 1 of 134 Total"
e2e_keys Down Down
e2e_wait_row 47 "Item 3 of 134 Total" >/dev/null
e2e_tmux resize-window -t e2e -x 80 -y 30
e2e_check "shrunk to 30 rows: the 25-row page" e2e_wait_row 22 "Item 3 of 134 Total"
e2e_check "shrunk to 30 rows: no notice" eval '! e2e_shows "needs a terminal"'
e2e_check "shrunk to 30 rows: nothing below the 25-row screen" \
    test -z "$(e2e_screen | sed -n '25,30p' | tr -d ' ')"
e2e_tmux resize-window -t e2e -x 80 -y 50
e2e_check "grown back to 50 rows: the 50-row page" e2e_wait_row 47 "Item 3 of 134 Total"
e2e_check "grown back: the select bar is still on the third entry" \
    test "$(e2e_screen | grep -c 'Item 3 of 134')" = 1
e2e_keys Escape
e2e_check "back on the settings screen" e2e_wait_text "[003]"
e2e_tmux resize-window -t e2e -x 80 -y 30
e2e_check "the settings screen shrunk to 30 rows" e2e_wait_text "[003]"
e2e_check "and without the notice" eval '! e2e_shows "needs a terminal"'
e2e_keys Escape
e2e_wait_text "Configuration File?" >/dev/null
e2e_keys n
rc=$(e2e_wait_exit)
e2e_check "the resized screens end with code 0" test "$rc" = 0
e2e_tmux kill-server

# ESCDELAY sets how long a lone ESC waits for the rest of a key's sequence:
# over a slow link with ESCDELAY=1000 an Up whose bytes come 0.3 s apart is
# still Up (the keep field, typed N), while the default 100 ms makes the same
# bytes ESC (the save question) and the rest typed text.
e2e_start 25 ESCDELAY=1000 GTPATH="$GTHOME" -- /CONFIG
e2e_wait_text "[003]" >/dev/null
e2e_keys Escape
sleep 0.3
e2e_keys -l '[A'
e2e_keys N
e2e_check "ESCDELAY=1000: a sequence split 0.3 s apart is one key" e2e_wait_text "[N]"
e2e_check "ESCDELAY=1000: no save question" eval '! e2e_shows "Configuration File?"'
e2e_keys Escape
e2e_check "ESCDELAY=1000: a lone ESC is still ESC" e2e_wait_text "Configuration File?"
e2e_keys n
rc=$(e2e_wait_exit)
e2e_check "that screen ends with code 0" test "$rc" = 0
e2e_tmux kill-server
e2e_start 25 GTPATH="$GTHOME" -- /CONFIG
e2e_wait_text "[003]" >/dev/null
e2e_keys Escape
sleep 0.3
e2e_keys -l '[A'
e2e_check "by default the same bytes are ESC" e2e_wait_text "Configuration File?"
e2e_keys n
rc=$(e2e_wait_exit)
e2e_check "and that screen ends with code 0" test "$rc" = 0
e2e_tmux kill-server

# Started in a small terminal: the notice first, the settings screen once the
# terminal has room; a trimming run there runs to its end and leaves its
# final screen as text.
e2e_start 20 GTPATH="$GTHOME" -- /CONFIG
e2e_tmux resize-window -t e2e -x 70 -y 20
e2e_check "the notice in a terminal started small" e2e_wait_joined "(this one has 70 x 20)"
e2e_tmux resize-window -t e2e -x 80 -y 25
e2e_check "the settings screen once there is room" e2e_wait_text "[003]"
e2e_keys Escape
e2e_wait_text "Configuration File?" >/dev/null
e2e_keys n
rc=$(e2e_wait_exit)
e2e_check "that screen ends with code 0" test "$rc" = 0
e2e_tmux kill-server

printf '1 %s/AREA/ An Area\r\n' "$GTHOME" >"$GTHOME/GTMDIR.BBS"
mkdir -p "$GTHOME/AREA/GTMSGS"
printf '\030SOM1\r\nHello\r\n--- Tag\r\n' >"$GTHOME/AREA/GTMSGS/00001.MES"
e2e_start 20 GTPATH="$GTHOME" -- /RESET
e2e_tmux resize-window -t e2e -x 60 -y 20
rc=$(e2e_wait_exit)
e2e_check "a trimming run in a small terminal completes" test "$rc" = 0
e2e_check "its statistics are left as text" e2e_wait_text "Total Messages Changed:        1"
e2e_check "the terminal is back in cooked mode" cooked
e2e_tmux kill-server

# TERM=dumb: no control sequences, and /CONFIG ends at once with code 10.
e2e_start 25 TERM=dumb GTPATH="$GTHOME" -- /CONFIG
rc=$(e2e_wait_exit)
e2e_check "/CONFIG on a dumb terminal ends with code 10" test "$rc" = 10
e2e_check "and says why" e2e_wait_text "needs a terminal that can place the cursor"
e2e_tmux kill-server

# Ctrl-C while a key is awaited is a break, not the end of the terminal's
# modes: on the settings screen it is ESC, and the program still gives the
# terminal back.
e2e_start 25 GTPATH="$GTHOME" -- /CONFIG
e2e_wait_text "[003]" >/dev/null
e2e_keys C-c
e2e_check "Ctrl-C asks the save question" e2e_wait_text "Configuration File?"
e2e_keys n
rc=$(e2e_wait_exit)
e2e_check "after Ctrl-C the screen still ends with code 0" test "$rc" = 0
e2e_check "terminal is back in cooked mode after Ctrl-C" cooked
e2e_tmux kill-server

# The program's process in the pane: the only child of the pane's shell.
program_pid() { pgrep -P "$(pane_flag pane_pid)" | head -1; }

# The final screen stays, and the shell's prompt starts at column 1 of the
# line below it: on a terminal the screen fills, the terminal scrolls up by
# one line; on a taller one nothing scrolls.
for rows in 25 30; do
    e2e_start_shell "$rows" GTPATH="$GTHOME"
    e2e_keys clear Enter
    e2e_run_in_shell /?
    e2e_wait_text "Help Requested" >/dev/null
    e2e_check "$rows rows: the shell's prompt comes back on a line of its own" e2e_wait_prompt 5
    screen=$(e2e_screen)
    # The box's top row is row 5 of the screen, the help's text row 7.
    if [ "$rows" = 25 ]; then box_row=4; else box_row=5; fi
    e2e_check "$rows rows: the final screen stays, scrolled by $((5 - box_row)) line(s)" \
        test "$(sed -n "${box_row}p" <<<"$screen" | grep -c '┌───')" = 1
    e2e_check "$rows rows: the prompt starts on the line below the screen" \
        test "$(sed -n "$((box_row + 21))p" <<<"$screen")" = "$E2E_PROMPT"
    e2e_check "$rows rows: nothing but the prompt is on that line" \
        test "$(sed -n "$((box_row + 20))p" <<<"$screen" | tr -d ' ')" = ""
    e2e_check "$rows rows: the cursor follows the prompt" \
        test "$(e2e_cursor)" = "${#E2E_PROMPT},$((box_row + 20))"
    e2e_keys 'echo "rc=$?"' Enter
    e2e_check "$rows rows: help exits with code 0" e2e_wait_text "rc=0"
    e2e_tmux kill-server
done

# The same after the settings screen, whose cursor stood in a field, and
# straight after the program with nothing typed: the cursor is on column 1.
e2e_start 25 GTPATH="$GTHOME" -- /CONFIG
e2e_wait_text "[003]" >/dev/null
e2e_keys Escape
e2e_wait_text "Configuration File?" >/dev/null
e2e_keys n
rc=$(e2e_wait_exit)
e2e_check "the cursor is left at column 1 of the line below the screen" test "$(e2e_cursor)" = 0,24
e2e_check "the settings screen stays above it" e2e_shows "Maximum Total Origin Lines"
e2e_tmux kill-server

# Suspending to the shell's job control and back, by the suspend key and by a
# stop signal from outside: the terminal is the shell's while the program is
# stopped (commands typed run in the shell, the cursor is visible, auto-wrap
# is on, the prompt starts at column 1), and `fg` draws the screen again
# exactly as it was, cursor included, and the program goes on.
for how in C-z TSTP; do
    e2e_start_shell 25 GTPATH="$GTHOME"
    e2e_run_in_shell /CONFIG
    e2e_wait_text "[003]" >/dev/null
    # An edited field, so that the screen drawn again is the current one.
    e2e_keys Up N
    e2e_wait_text "[N]" >/dev/null
    before=$(e2e_screen -e)
    cursor_before=$(e2e_cursor),$(pane_flag cursor_flag)
    if [ "$how" = C-z ]; then
        e2e_keys C-z
    else
        kill -TSTP "$(program_pid)"
    fi
    e2e_check "$how: the shell reports the program stopped" e2e_wait_text "Stopped" 5
    e2e_check "$how: the shell's prompt comes on a line of its own" e2e_wait_prompt 5
    e2e_check "$how: the prompt starts at column 1" test "$(e2e_cursor)" = "${#E2E_PROMPT},24"
    e2e_check "$how: the terminal is in cooked mode" cooked
    e2e_check "$how: the cursor is visible" test "$(pane_flag cursor_flag)" = 1
    e2e_check "$how: auto-wrap is on" test "$(pane_flag wrap_flag)" = 1
    e2e_keys 'echo typed-into-the-shell' Enter
    e2e_check "$how: a command typed runs in the shell" e2e_wait_text "typed-into-the-shell"
    e2e_keys fg Enter
    redrawn=false
    for ((i = 0; i < 100; i++)); do
        if [ "$(e2e_screen -e)" = "$before" ]; then
            redrawn=true
            break
        fi
        sleep 0.05
    done
    e2e_check "$how: fg draws the screen again exactly" $redrawn
    e2e_check "$how: the cursor is back where it was" \
        test "$(e2e_cursor),$(pane_flag cursor_flag)" = "$cursor_before"
    e2e_check "$how: the keyboard is in raw mode again" raw_mode
    e2e_keys Escape
    e2e_check "$how: the program takes keys again" e2e_wait_text "Configuration File?"
    e2e_keys n
    # Typed before the program has ended, the command would go to it.
    e2e_wait_prompt 5
    e2e_keys 'echo "rc=$?"' Enter
    e2e_check "$how: the settings screen ends with code 0" e2e_wait_text "rc=0"
    e2e_tmux kill-server
done

# A stop from outside (kill) while a screen waits for a key: the break notice,
# then the program ends with code 3 and gives the terminal back.
e2e_start 25 GTPATH="$GTHOME" -- /CONFIG
e2e_wait_text "[003]" >/dev/null
kill -TERM "$(program_pid)"
rc=$(e2e_wait_exit 5) || rc=none
e2e_check "SIGTERM in a key wait ends the program with code 3" test "$rc" = 3
e2e_check "SIGTERM shows the break notice" e2e_shows "One Moment Please.."
e2e_check "terminal is back in cooked mode after SIGTERM" cooked
e2e_check "cursor is visible after SIGTERM" test "$(pane_flag cursor_flag)" = 1
e2e_tmux kill-server

# Signals whose default action ends a program still give the terminal back.
for sig in USR1 ALRM XCPU; do
    e2e_start 25 GTPATH="$GTHOME" -- /CONFIG
    e2e_wait_text "[003]" >/dev/null
    kill -"$sig" "$(program_pid)"
    rc=$(e2e_wait_exit 5) || rc=none
    e2e_check "SIG$sig ends the program by the signal" test "$rc" -gt 128
    e2e_check "terminal is back in cooked mode after SIG$sig" cooked
    e2e_check "auto-wrap is back on after SIG$sig" test "$(pane_flag wrap_flag)" = 1
    e2e_tmux kill-server
done

# A nightly run with standard input closed: the files the run opens must not
# take its place, or the keyboard reads the area directory (longer than one
# read of its stream) as keys and areas go missing.
many="$E2E_TMP/many"
mkdir -p "$many/TANDRIX"
source_dir="${VELDRAN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
cp "$source_dir/sample/TANDRIX/VELDRAN.CNF" "$many/TANDRIX/VELDRAN.CNF"
for i in $(seq 1 120); do
    mkdir -p "$many/A$i/GTMSGS"
    printf '\030SOM0\r\nHello there, line one\r\nline two\r\n\r\nbye\r\n' >"$many/A$i/GTMSGS/00001.MES"
    printf '%d A%d\\ Area number %d of a long area directory\r\n' "$i" "$i" "$i" >>"$many/GTMDIR.BBS"
done
set +e
(cd "$many" && GTPATH="$many" "$VELDRAN" <&- >"$E2E_TMP/many.txt")
rc=$?
set -e
e2e_check "run with stdin closed ends with code 0" test "$rc" = 0
e2e_check "every area of the long area directory is processed" \
    has_text "$E2E_TMP/many.txt" "Total Message Areas Processed: 120"

e2e_finish
