/*
 * Ends the program by an exception that carries the exit code.
 */
#include "platform/programexit.h"

void exitProgram(int code) {
    throw ProgramExit{code};
}
