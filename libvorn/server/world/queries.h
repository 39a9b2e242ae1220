// Pure queries over the world tables that the interpreter and the built-ins share.
#pragma once

#include "libvorn/utils/value.h"

// Whether the thing a Value names still exists. Null and erased references name nothing; heap
// objects are never valid by text. Values that name no table entry (numbers, types) are valid.
bool IsValidRef(const Value& v);
