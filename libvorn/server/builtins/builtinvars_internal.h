// What the built-in var readers and writers share among their units: the small conversions and
// the per-kind tables that live in the world and client unit.
#pragma once

#include <cstdint>

#include "libvorn/builder/value.h"

namespace builtinvars {

inline Value Num(float f) { return MakeFloatValue(f); }
inline Value Bool(bool b) { return MakeFloatValue(b ? 1.0f : 0.0f); }
inline Value TextOrNull(uint32_t id) { return MakeValue(id, kValText); }
// The string id of a text, else none (0xFFFF).
inline uint32_t TextIdOf(const Value& v) { return v.type == kValText ? v.data : 0xFFFF; }
// The text of the name id for error messages.
const char* NameText(uint32_t id);

// The world's and the clients' tables (worldvars.cpp).
Value ReadWorldVar(uint32_t var);
void WriteWorldVar(uint32_t var, const Value& value);
Value ReadClientVar(uint16_t index, uint32_t var);
void WriteClientVar(uint16_t index, uint32_t var, const Value& value);

// The owner a vars view (44-49, 66, 72, 73) stands for; null for other codes.
Value VarsViewOwner(const Value& view);

// After a key or client change: ends the running proc silently when its src was erased.
void AbortIfSrcErased();

}  // namespace builtinvars
