// The server's one text sink and its way of dying.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

// printf-style; the line gets a CR LF end and goes to the log file, whose
// first write of a run truncates it. Text is code page 932 and reaches the
// file as UTF-8.
int LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int LogVPrintf(const char* format, va_list ap);
int AppendLogText(const char* text);
// Lines that repeat but for their numbers are limited (a burst, then a
// count of those left out, written when the burst's window ends); this one
// keeps every line, for the request trace, and so do audit lines.
int LogPrintfEveryLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
int AuditPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ErrorWithErrno(const char* text);

[[noreturn]] void FatalServerError(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void TerminateServerNow();
void CloseAllConnections();
void ArmCacheTrimTimer();

// The server's own texts are code page 932, as on the system it was written
// for; messages written in UTF-8 in the source go through this once. The
// pointer stays valid for the life of the process.
const char* SjisText(const char* utf8);

// The log file's name (profile key "LogFile", default "XLOG.TXT"). Lines
// logged before the first name is set wait in memory and go to that file;
// SettleLogFile sends them to the default place when no name will come.
// A name set later starts a new file at its first line.
void SetLogFileName(const char* name);
const char* LogFileName();
void SettleLogFile();
// Where a LogFile name puts the log: a relative name in the profile
// directory (made when missing), an absolute one as it stands.
std::string LogPathFor(const char* name);

// The word in which every call of the communications library leaves its
// error code; ErrorWithErrno reports it.
extern int gCommsLastError;

// Seams through which the layers above take part in logging and dying. Each
// is set by the layer that owns the work; unset ones are skipped.
struct FatalHooks {
  int (*messageBox)(const char* text);  // the host's error box
  void (*hostCleanup)();                // HostCleanupOnFatal
  void (*closeConnections)();           // every connection
  void (*closeListeners)();             // every listener
};
extern FatalHooks gFatalHooks;
// ArmCacheTrimTimer's two jobs: queue the GDI cache timer, and give the font
// code FatalServerError as its fatal-error hook.
extern void (*gArmCacheTrimHook)();
extern void (*gInstallFontFatalHook)();

// The server's timers, through which the count of the lines left out of a
// burst is written when the burst's window ends. The timers fill it
// (core/os/timers.cpp); unset, the count waits for a later line.
struct LogTimerHooks {
  // Calls LogReportEndedWindows in ms milliseconds, unless that is due
  // sooner already; and forgets it.
  void (*arm)(uint32_t ms);
  void (*cancel)();
};
extern LogTimerHooks gLogTimer;
// Writes the counts of the windows that have ended; the milliseconds until
// the next one ends (0: none).
uint32_t LogReportEndedWindows();

// Tests: forget that the log was written, so the next write truncates.
void LogResetForTest();
