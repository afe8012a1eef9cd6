# Shared helpers of the end-to-end tests: each test script runs the real
# binary inside a private tmux server, types keys and reads the screen back.
#
# Usage in a test script:
#   source "$(dirname "$0")/lib.sh" "$1"      # $1 is the veldran binary
#   e2e_start 25 GTPATH=/some/dir -- /CONFIG  # rows, environment, -- arguments
#   e2e_wait_text "Execution Statistics"
#   e2e_keys Escape y
#   e2e_wait_exit                             # prints the exit code
set -euo pipefail

VELDRAN="$(realpath "${1:?veldran binary}")"
E2E_TMP="$(mktemp -d)"
E2E_SOCK="$E2E_TMP/tmux.sock"
E2E_FAILURES=0

e2e_tmux() { tmux -S "$E2E_SOCK" "$@"; }

e2e_cleanup() {
    e2e_tmux kill-server >/dev/null 2>&1 || true
    rm -rf "$E2E_TMP"
}
trap e2e_cleanup EXIT

# e2e_start ROWS [NAME=VALUE ...] -- [ARG ...]
# Starts the binary in a fresh 80-column pane of ROWS rows, in $E2E_TMP/work
# (or $E2E_WORKDIR when set). The pane stays open after the program ends so
# its last screen can be read.
e2e_start() {
    local rows=$1
    shift
    local envs=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        envs+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    local workdir="${E2E_WORKDIR:-$E2E_TMP/work}"
    mkdir -p "$workdir"
    rm -f "$E2E_TMP/rc"
    {
        echo "cd $(printf '%q' "$workdir")"
        echo "unset GTPATH"
        for e in "${envs[@]+"${envs[@]}"}"; do
            echo "export $(printf '%q' "$e")"
        done
        printf '%q ' "$VELDRAN" "$@"
        echo
        echo "echo \$? > $(printf '%q' "$E2E_TMP/rc")"
        echo "exec sleep 3600"
    } >"$E2E_TMP/run.sh"
    e2e_tmux -f /dev/null new-session -d -s e2e -x 80 -y "$rows" "bash $(printf '%q' "$E2E_TMP/run.sh")"
    e2e_tmux set-option -t e2e status off >/dev/null
}

# The prompt of the shell that e2e_start_shell starts.
E2E_PROMPT='prompt>'

# e2e_start_shell ROWS [NAME=VALUE ...]
# Starts an interactive bash with job control in a fresh 80-column pane of
# ROWS rows, in $E2E_TMP/work (or $E2E_WORKDIR), for what the program leaves
# to the shell that started it. No start-up files and no line editing, so the
# terminal is as the shell's own settings leave it, and the prompt is
# $E2E_PROMPT. e2e_run_in_shell then types the program's command line.
e2e_start_shell() {
    local rows=$1
    shift
    local workdir="${E2E_WORKDIR:-$E2E_TMP/work}"
    mkdir -p "$workdir"
    {
        echo "cd $(printf '%q' "$workdir")"
        echo "unset GTPATH"
        for e in "$@"; do
            echo "export $(printf '%q' "$e")"
        done
        echo "export PS1=$(printf '%q' "$E2E_PROMPT")"
        echo "exec bash --norc --noprofile --noediting -i"
    } >"$E2E_TMP/shell.sh"
    e2e_tmux -f /dev/null new-session -d -s e2e -x 80 -y "$rows" "bash $(printf '%q' "$E2E_TMP/shell.sh")"
    e2e_tmux set-option -t e2e status off >/dev/null
    e2e_wait_text "$E2E_PROMPT" >/dev/null
}

# e2e_run_in_shell [ARG ...]: types the binary's command line at the prompt.
e2e_run_in_shell() {
    e2e_keys -l "$(printf '%q ' "$VELDRAN" "$@")"
    e2e_keys Enter
}

# The last line of the pane that is not blank, and the cursor as "x,y"
# (0-based).
e2e_last_line() { e2e_screen | sed '/^ *$/d' | tail -1; }
e2e_cursor() { e2e_tmux display -p -t e2e '#{cursor_x},#{cursor_y}'; }

# e2e_wait_prompt [SECONDS]: waits until the shell's prompt, alone on its
# line, is the last text of the pane (the program has ended or stopped).
e2e_wait_prompt() {
    local limit=${1:-10} i
    for ((i = 0; i < limit * 20; i++)); do
        if [ "$(e2e_last_line)" = "$E2E_PROMPT" ]; then
            return 0
        fi
        sleep 0.05
    done
    echo "timed out waiting for the prompt" >&2
    e2e_screen >&2
    return 1
}

# The pane as plain text, or with colours (-e) when the first argument is -e.
e2e_screen() {
    if [ "${1:-}" = "-e" ]; then
        e2e_tmux capture-pane -t e2e -p -e
    else
        e2e_tmux capture-pane -t e2e -p
    fi
}

# e2e_shows TEXT: whether the pane shows TEXT now. The screen is taken whole
# first: with pipefail, grep -q leaving a pipe early would fail the check.
e2e_shows() {
    local screen
    screen=$(e2e_screen)
    grep -qF -- "$1" <<<"$screen"
}

# e2e_wait_text TEXT [SECONDS]: waits until the pane shows TEXT (fixed string).
e2e_wait_text() {
    local text=$1 limit=${2:-10} i
    for ((i = 0; i < limit * 20; i++)); do
        if e2e_shows "$text"; then
            return 0
        fi
        sleep 0.05
    done
    echo "timed out waiting for: $text" >&2
    e2e_screen >&2
    return 1
}

# e2e_wait_gone TEXT [SECONDS]: waits until the pane no longer shows TEXT, for
# a check that something went away: it passes as soon as the text is gone and
# fails only when it is still there at the limit.
e2e_wait_gone() {
    local text=$1 limit=${2:-10} i
    for ((i = 0; i < limit * 20; i++)); do
        if ! e2e_shows "$text"; then
            return 0
        fi
        sleep 0.05
    done
    echo "timed out waiting for this to go: $text" >&2
    e2e_screen >&2
    return 1
}

# e2e_keys KEY ...: tmux key names (Escape, Enter, F1, Down, C-c) or text.
e2e_keys() { e2e_tmux send-keys -t e2e "$@"; }

# e2e_wait_exit [SECONDS]: waits for the program to end and prints its code.
e2e_wait_exit() {
    local limit=${1:-15} i
    for ((i = 0; i < limit * 20; i++)); do
        if [ -s "$E2E_TMP/rc" ]; then
            cat "$E2E_TMP/rc"
            return 0
        fi
        sleep 0.05
    done
    echo "timed out waiting for the program to end" >&2
    e2e_screen >&2
    return 1
}

# e2e_check DESCRIPTION COMMAND...: runs a check, reports it, counts failures.
e2e_check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok - $what"
    else
        echo "FAILED - $what" >&2
        E2E_FAILURES=$((E2E_FAILURES + 1))
    fi
}

e2e_finish() {
    if [ "$E2E_FAILURES" -ne 0 ]; then
        echo "$E2E_FAILURES check(s) failed" >&2
        exit 1
    fi
}
