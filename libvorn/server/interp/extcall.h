// Calls of world code into native shared libraries and the call() of a proc by name, and the
// conversion of files, paths and dynamic icons into resources of the world's cache. A library is
// loaded once per world run, by the text world code gives (a failed load is remembered too); a
// library outside the system's bin folder needs a trusted world or the supervisor's yes.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

// call(X, Y)(args): X a library text and Y a function name, or an object and a proc name (text
// or proc value). Arguments borrowed; the result is counted. Errors are runtime errors.
Value CallExternalLibrary(Value x, Value y, const Value* args, uint32_t count);
// The same with the arguments taken from the elements of a list-like value.
Value CallExternalLibraryWithList(Value x, Value y, Value list);
// The proc name call() means by Y: a proc value's name, a text itself; 0xFFFF otherwise.
uint32_t ProcNameOfValue(const Value& y);
// Closes every loaded library and forgets the table (world shutdown).
void ReleaseExternalLibraries();
// How libraries are opened (DlOpen); tests count the loads through it.
extern void* (*OpenSharedLibrary)(const char* path);
