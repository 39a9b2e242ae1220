// Icons as resources: storing dynamic icons in the world's dynamic resource cache, and the cache
// of resource image sizes that appearance bookkeeping reads.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libvorn/utils/value.h"

class ClassyCallback;
class Icon;
class IconNodeTable;

// Compiled icon streams (a resource's data, little-endian): the magic "DQZI", a u32 length n,
// then n bytes of the icon's operation list.
// Whether the next four bytes are "DQZI"; the position is restored.
bool IsIconStreamFile(FILE* file);
// The direction count of a stream: 8 after the magic. The position is restored.
bool IconStreamDirs(FILE* file, int* dirs);
// Starts reading a stream into the target icon. When it answers true it has taken the loader
// callback, which it fires once the icon is complete; when it answers false the callback stays
// the caller's.
bool ReadIconStream(FILE* file, Icon* target, ClassyCallback* loader);

// The resource index of an icon value: a resource file value's index, a dynamic icon stored
// first when it has none; 0xffff when the value stands for no resource.
uint16_t GetIconResourceId(IconNodeTable& table, const Value& value);
// The width and height of a resource's image, cached per index. False with 0 x 0 when the
// resource or its data is missing or unreadable; a resource that is no image gives true with
// 0 x 0.
bool GetCachedIconSize(IconNodeTable& table, uint32_t index, int* width, int* height);

// Icon arithmetic modes.
enum IconArithMode : uint8_t { kIconAdd, kIconSubtract, kIconOr, kIconAnd, kIconMultiply };
// A new icon value (counted): the icon combined with a colour, an icon or a number by mode, at
// position x, y. The operands are borrowed.
Value IconArith(IconNodeTable& table, const Value& icon, const Value& operand, uint8_t mode, int x, int y);
