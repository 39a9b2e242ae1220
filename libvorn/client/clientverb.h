// The client's record of one verb of the world, as the verb messages fill it. The typed-command
// parser reads its argument definitions.
#pragma once

#include <cstdint>

#include "libvorn/script/cmdalias.h"

struct ClientVerb {
  uint16_t id;          // 0xFFFF until defined
  char* name;           // owned; none until defined
  char* description;    // owned
  char* category;       // owned; "" stands for the verb panel name
  uint8_t range;
  uint8_t source;
  uint32_t flags;       // kClientVerbPending until the definition arrived
  uint8_t access;
  CommandArgList args;  // owned; empty until the definition brings arguments
};
inline constexpr uint32_t kClientVerbPending = 0x02;
