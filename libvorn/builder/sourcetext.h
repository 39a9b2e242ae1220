// Compile-time values written back as QZ source text: the var settings of map instances in map
// files and the values the builder shows and edits. A text written here reads back through the
// constant parser as the same value. Every function appends to a heap buffer grown with realloc
// (a null buffer starts an empty one) and answers the buffer, which the caller frees; a null
// answer means that nothing was appended to a null buffer, or that memory ran out (the buffer
// is then freed).
#pragma once

#include <cstdint>

#include "libvorn/builder/value.h"

// Appends the text form of one value: null, texts in double quotes, type paths, resource names
// in single quotes, map populations with their settings in braces, numbers, and the constant
// lists (list, associative list, new, new with arglist, newlist). Unknown codes append nothing.
char* ValueSourceText(uint8_t code, uint32_t data, char* buffer);
// The text form of a value in a new buffer, never null unless memory runs out (a value with no
// text form gives the empty text).
char* ValueSourceText(Value v);
// The quote, the text with its stored macro codes in source form (quote escaped), the quote.
char* AppendQuoted(const char* text, char quote, char* buffer);
// A compiled string in double quotes; nothing for an id without a string.
char* AppendStringText(uint16_t stringId, char* buffer);
// The file name of a resource of the world in single quotes; nothing when there is no resource
// or it has no name.
char* AppendResourceName(uint16_t resourceId, char* buffer);
// The path text of a mob, obj, turf or area type value, or null.
const char* TypeValueText(uint8_t code, uint16_t id);
// The text of string id, or with isString false the name of var-value id; null when none.
const char* StringOrVarNameText(uint16_t id, bool isString);
// The elements of an associative list as "key = value" pairs (or, for a number key equal to the
// pair's position, the value alone), separated by ", ".
char* AssociativePairsText(const Value* elements, uint32_t count, char* buffer);
// A number as "%.6g" when that text reads back as the same float, else the shortest "%.Ng"
// (N up to 9) that does. out holds at least 32 bytes.
void FormatSourceNumber(float f, char* out);
