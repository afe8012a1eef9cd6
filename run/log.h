// The run log GtHome + "TANDRIX\VELDRAN.LOG": what a trimming run changed.
#pragma once

#include <string>
#include <string_view>

enum LogMode { LogAppend = 1, LogNew = 2 };

std::string logFilePath();
void openLogFile(int mode);
// Writes to the log while loggingOn is set and a log is open.
void logWrite(std::string_view text);
void logPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void closeLogFile();
bool logIsOpen();
