// What the rest of the library calls on the bytecode interpreter: answers for world procs that
// wait on the hub (score/information exchanges and medal requests), delivered by the hub links.
#pragma once

#include <cstdint>

// Resumes the proc waiting for a medal answer under key: 1 for result > 0 with a non-empty
// text, 0 for result > 0 with an empty one, the text itself for result 3, null for result <= 0;
// result 2 also stores the text after "<key name> " in every connected player of that key.
// Without a waiting proc nothing happens. text may be null; it stays the caller's.
void MedalActionReturn(int8_t result, const char* text, int32_t key);
// Resumes the proc waiting for an information exchange under key with the text (null: null).
// Without a waiting proc nothing happens.
void HubInfoExchangeReturn(const char* text, int32_t key);
