// The process-wide error sink. Every program's host object derives from DebugIO, so building
// the host installs it and every finished report line reaches its DebugIO_Event; before a
// host exists, or after it is gone, reports go to standard error.
#pragma once

class DebugIO {
public:
  DebugIO();            // installs this object as the sink, replacing any earlier one
  virtual ~DebugIO();   // uninstalls only while this object is still the sink
  // One finished report line, NUL-terminated; owned by the caller, valid only during the call.
  virtual void DebugIO_Event(const char* text) = 0;

  DebugIO* self;
  DebugIO** slot;
};

extern DebugIO* CurrentDebugIO;

// "BUG: " + the formatted text; no newline is added.
void BugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
