// Icons as resources: storing dynamic icons in the world's dynamic resource cache, and the cache
// of resource image sizes that appearance bookkeeping reads.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

class IconNodeTable;

// The resource index of an icon value: a resource file value's index, a dynamic icon stored
// first when it has none; 0xffff when the value stands for no resource.
uint16_t GetIconResourceId(IconNodeTable& table, const Value& value);
// The width and height of a resource's image, cached per index. False with 0 x 0 when the
// resource or its data is missing or unreadable; a resource that is no image gives true with
// 0 x 0.
bool GetCachedIconSize(IconNodeTable& table, uint32_t index, int* width, int* height);
