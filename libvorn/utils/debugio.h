// The process-wide error sink and the debug trace log. Every program's host object derives from
// DebugIO, so building the host installs it and every finished report line reaches its
// DebugIO_Event; before a host exists, or after it is gone, reports go to standard error.
#pragma once

#include <cstdint>
#include <cstdio>

class DebugIO {
public:
  DebugIO();            // installs this object as the sink, replacing any earlier one
  virtual ~DebugIO();   // uninstalls only while this object is still the sink; never restores another
  DebugIO(const DebugIO&) = delete;
  DebugIO& operator=(const DebugIO&) = delete;
  // One finished report line, NUL-terminated; owned by the caller, valid only during the call.
  virtual void DebugIO_Event(const char* text) = 0;

  DebugIO* self;    // the object as it was installed
  DebugIO** slot;   // &CurrentDebugIO
};

// Process-wide state, all zero at start.
extern DebugIO* CurrentDebugIO;     // the installed sink, or none
extern bool OutOfMemoryReported;    // the one-time "Out of memory." line was made
extern int TraceEnabled;            // traced code writes to the trace log
extern FILE* TraceFile;             // the open trace log, none until the first trace line
extern int32_t TraceMarkOffset;     // where the current tick's trace starts in the log

// "BUG: " + the formatted text, to the sink or standard error. No newline is added: formats end
// with "\n" themselves. A report never fails and never passes a missing text on.
void BugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// As BugPrintf without the prefix.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "BUG: Out of memory.\n" the first time in the process; later calls do nothing.
void ReportOutOfMemory();

// Appends the formatted text to "trace.txt" in the user configuration directory and flushes it,
// while TraceEnabled is set. The log is opened (for appending) by the first trace line; when it
// cannot be opened the line is dropped silently and the next call tries again.
void TracePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// While TraceEnabled is set: by mode, moves or cuts the open log, then appends "path:line\n".
//   0  only the mark
//   1  cut the log back to the mark offset (the start of this tick), then the mark
//   2  cut back, close the log and clear TraceEnabled (no mark)
//   3  the mark offset becomes the current end, then the mark
// Modes 1 and 3 write "\n\n\n\n" before the mark when the offset is not 0. With the log not yet
// open every mode only writes the mark (which opens it).
void TraceMark(int mode, const char* sourcePath, int line);

// For tests: closes the trace log and clears the out-of-memory and trace state. The sink is left.
void ResetDebugIOState();
