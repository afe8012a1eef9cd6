// The run log GtHome + "TANDRIX\VELDRAN.LOG": what a trimming run changed.
//
// Results, as everywhere in run/: nothing answers a failure. A log that
// cannot be opened shows its red box and logging stays off; a log that cannot
// be written is told once on standard error while the run goes on; the other
// failures of a run end the program through a red box and an exit code.
#pragma once

#include <string>
#include <string_view>

enum LogMode { LogAppend = 1, LogNew = 2 };

std::string logFilePath();
void openLogFile(int mode);
// Writes to the log while loggingOn is set and a log is open.
void logWrite(std::string_view text);
void logPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The log is buffered. A trimming run writes a batch's removed lines once its
// new texts have taken the message files' names, and flushes the log then, so
// the log tells of no change that is not on the disk; closing flushes the rest.
void flushLogFile();
void closeLogFile();
bool logIsOpen();
