// Elements of list-like values as variable references read and write them (container[key]).
// Until the list operations are built, the bodies ask the installed test hooks and otherwise
// read null and store nothing.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

// Element key of a list-like container (not counted for the caller).
Value ReadListElement(const Value& container, const Value& key);
// Stores value (borrowed) as element key of the container. May run world code.
void WriteListElement(const Value& container, const Value& key, const Value& value);

extern Value (*ListElementReader)(const Value& container, const Value& key);
extern void (*ListElementWriter)(const Value& container, const Value& key, const Value& value);
