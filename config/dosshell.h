// F9: a shell the operator leaves with EXIT to come back. Results as in all
// of config/: true when done.
#pragma once

#include <string>

// The first line of the shell's prompt, reminding the operator how to return.
constexpr const char* ShellReminder = "EXIT Returns To VELDRAN";

// Clears rows 1 to 25 light grey on black, runs the operator's shell with
// PROMPT carrying the reminder, puts PROMPT back as it was and clears the
// rows again. The caller draws its windows again and sets its text area and
// cursor. Without a terminal nobody could type into the shell, so none is
// started (its input would be the scripted keys); the screen steps still run.
void runDosShell();

// How the shell is started; tests put in a starter of their own. A null
// starter restores the normal one.
struct DosShellHooks {
    void (*startShell)() = nullptr;
};
void setDosShellHooks(const DosShellHooks& hooks);

// The operator's shell: $SHELL, or /bin/sh when that is unset or empty.
std::string shellProgram();
// Starts shellProgram() interactively ("-i") in the program's environment
// and waits for it to end. bash gets a start-up file of its own in $TMPDIR
// (removed when it ends) that reads ~/.bashrc and then puts the reminder at
// the head of the PS1 that the start-up files leave, so that it heads every
// prompt. Another shell gets the reminder as the first line of PS1 and, on a
// terminal, once before it starts, since its start-up file may set PS1 anew.
// Interrupt and quit keys reach the shell, not this program, while it runs.
// False when it could not be started.
bool runInteractiveShell();
