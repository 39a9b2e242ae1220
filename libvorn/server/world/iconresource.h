// The resource Value of the icon of whatever a Value names: the icon setter and the server's text
// formatting of embedded icons use it.
#pragma once

#include "libvorn/utils/value.h"

// A resource Value (code 12) or null. A resource stands for itself; a datum whose type has both
// icon bits (0x100, 0x200) answers its RscFile proc (world code runs); a heap object's icon is
// stored in the icon cache first; anything else gives the icon of its appearance (an appearance
// interned only for this query is freed again).
Value GetIconResource(const Value& v);
