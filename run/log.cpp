#include "run/log.h"

#include "platform/clock.h"
#include "platform/dosfs.h"
#include "platform/terminal.h"
#include "run/fatal.h"
#include "run/runstate.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

// The open log; null while none is open. It stays open for the rest of the
// run once a log switch has been read.
std::unique_ptr<TextWriter> logStream;

bool openLogStream(const std::string& path, TextWriteMode mode) {
    auto writer = std::make_unique<TextWriter>();
    if (!openTextWriter(*writer, path, mode)) {
        return false;
    }
    logStream = std::move(writer);
    return true;
}

std::string formatText(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// A log that cannot be written (a full disk) is said once on standard
// error; the run goes on, since the log only reports what it does.
bool logFailureTold = false;

void tellLogFailure() {
    if (logStream && logStream->failed && !logFailureTold) {
        logFailureTold = true;
        reportStderrLine(shownPath(logFilePath()) +
                         ": the log cannot be written (is the disk full?); lines are missing "
                         "from it");
    }
}

void writeLogLine(std::string_view text) {
    writeText(*logStream, text);
    tellLogFailure();
}

} // namespace

void flushLogFile() {
    if (logStream) {
        flushTextWriter(*logStream);
        tellLogFailure();
    }
}

std::string logFilePath() {
    return gtHomePath(DataDirectoryName, LogFileName);
}

void openLogFile(int mode) {
    // A second log switch starts over on the same file; the earlier stream is
    // closed first so that its lines reach the file before the new open.
    closeLogFile();
    std::tm started = localCalendar(runState.startTime);
    std::string path = logFilePath();
    TextWriteMode writeMode = mode == LogNew ? TextCreate : TextAppend;
    if (!openLogStream(path, writeMode)) {
        // Most often the data directory is missing on a first run. The retry
        // keeps the mode: an append that failed for another reason must never
        // empty a log that is there.
        dosMakeDirectory(gtHomePath(DataDirectoryName));
        if (!openLogStream(path, writeMode)) {
            showFatalBox(FatalBoxLog, shownPath(path));
            runState.loggingOn = false;
            return;
        }
    }
    // A preview's log says so before anything else it holds.
    if (runState.preview) {
        writeLogLine("Veldran Preview: Nothing Was Changed\n");
    }
    std::array<char, 64> first{};
    std::snprintf(first.data(), first.size(), "Veldran Started: %d-%02d-%d %d:%02d\n",
                  started.tm_mon + 1, started.tm_mday, started.tm_year + 1900, started.tm_hour,
                  started.tm_min);
    writeLogLine(first.data());
}

void logWrite(std::string_view text) {
    if (!runState.loggingOn || !logStream) {
        return;
    }
    writeLogLine(text);
}

void logPrintf(const char* format, ...) {
    if (!runState.loggingOn || !logStream) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string text = formatText(format, args);
    va_end(args);
    writeLogLine(text);
}

void closeLogFile() {
    if (logStream) {
        if (!closeTextWriter(*logStream, false)) {
            logStream->failed = true;
            tellLogFailure();
        }
        logStream.reset();
    }
}

bool logIsOpen() {
    return logStream != nullptr;
}
