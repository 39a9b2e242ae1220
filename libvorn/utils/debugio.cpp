#include "libvorn/utils/debugio.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

DebugIO* CurrentDebugIO = nullptr;
bool OutOfMemoryReported = false;
int TraceEnabled = 0;
FILE* TraceFile = nullptr;
int32_t TraceMarkOffset = 0;

DebugIO::DebugIO() : self(this), slot(&CurrentDebugIO) { CurrentDebugIO = this; }

DebugIO::~DebugIO() {
  if (slot && *slot == self) *slot = nullptr;
}

// A report made while another is being built comes from the text buffer failing to grow; it and
// any report whose buffer failed are formatted into a fixed buffer instead, so reporting cannot
// recurse without end and never hands on a missing text.
static int reportDepth = 0;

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
    EmitFixed(prefix, format, ap);
    return;
  }
  ++reportDepth;
  va_list again;
  va_copy(again, ap);
  char* body = nullptr;
  if (vasprintf(&body, format, ap) < 0) body = nullptr;
  char* line = nullptr;
  if (body && asprintf(&line, "%s%s", prefix, body) < 0) line = nullptr;
  free(body);
  if (line)
    Emit(line);
  else
    EmitFixed(prefix, format, again);
  free(line);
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
