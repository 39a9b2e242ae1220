// The display text of values: the expander of stored text with embedded values (the two-byte
// format codes of embeds, articles, pronouns, plurals, ordinals, roman numerals, references and
// icons), and the single-value conversions built on it. Results lie in one shared buffer that
// the next call replaces: callers copy or intern them at once.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

// Expands text with values 0 .. count-1 (borrowed).
const char* FormatValuesText(const char* text, const Value* values, int32_t count);
// The same expansion interned, with one reference (0xFFFF when it cannot be added): taken while
// the expansion still holds the name it appended last, as the text may be that very string,
// which would go with the name's release. The shared buffer is left as it was.
uint32_t FormatValuesString(const char* text, const Value* values, int32_t count);
// The text of one value as a mid-sentence embed shows it.
const char* ValueToText(Value v);
// A text value's own string id; any other value's ValueToText, interned (no reference taken).
uint32_t ValueToTextString(Value v);
// A text value back in source form (double quote as the quote); any other value's ValueToText.
const char* ValueToQuotedText(Value v);
// Frees the shared buffer's storage (outside a call).
void ReleaseValueTextBuffer();

// A test seam: called once in the middle of each expansion (between codes), or never.
extern void (*FormatValuesTextProbe)();
