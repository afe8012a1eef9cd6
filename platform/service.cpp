/*
 * Serves breaks first, then presents unforced, so a frame may be put off.
 */
#include "platform/service.h"

#include "platform/breaks.h"
#include "platform/terminal.h"

void platformService() {
    serviceBreaks();
    terminalPresent(false);
}
