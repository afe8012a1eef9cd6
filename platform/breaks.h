// Ctrl-Break. Ctrl-C, SIGINT, SIGTERM and SIGHUP only mark a break as pending
// inside the signal handler; the registered handler runs at the next platform
// service call (key poll or read, file operation, wait, screen flush), the way
// DOS runs its Ctrl-Break handler inside a system call.
#pragma once

using BreakHandler = int (*)();

void installBreakSignals();
// Installs the handler and gives back the one it replaces, so that a screen
// can give a break its own meaning for a while and put the old one back.
BreakHandler setBreakHandler(BreakHandler handler);
// Marks a break as pending (what the signal handler does; tests call it too).
void raiseBreak();
bool breakPending();
// How many SIGTERM and SIGHUP signals have come so far. The break handler lets
// the program carry on, as after Ctrl-Break; a key wait that sees a new one
// once the handler has run ends the program, since nothing at the keyboard
// would.
unsigned stopSignalCount();
// While a break handler runs: whether the break it handles came from a stop
// signal (SIGTERM, SIGHUP) rather than Ctrl-C.
bool breakIsStopSignal();
// Runs the handler once for each pending break. Called by every service call.
void serviceBreaks();
