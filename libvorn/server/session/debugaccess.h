// What a world compiled in debug mode shows its administrators: the status report, the view of
// one object's variables with links to what they name, and the proc profiler's report (as HTML in
// a browser window, or as lines of message 181). Access is checked at every request; the
// built-in Topic of a client hands "debug=" links and "_debug" views here.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

struct Link;
class NetMsg;

// Whether the record is a connection from this machine: only links the server made in the
// process (never a network link without an address, never a CGI request).
bool IsLocalClient(const Link* r);
// Whether the record's verified key is in the "admin" settings of a world that honours them.
bool IsKeyAdministrator(const Link* r);
// Debug access: a local client or an administrator, of a world compiled in debug mode. Others
// are told why not.
bool HasDebugAccess(uint16_t index);
// The HTML of the profiler's report; switchText "on" or anything else switches it (null leaves
// it, except that the first request switches it on), clear zeroes the counters, avg divides
// the times by the call counts. Index 0xFFFF writes it to the debug output, else it goes to the
// client in a browser window.
void PrintCpuProfile(uint16_t index, const char* switchText, int clear, int avg);
// The object's variables and their values for the usr mob's client.
void ShowDebugView(Value usr, Value object);
