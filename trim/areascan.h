// The trimming run's outer loop over the area directory GTMDIR.BBS.
#pragma once

#include "config/settings.h"

void scanAreaDirectory(const TrimSettings& settings);
