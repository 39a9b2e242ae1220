// What the world model calls on the built-in procs and world operations before (or beside) their
// own units: the safety check of file accesses by world code.
#pragma once

#ifndef VORN_PENDING
#define VORN_PENDING() ((void)0)
#endif

// Whether world code may access the file at path (mode 1 read, 2 write), by the server's safety
// rules; false when refused.
bool CheckFileAccess(const char* path, int mode);

// The provisional check's answer: it refuses every access (as a host that asks and is told no)
// unless a test installs its own answer.
extern bool (*FileAccessAnswer)(const char* path, int mode);
