// The running world's string table: every text the world holds lives once here and is named by a
// string id. Ids below the first run-time id are the loaded world's compiled strings (0 is the
// empty text) and are never freed; run-time strings go when their last reference does, while a
// world is loaded. A hash index from text to id finds equal texts; ids, counts and ownership
// follow the slot rule of slots.h (highest free slot first).
#pragma once

#include <cstddef>
#include <cstdint>

#include "libvorn/builder/records.h"

// The record of a string id, or the shared empty record (text "", count 0xFFFF) for any id that
// names no string. Never fails.
StringRecord* GetString(uint32_t id);
inline const char* GetStringText(uint32_t id) { return GetString(id)->text; }
// Whether id names a live string.
bool IsLiveString(uint32_t id);

// The id of text, added (count 0) when no equal text exists; 0xFFFF when it cannot be added.
// Null stands for the empty text. compileMacros compiles the text's macros first (the compiled
// form is the table's). copy: the caller keeps text; else the heap text passes to the table,
// which keeps it or frees it (an equal text exists, or the table is full).
uint32_t InternString(char* text, bool compileMacros, bool copy);
inline uint32_t AddString(const char* text) { return InternString(const_cast<char*>(text), false, true); }
inline uint32_t AddStringOwned(char* text) { return InternString(text, false, false); }
inline uint32_t AddMacroString(const char* text) { return InternString(const_cast<char*>(text), true, true); }
// AddString of a text whose length is known: length bytes without a NUL, and a NUL after them.
uint32_t AddStringLength(const char* text, size_t length);
// The id of an existing equal text, 0xFFFF when none; adds nothing.
uint32_t FindString(const char* text);

// The key-name forms of a string: format codes removed, then only the characters of a key name
// kept (canonical: lower-cased letters, digits and '@'; key chars: letters, digits, '-', '_' and
// '@'), interned. 0xFFFF for 0 and 0xFFFF.
uint32_t CanonicalKeyString(uint32_t id);
uint32_t KeyCharsString(uint32_t id);
// As CanonicalKeyString, only finding an existing string (0xFFFF when none).
uint32_t FindCanonicalKeyString(uint32_t id);

// One reference more on a live string; a dead id other than 0xFFFF is reported.
void IncStringRef(uint32_t id);
// One reference fewer; at zero a run-time string is freed while a world is loaded. Ids past the
// table and 0xFFFF are ignored, a free slot is reported.
void DecStringRef(uint32_t id);
void FreeString(uint32_t id);

// The loader's strings: slots [0, n) hold the compiled texts (texts the loader owns); they become
// the table and the first run-time id becomes n.
bool LoadCompiledStrings(char** texts, uint32_t n);
uint32_t FirstRuntimeStringId();
uint32_t StringSlotCount();
// Frees every run-time text and the table (world shutdown).
void FreeStringTable();
// For tests of the limits: n slots that are neither live nor free.
void SetStringSlotCountForTest(uint32_t n);

// "BUG: Bad ref (%hx:%lu) in %s" with the running proc's place, only while a world is loaded. The
// Value shown is MakeValue(data, code).
void ReportBadRef(uint8_t code, uint32_t data, const char* operation);

// The small per-kind reference operations beside the string ones; none deletes anything.
void IncClientRef(uint32_t index);
void DecClientRef(uint32_t index);
void IncImageRef(uint32_t id);
void IncAreaRef(uint32_t id);
void DecAreaRef(uint32_t id);
