// The built-in services that the client sessions call for verb commands: the matching and
// completion of typed verb arguments, the argument-list procs, and the direction procs of movement keys.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

// The candidate of the set (a list or list view; the world's contents view 26 for all) whose name
// matches the typed text for usr, with a reference; null when none. found (optional) is cleared
// when nothing matched and remaining (optional) receives the ordinal still to count.
Value MatchVerbArgument(Value usr, const char* text, uint32_t kinds, Value candidates, uint8_t* found,
                        int32_t* remaining);
// The names of the candidates that the typed text completes for the client's mob: a malloc'ed
// array of *count malloc'ed texts (the caller frees both); null with *count 0 when there are none.
char** ListVerbArgumentCompletions(uint16_t client, const char* text, uint32_t kinds, Value candidates,
                                   uint32_t* count);
// Runs an argument-list proc with the arguments so far (borrowed) and, when the proc takes one
// parameter more, the typed text; the candidates it returns, counted.
Value CallArgumentProc(const char* text, Value usr, uint16_t proc, Value src, const Value* args, uint32_t argc);
