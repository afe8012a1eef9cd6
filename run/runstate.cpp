#include "run/runstate.h"

#include "run/exit.h"

RunState runState;

void exitProgram(int code) {
    throw ProgramExit{code};
}
