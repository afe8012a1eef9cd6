// The platform's service point: every key poll, key read, file operation and
// wait passes here, so that a pending Ctrl-Break is handled and the terminal
// shows the screen at most a few dozen times a second during long work.
#pragma once

void platformService();
