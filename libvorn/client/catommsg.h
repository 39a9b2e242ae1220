// The messages that keep the client's copy of the world's things in step with the server: the
// per-tick updates of the mobs, the eye and the objs, appearances and appearance lists, images,
// flicks and moving effects, the inventory and the eye's contents, deletions and resets.
#pragma once

#include <cstdint>

#include "libvorn/client/clientworld.h"

// The eye sits on the player's mob (message 7): the view's glide stops with the mob's.
extern uint8_t ClientEyeOnMob;
// The view's second set of pixel offsets (message 7's sub-flag 0x08): x, y, z.
extern int16_t ClientViewPixel2[3];
// The mobs of the player's inventory (message 10); the inventory's objs are
// ClientIdLists[kIdListInventory].
extern ClientIdList ClientInventoryMobs;

// The end of a connection: no player's mob, the eye's glide settings and flags back to rest, the
// inventory's mobs forgotten.
void ClientAtomMessagesReset();
// Takes id off the list, keeping the order of the others; false when it was not listed.
bool ClientIdListRemove(ClientIdList& list, uint32_t id);

// An appearance list of the server (message 104), named by the cells' appearance-list word.
struct ClientAppearanceList {
  uint16_t count;
  uint32_t* ids;         // malloc'ed, count ids
  uint8_t flags;         // kAppearanceListUnsent, kAppearanceListWanted, kAppearanceListInUse
};
inline constexpr uint8_t kAppearanceListUnsent = 0x01;
inline constexpr uint8_t kAppearanceListWanted = 0x02;   // asked of the server by the state report
inline constexpr uint8_t kAppearanceListInUse = 0x04;    // its appearances are referenced
// A reference to a list id: a missing list becomes an empty entry in use and wanted, and the state
// is marked dirty; 0xFFFF is ignored.
void ClientRefAppearanceList(uint32_t id);
