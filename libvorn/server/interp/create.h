// The creation of things, files, lists and verbs by world code (new and its argument-list form).
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

// The most arguments one new takes from the stack.
constexpr uint32_t kMaxCreateArgs = 255;
// The most items a list made by size can have.
constexpr uint32_t kMaxListItems = 16777215;

// Creates what the value in slot names (a type, or a text naming one) with the arguments, whose
// references pass on (to the New call, or released); in the argument-list form args is one list.
// The slot's value is replaced by the result (counted) before New runs. Answers the result as it
// stands after New: null when New deleted it. May run world code and leave the C stack.
Value CreateObject(Value* slot, Value* args, uint32_t argc, bool argList);
// An image (counted) from a list bound to icon, loc, icon_state, layer, dir, pixel_x, pixel_y
// and pixel_z, by position and by name.
Value ConstructImageFromList(const Value& list, uint16_t imageType);
