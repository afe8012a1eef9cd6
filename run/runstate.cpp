#include "run/runstate.h"

RunState runState;
