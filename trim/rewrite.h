// The rewrite of one message file without its unwanted lines: each change is
// shown on the processing screen as it is found, and its log lines and
// counts wait with the new text until it has taken the file's name (see
// trim/workfiles).
#pragma once

#include "trim/messagetext.h"
#include "trim/preparedrewrite.h"
#include "trim/rules.h"
#include "trim/workfiles.h"
#include "twin/window.h"

#include <cstdint>
#include <string>
#include <string_view>

// One message file of an area, by the path the boxes show and by its Linux
// directory and name as stored on the disk.
struct MessageFileRef {
    std::string_view messagePath;
    std::string_view hostDirectory;
    std::string_view name;
    std::int64_t fileNumber = 0;
};

enum RewriteResult {
    RewriteWaiting = 0,      // the new text waits in its work file for the commit
    RewriteLeftUnchanged,    // this file could not be rewritten; it keeps its original
    RewriteDirectoryRefused, // no work file can be made in the area's message directory
    RewriteDiskFull,         // the disk or the quota is full
    RewritePreviewed,        // a preview: shown, logged and counted, nothing written
};

// Rewrites the file whose text the scan has read (the descriptor still open),
// starting with a fresh blank-line state and leaving in `state` the one it
// ended with. Its messages are counted whatever happens.
//
// In a preview the file is judged, shown, logged and counted just the same,
// but no work file is made: the file counts as rewritten at once, its log
// lines in their place in the batch, and each removed line counts for its
// search text (runStats.searchTextMatches).
//
// What a reader prepared of the file ahead (`prepared`, trim/preparedrewrite)
// is taken as it is; where nothing was, the file work is done here first.
// Either way the work file is the batch's or gone when this returns.
RewriteResult trimMessageFile(MessageText& message, PreparedRewrite& prepared,
                              const MessageFileRef& file, BlankLineState& state,
                              const TrimRules& rules, TextWindow& progressWindow,
                              RewriteBatch& batch, AreaRewrites& area);
RewriteResult trimMessageFile(MessageText& message, const MessageFileRef& file,
                              BlankLineState& state, const TrimRules& rules,
                              TextWindow& progressWindow, RewriteBatch& batch, AreaRewrites& area);
