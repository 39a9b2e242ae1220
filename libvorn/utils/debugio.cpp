#include "libvorn/utils/debugio.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

DebugIO* CurrentDebugIO = nullptr;

DebugIO::DebugIO() : self(this), slot(&CurrentDebugIO) { CurrentDebugIO = this; }

DebugIO::~DebugIO() {
  if (slot && *slot == self) *slot = nullptr;
}

static void Deliver(const char* prefix, const char* format, va_list ap) {
  char* body = nullptr;
  if (vasprintf(&body, format, ap) < 0) body = nullptr;
  char* line = nullptr;
  if (asprintf(&line, "%s%s", prefix, body ? body : "") < 0) line = nullptr;
  free(body);
  if (!line) return;
  if (CurrentDebugIO)
    CurrentDebugIO->DebugIO_Event(line);
  else
    fputs(line, stderr);
  free(line);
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
