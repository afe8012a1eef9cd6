// The full-screen editor of the search list (F3 on the settings screen).
#pragma once

#include "config/searchlist.h"

// Edits the list in place; ESC returns to the settings screen, whose save
// question decides whether the list is saved.
void runSearchListEditor(SearchList& list);
