// What the front end, the stat panels, the completion and the parser ask about a value: the
// appearance it shows, its name and description, its screen location, icon, icon state and image,
// the mouse pointer it asks for, and whether its appearance has arrived; and the sorted name
// lists of commands with their panel categories. Each query answers "none" (0xFFFF, null or "")
// for what does not apply.
#pragma once

#include <cstdint>
#include <vector>

#include "libvorn/client/clientvalue.h"
#include "libvorn/utils/inlinearray.h"

struct ClientAppearance;
struct ClientScreenLoc;

// The appearance id a value shows, with its fallback (may be none).
uint32_t ClientRefAppearance(ClientValue value, uint32_t* fallback);
const char* ClientValueText(ClientValue value);
const char* ClientValueDesc(ClientValue value);
const ClientScreenLoc* ClientValueScreenLoc(ClientValue value);
ClientAppearance* ClientValueAppearanceEntry(ClientValue value);
uint32_t ClientValueIcon(ClientValue value);
const char* ClientValueStateName(ClientValue value);
uint32_t ClientValueImageId(ClientValue value);
bool ClientAppearanceMouseIcon(uint32_t appearance, uint32_t fallback, uint8_t which, uint8_t* kind, uint32_t* image);
bool ClientValueMouseIcon(ClientValue value, uint8_t which, uint8_t* kind, uint32_t* image);
bool ClientValueDefined(ClientValue value);
// The non-empty texts of the values appended to names (and their categories when given), then
// sorted: by category and name with categories, by name without. The texts stay their producers'.
uint32_t AppendValueTexts(const std::vector<ClientValue>& values, InlineArray<const char*>* names,
                          InlineArray<const char*>* categories);
// Two bits and a flag of the appearance a value shows (or its fallback), 0 when none is received.
uint8_t ClientAppearanceMidPair(ClientValue value);
uint8_t ClientAppearanceFlagBit8(ClientValue value);
// Bit 11 of the flag word of the appearance a value shows, or of its fallback; 0 without either.
uint8_t ClientRefFlagBit11(ClientValue value);
