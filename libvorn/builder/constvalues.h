// Constant values at compile time: the map-file instances (a type path with optional var
// settings in braces), a var's value given as text, and the constant expressions inside them
// (numbers, texts, files, type paths, list(), newlist() and new T(...)) turned into Values and
// the ids of the compiled tables.
#pragma once

#include <cstdint>

#include "libvorn/builder/ctables.h"

struct Expression;

// Parses one expression at the current token and evaluates it; 0 on success, 1 after an error.
int ParseConstant(Value* value);
// 0 and the Value, or 1 after an error message.
int ConstantValueOf(Expression* e, Value* value);
// The map population of a type expression with override children; 0xFFFF after an error.
uint16_t ConstantModifiedType(Expression* e);
// Reads a map instance at the current token; its population id, or 0xFFFF.
uint16_t ParseMapInstance();
// True when the text is one complete constant expression (nothing left after it).
bool ParseValueText(const char* text, Value* value);
// The arguments of a call node from index first on, appended to values as constants; an only
// argument arglist(...) is unwrapped and sets *arglist. 0 on success, 1 on failure.
int ArgumentsToValues(Expression* call, uint32_t first, ValueArray* values, bool* arglist);

// Closing items of constant list arrays (code 62).
inline constexpr uint32_t kArrayList = 26;
inline constexpr uint32_t kArrayAssocList = 200;
inline constexpr uint32_t kArrayNewList = 216;
inline constexpr uint32_t kArrayNew = 1;
inline constexpr uint32_t kArrayNewArglist = 207;
