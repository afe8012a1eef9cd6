#!/usr/bin/env bash
# /CONFIG in a real terminal: the first run on a GT home without a TANDRIX
# directory shows the read-error notice and then the settings screen; a
# change saved with Yes reaches the file's record; a later run left with No
# leaves the file as it was, also after a visit to the shell of F9, where a
# bash shell has the reminder at the head of every prompt.
source "$(dirname "$0")/lib.sh" "$1"

home="$E2E_TMP/gt"
mkdir -p "$home"
config() { find "$home" -maxdepth 2 -ipath "*/tandrix/veldran.cnf" | sed -n 1p; }
record() { od -An -tu1 -N9 "$(config)" | tr -s ' ' | sed 's/^ //;s/ $//'; }

# Values show between brackets, e.g. "[002]"; tmux key names or text.
shows() { e2e_shows "$1"; }
no_statistics() { ! shows "Execution Statistics"; }

# First run: no TANDRIX directory yet.
e2e_start 25 "GTPATH=$home" SHELL=/bin/sh -- /CONFIG
e2e_wait_text "An Error Occurred Reading"
e2e_check "read-error notice with the new-file line" shows "Has Been Loaded. Press"
e2e_keys Enter
e2e_wait_text "Keep Last Checked Message Pointer?"
e2e_check "title" shows "VELDRAN 1.10"
e2e_check "top-of-message field 000" shows "Top Of Message.....[000]"
e2e_check "sequential field 002" shows "Allow............[002]"
e2e_check "origin field 003" shows "Allow................[003]"
e2e_check "keep field Y" shows "Pointer?..................[Y]"

e2e_keys Down Down +
e2e_wait_text "[004]"
e2e_keys Escape
e2e_wait_text "Do You Wish To Save The"
e2e_keys y
rc=$(e2e_wait_exit)
e2e_check "Yes ends with exit code 0" [ "$rc" = 0 ]
e2e_check "no statistics report after /CONFIG" no_statistics
e2e_check "the file exists" [ -n "$(config)" ]
# 101, 0, 2, 4 as little-endian 16-bit numbers, then "Y" (89).
e2e_check "saved record reads 101, 0, 2, 4, Y" [ "$(record)" = "101 0 0 0 2 0 4 0 89" ]
e2e_tmux kill-server >/dev/null 2>&1 || true

# Second run: F9 and back, an edit, then No.
cp "$(config)" "$E2E_TMP/before.cnf"
e2e_start 25 "GTPATH=$home" SHELL=/bin/sh PROMPT='$P$G' -- /CONFIG
e2e_wait_text "Keep Last Checked Message Pointer?"
e2e_check "the saved origin limit is shown" shows "[004]"
e2e_keys F9
e2e_wait_text "EXIT Returns To VELDRAN"
e2e_keys 'echo "child:$PROMPT"' Enter
e2e_wait_text 'child:EXIT Returns To VELDRAN$_$P$G'
e2e_keys 'exit' Enter
e2e_wait_text "Keep Last Checked Message Pointer?"
e2e_check "the settings screen is back after exit" shows "VELDRAN 1.10"
e2e_check "the shell's output is gone" eval '! shows "child:"'
e2e_keys 9
e2e_wait_text "[900]"
e2e_keys Escape
e2e_wait_text "Do You Wish To Save The"
e2e_keys n
rc=$(e2e_wait_exit)
e2e_check "No ends with exit code 0" [ "$rc" = 0 ]
e2e_check "no statistics report after No" no_statistics
e2e_check "No leaves the file unchanged" cmp -s "$(config)" "$E2E_TMP/before.cnf"
e2e_tmux kill-server >/dev/null 2>&1 || true

# F9 with bash as the shell: the system's and the operator's start-up files
# set PS1 (Debian's /etc/bash.bashrc does), and the reminder still heads every
# prompt; the start-up file made for it is gone when the shell has ended.
if [ -x /bin/bash ]; then
    bash_home="$E2E_TMP/bash-home"
    bash_tmp="$E2E_TMP/bash-tmp"
    mkdir -p "$bash_home" "$bash_tmp"
    printf '%s\n' "PS1='home\$ '" 'from_bashrc=yes' >"$bash_home/.bashrc"
    e2e_start 25 "GTPATH=$home" SHELL=/bin/bash "HOME=$bash_home" "TMPDIR=$bash_tmp" -- /CONFIG
    e2e_wait_text "Keep Last Checked Message Pointer?"
    e2e_keys F9
    e2e_check "bash shows the prompt its ~/.bashrc sets" e2e_wait_text 'home$'
    e2e_keys 'echo "rc:$from_bashrc"' Enter
    e2e_check "bash has read ~/.bashrc" e2e_wait_text 'rc:yes'
    e2e_wait_text 'home$ echo' >/dev/null
    sleep 0.2
    shell_screen=$(e2e_screen | sed '/^ *$/d')
    e2e_check "the reminder heads the first and the next prompt" \
        test "$shell_screen" = "$(printf '%s\n' 'EXIT Returns To VELDRAN' 'home$ echo "rc:$from_bashrc"' \
            'rc:yes' 'EXIT Returns To VELDRAN' 'home$')"
    e2e_check "the start-up file exists while bash runs" test -n "$(ls -A "$bash_tmp")"
    e2e_keys 'exit' Enter
    e2e_wait_text "Keep Last Checked Message Pointer?"
    e2e_check "the start-up file is gone after exit" test -z "$(ls -A "$bash_tmp")"
    e2e_keys Escape
    e2e_wait_text "Do You Wish To Save The"
    e2e_keys n
    rc=$(e2e_wait_exit)
    e2e_check "after the bash shell, No ends with exit code 0" [ "$rc" = 0 ]
fi

e2e_finish
