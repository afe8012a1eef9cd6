// The full-screen editor of the search list (F3 on the settings screen).
#pragma once

void runSearchListEditor();
