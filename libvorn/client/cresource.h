// The client's resource registry: one entry per resource index the server named (icons, sounds
// and other files, each by its CRC resource id), the list of resources a session still waits for
// and its "received" notice, and the icon facts other parts read (size, direction count).
#pragma once

#include <cstdint>

#include "libvorn/utils/inlinearray.h"
// The type bit of a scrambled entry is the cache's kResourceScrambled.

// Entry flags.
inline constexpr uint32_t kIconEntryDownloading = 0x01;   // in no cache yet
inline constexpr uint32_t kIconEntryRequested = 0x02;     // to be asked of the server
inline constexpr uint32_t kIconEntryWanted = 0x04;
inline constexpr uint32_t kIconEntryLoaded = 0x08;
inline constexpr uint32_t kIconEntrySound = 0x10;
inline constexpr uint32_t kIconEntryInUse = 0x40;
inline constexpr uint32_t kIconEntryReferenced = 0x80;

struct ClientResource {
  uint32_t id;              // CRC resource id
  uint8_t type;             // bit 7 scrambled
  uint8_t dirCount;         // 255 while not loaded
  uint32_t stateTable;      // 0xFFFF none
  uint32_t movie;           // 0xFFFF none
  uint32_t image;           // 0xFFFF none
  uint32_t flags;
  uint32_t loadedTick;
  uint32_t lastUsedTick;
};
using ClientIconEntry = ClientResource;

// The resources of the session still missing, and the list being completed.
struct ClientRequiredResources {
  WideInlineArray<int> missing;
  uint8_t waiting = 0;      // a resource list is being completed
  uint8_t announce = 0;     // the first resource list of the session
  ClientRequiredResources() { missing.Init(); }
};
extern ClientRequiredResources ClientRequired;

ClientResource* ClientRegisterResource(uint32_t index, uint32_t resourceId, uint8_t type);
void ClientRegisterSound(uint32_t index);
void ClientResourcesReceived();
void ClientDropRequired(uint32_t index);
void ClientClearResources();
