#include "libvorn/utils/debugio.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "libvorn/utils/dirs.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/streditor.h"

DebugIO* CurrentDebugIO = nullptr;
bool OutOfMemoryReported = false;
int TraceEnabled = 0;
FILE* TraceFile = nullptr;
int32_t TraceMarkOffset = 0;

DebugIO::DebugIO() : self(this), slot(&CurrentDebugIO) { CurrentDebugIO = this; }

DebugIO::~DebugIO() {
  if (slot && *slot == self) *slot = nullptr;
}

// A report made while another is being built can only come from the text buffer failing to grow.
// Such a report, and the report whose buffer failed, are formatted into a fixed buffer instead,
// so reporting cannot recurse without end and never hands on a missing text.
static int reportDepth = 0;
static bool reportBufferFailed = false;

static void Emit(const char* text) {
  if (CurrentDebugIO)
    CurrentDebugIO->DebugIO_Event(text);
  else
    fputs(text, stderr);
}

static void EmitFixed(const char* prefix, const char* format, va_list ap) {
  char line[512];
  int n = snprintf(line, sizeof line, "%s", prefix);
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) < sizeof line) vsnprintf(line + n, sizeof line - n, format, ap);
  Emit(line);
}

static void Deliver(const char* prefix, const char* format, va_list ap) {
  if (!format) format = "";
  if (reportDepth > 0) {
    // Also reached when a sink reports from inside DebugIO_Event: past a few levels the line
    // goes to standard error only, so a sink that reports every line it gets cannot loop.
    reportBufferFailed = true;
    if (++reportDepth <= 3) {
      EmitFixed(prefix, format, ap);
    } else {
      fputs(prefix, stderr);
      vfprintf(stderr, format, ap);
    }
    --reportDepth;
    return;
  }
  ++reportDepth;
  reportBufferFailed = false;
  va_list again;
  va_copy(again, ap);
  {
    StringEditor line;
    line.Append(prefix);
    line.FormatV(format, ap);
    char* text = line.Terminate();
    if (text && !reportBufferFailed)
      Emit(text);
    else
      EmitFixed(prefix, format, again);
  }
  va_end(again);
  --reportDepth;
}

void BugPrintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Deliver("BUG: ", format, ap);
  va_end(ap);
}

void DebugPrintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Deliver("", format, ap);
  va_end(ap);
}

void ReportOutOfMemory() {
  if (OutOfMemoryReported) return;
  OutOfMemoryReported = true;
  BugPrintf("Out of memory.\n");
}

// ---- Trace log ----

static bool OpenTraceFile() {
  if (TraceFile) return true;
  const char* path = UserConfigPath("trace.txt");
  if (!path) return false;
  FILE* f = fopen(path, "at");
  if (!f) return false;
  TraceFile = f;
  uint32_t size = FileSizeOf(f);
  TraceMarkOffset = size > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(size);
  // Sets this run apart from the earlier runs' text.
  if (size != 0) fputs("\n\n\n\n", f);
  return true;
}

static void TraceWriteV(const char* format, va_list ap) {
  if (!format || !OpenTraceFile()) return;
  vfprintf(TraceFile, format, ap);
  fflush(TraceFile);
}

void TracePrintf(const char* format, ...) {
  if (!TraceEnabled) return;
  va_list ap;
  va_start(ap, format);
  TraceWriteV(format, ap);
  va_end(ap);
}

void TraceMark(int mode, const char* sourcePath, int line) {
  if (!TraceEnabled) return;
  if (mode != 0 && TraceFile) {
    if (mode == 3) {
      long at = ftell(TraceFile);
      if (at >= 0) TraceMarkOffset = at > INT32_MAX ? INT32_MAX : static_cast<int32_t>(at);
    } else {
      TruncateFile(TraceFile, TraceMarkOffset);
      if (mode == 2) {
        fclose(TraceFile);
        TraceFile = nullptr;
        TraceEnabled = 0;
        return;
      }
    }
    // The log is open for appending, so what follows lands at its end, which after a cut is the
    // mark offset.
    fseek(TraceFile, TraceMarkOffset, SEEK_SET);
    if (TraceMarkOffset != 0) fputs("\n\n\n\n", TraceFile);
  }
  TracePrintf("%s:%d\n", sourcePath ? sourcePath : "", line);
}

void ResetDebugIOState() {
  if (TraceFile) fclose(TraceFile);
  TraceFile = nullptr;
  TraceEnabled = 0;
  TraceMarkOffset = 0;
  OutOfMemoryReported = false;
}
