// The built-in services that the client sessions call for verb commands: the matching and
// completion of typed verb arguments, the argument-list procs, the direction procs of movement
// keys and the view and range lists that a verb's source settings test.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

#ifndef VORN_PENDING
#define VORN_PENDING() ((void)0)
#endif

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
// The predefined name of the direction proc of a direction code (Center for every other code).
uint16_t DirectionProcId(uint32_t direction);

// view(), oview(), range() and orange() of a centre: every Value is appended to *items (a malloc'ed
// array of *capacity places that grows here; the caller releases the Values and frees it) with a
// reference. A width or height of -12345 is the world's default view size; kinds 0 admits all.
void ViewList(const Value& centre, Value** items, uint32_t* capacity, uint32_t* count, int width, int height,
              uint32_t kinds);
void OViewList(const Value& centre, Value** items, uint32_t* capacity, uint32_t* count, int width, int height,
               uint32_t kinds);
void RangeList(const Value& centre, Value** items, uint32_t* capacity, uint32_t* count, int width, int height,
               uint32_t kinds);
void ORangeList(const Value& centre, Value** items, uint32_t* capacity, uint32_t* count, int width, int height,
                uint32_t kinds);

// list[key] = value: the key appended when the list lacks it. References taken as stored.
void ListSetAssoc(const Value& list, const Value& key, const Value& value);
