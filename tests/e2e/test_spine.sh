#!/usr/bin/env bash
# Start-up on the real binary: the help and invalid-parameter windows with
# their colours and exit codes, an unknown argument named on standard error,
# --help, -h and --version printed with or without GTPATH, the missing-GTPATH
# box, the help window as
# text through a pipe, Ctrl-C's "One Moment Please.." and Ctrl-C as ESC in
# the configuration's screens, and a /GTM: name that is too long.
source "$(dirname "$0")/lib.sh" "$1"

GT="$E2E_TMP/gt"
mkdir -p "$GT"

# colour_at TEXT: the SGR colours (foreground background) in effect at the
# first character of TEXT in the coloured capture of the pane.
colour_at() {
    e2e_screen -e | python3 -c '
import re, sys
text = sys.argv[1]
for line in sys.stdin.read().split("\n"):
    plain = re.sub(r"\x1b\[[0-9;]*m", "", line)
    at = plain.find(text)
    if at < 0:
        continue
    fg, bg, shown = "39", "49", 0
    for piece in re.split(r"(\x1b\[[0-9;]*m)", line):
        m = re.fullmatch(r"\x1b\[([0-9;]*)m", piece)
        if m:
            for p in (m.group(1) or "0").split(";"):
                n = int(p or 0)
                if n == 0:
                    fg, bg = "39", "49"
                elif 30 <= n <= 39 or 90 <= n <= 97:
                    fg = str(n)
                elif 40 <= n <= 49 or 100 <= n <= 107:
                    bg = str(n)
            continue
        if shown + len(piece) > at:
            print(fg, bg)
            sys.exit(0)
        shown += len(piece)
sys.exit(1)
' "$1"
}

expect_colour() { [ "$(colour_at "$1")" = "$2" ]; }
expect_code() { [ "$(e2e_wait_exit "${2:-15}")" = "$1" ]; }
shows() { e2e_shows "$1"; }
hides() { ! e2e_shows "$1"; }
no_escapes() { ! grep -q $'\x1b' "$1"; }

# Help: a blue window, white title and options, yellow explanations; code 0.
e2e_start 25 "GTPATH=$GT" -- /?
e2e_check "help window shown" e2e_wait_text "Help Requested"
e2e_check "help exits 0" expect_code 0
e2e_check "help title white on blue" expect_colour "Help Requested" "97 44"
e2e_check "option white on blue" expect_colour "/CONFIG" "97 44"
e2e_check "explanation yellow on blue" expect_colour "Edit The VELDRAN Configuration" "93 44"
e2e_check "the log path shown is the Linux path" shows "$GT/TANDRIX/VELDRAN.LOG"
e2e_check "no statistics after help" hides "Execution Statistics"
e2e_tmux kill-server

# An unknown argument: the red window and code 5.
e2e_start 25 "GTPATH=$GT" -- /X
e2e_check "invalid window shown" e2e_wait_text "Invalid Command Line Parameter"
e2e_check "invalid exits 5" expect_code 5
e2e_check "invalid title white on red" expect_colour "Invalid Command Line Parameter" "97 41"
e2e_check "invalid lists the arguments" shows "/NL              Start Logging, Erase Old Log And Start New Log"
e2e_check "the argument is named below the final screen" \
    e2e_wait_text "veldran: unknown argument: /X (veldran --help lists them)" 5
e2e_tmux kill-server

# Without a terminal, standard error holds that one line.
set +e
GTPATH="$GT" "$VELDRAN" -foo /RESET </dev/null >"$E2E_TMP/unknown.out" 2>"$E2E_TMP/unknown.err"
rc=$?
set -e
e2e_check "an unknown argument without a terminal exits 5" [ "$rc" = 5 ]
e2e_check "and names itself on standard error" \
    [ "$(cat "$E2E_TMP/unknown.err")" = "veldran: unknown argument: -foo (veldran --help lists them)" ]
e2e_check "beside the invalid-parameter window" grep -qF "Invalid Command Line Parameter" "$E2E_TMP/unknown.out"

# --help, -h and --version: their text on standard output and code 0, with
# GTPATH or without, no screen drawn and nothing on standard error.
version=$(sed -n 's/^project(veldran VERSION \([0-9.]*\) .*/\1/p' "${VELDRAN_SOURCE_DIR:-$(dirname "$0")/../..}/CMakeLists.txt")
for form in --help -h --version; do
    for gtpath in set unset; do
        set +e
        if [ $gtpath = set ]; then
            GTPATH="$GT" "$VELDRAN" /L "$form" </dev/null >"$E2E_TMP/info.out" 2>"$E2E_TMP/info.err"
        else
            env -u GTPATH "$VELDRAN" "$form" </dev/null >"$E2E_TMP/info.out" 2>"$E2E_TMP/info.err"
        fi
        rc=$?
        set -e
        e2e_check "$form with GTPATH $gtpath exits 0" [ "$rc" = 0 ]
        e2e_check "$form with GTPATH $gtpath says nothing on standard error" [ ! -s "$E2E_TMP/info.err" ]
        e2e_check "$form with GTPATH $gtpath draws no screen" no_escapes "$E2E_TMP/info.out"
        if [ $form = --version ]; then
            e2e_check "--version prints the name and version $version" \
                [ "$(cat "$E2E_TMP/info.out")" = "veldran $version" ]
        else
            e2e_check "$form prints the usage" grep -q "^Usage: veldran " "$E2E_TMP/info.out"
            for told in "/RESET " "/PREVIEW " "/AREA:<list> " "  9   " "TANDRIX/VELDRAN.LOG" "man veldran"; do
                e2e_check "$form tells $told" grep -qF -- "$told" "$E2E_TMP/info.out"
            done
        fi
    done
done
e2e_check "--help opened no log" [ ! -e "$GT/TANDRIX" ]

# In a terminal --help leaves its text where the shell prints, no screen.
e2e_start 25 -- --help
e2e_check "--help in a terminal exits 0" expect_code 0
e2e_check "--help in a terminal shows the usage" shows "The manual: man veldran"
e2e_check "and no box about GTPATH" hides "GTPATH Environment Variable"
e2e_tmux kill-server

# Without GTPATH: the red box, then code 4 and the statistics window.
e2e_start 25 -- /?
e2e_check "GTPATH box first row" e2e_wait_text "GTPATH Environment Variable"
e2e_check "GTPATH box second row" shows "Has Not Been Set"
e2e_check "GTPATH box white on red" expect_colour "Has Not Been Set" "97 41"
e2e_check "no GTPATH exits 4" expect_code 4 10
e2e_check "statistics after code 4" shows "Execution Statistics"
e2e_tmux kill-server

# Ctrl-C while the GTPATH box waits: the popup, then still code 4.
e2e_start 25 -- /?
e2e_check "GTPATH box before Ctrl-C" e2e_wait_text "Has Not Been Set"
e2e_keys C-c
e2e_check "Ctrl-C shows the popup" e2e_wait_text "One Moment Please.."
e2e_check "popup white on red" expect_colour "One Moment Please.." "97 41"
e2e_check "Ctrl-C run still exits 4" expect_code 4 10
e2e_tmux kill-server

# Ctrl-C in the configuration's screens is ESC where it is pressed, and
# leaves no popup behind: it closes the notice, asks the save question on the
# settings screen and cancels it there, takes the list editor back to the
# settings screen and closes a help window. The cursor is back in its field.
e2e_start 25 "GTPATH=$GT" -- /CONFIG
e2e_check "config notice before the settings" e2e_wait_text "ENTER To Edit The Config"
e2e_keys C-c
e2e_check "Ctrl-C closes the notice" e2e_wait_text "Keep Last Checked Message Pointer?"
e2e_keys C-c
e2e_check "Ctrl-C on the settings screen asks the save question" \
    e2e_wait_text "Do You Wish To Save The"
e2e_keys C-c
e2e_check "Ctrl-C at the save question cancels it" e2e_wait_gone "Do You Wish To Save The"
e2e_check "the cursor is back in the first field" [ "$(e2e_cursor)" = "65,9" ]
e2e_keys F3
e2e_check "the list editor" e2e_wait_text "ESC Exit"
e2e_keys C-c
e2e_check "Ctrl-C in the list editor goes back" e2e_wait_gone "ESC Exit"
e2e_keys F2
e2e_check "the key help" e2e_wait_text "Press ENTER To Return"
e2e_keys C-c
e2e_check "Ctrl-C closes the key help" e2e_wait_gone "Press ENTER To Return"
e2e_keys 7
e2e_check "the screen takes keys again" e2e_wait_text "[700]"
e2e_check "no popup was left behind" hides "One Moment Please.."
# The popup stood on rows 6 to 8 (row 6 lies between the title and the
# settings window).
e2e_check "no frame piece of a popup is left" [ -z "$(e2e_screen | sed -n 6p | tr -d ' ')" ]
e2e_keys Escape
e2e_check "save prompt" e2e_wait_text "Do You Wish To Save The"
e2e_keys n
e2e_check "settings screen after Ctrl-C exits 0" expect_code 0
e2e_check "no statistics after the settings screen" hides "Execution Statistics"
e2e_tmux kill-server

# A /GTM: name longer than its 149 characters is refused, not cut.
long="/GTM:$(printf 'x%.0s' $(seq 150))"
e2e_start 25 "GTPATH=$GT" -- "$long"
e2e_check "too long /GTM: exits 5" expect_code 5
e2e_check "too long /GTM: is explained" shows "longer than 149 characters"
e2e_tmux kill-server

# Through a pipe: no control sequences, the final screen as text.
piped="$E2E_TMP/piped.txt"
set +e
GTPATH="$GT" "$VELDRAN" /? </dev/null | cat >"$piped"
codes=("${PIPESTATUS[@]}")
set -e
e2e_check "piped help exits 0" [ "${codes[0]}" = 0 ]
e2e_check "piped help has the title" grep -qF "Help Requested" "$piped"
e2e_check "piped help has the options" grep -qF "/L               Start Logging, Append To Log If Already Exists" "$piped"
e2e_check "piped help has no escape sequences" no_escapes "$piped"

e2e_finish
