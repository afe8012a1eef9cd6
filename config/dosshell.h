// F9: a shell the operator leaves with EXIT to come back.
#pragma once

void runDosShell();
