// The graphical client's turn of the per-tick update pass: its screen objects (message 118), its
// stat panels and inventory (message 10), its map, and the end-of-view notice 205; with the list
// differences of (id, appearance) lists that the inventory and the container views send, and the
// resource lookups the client asks for. Clients take turns staggered by their update period.
#pragma once

#include <cstdint>
#include <vector>

#include "libvorn/server/world/link.h"

class NetMsg;

// Brings a list up to date with a contents chain of objs or mobs (first id, 0xFFFF none); true
// when anything changed or an entry was left unseen (a thing left).
bool SyncObjList(std::vector<ListEntry>* list, uint32_t firstObj);
bool SyncMobList(std::vector<ListEntry>* list, uint32_t firstMob);
// Appends the list difference: u16 r, r removed ids (last entry first); u16 c, c {u32 id, u32
// appearance} of changed entries, each appearance sent to the client first.
void WriteIdAppearanceDiff(uint16_t index, std::vector<ListEntry>* list, NetMsg* msg);
// The update pass's counter: raised by one after every pass (wrapping at 256).
uint8_t& ClientUpdatePass();
// The turn of a graphical client in the pass with the counter pass: screen, stat and inventory,
// map, and 205 while no mob view went out since the view geometry. Runs world code (Stat).
void UpdateGraphicalClient(uint16_t index, uint8_t pass);
// Sends the screen list's changes (messages 118 of at most 1008 bytes); false when a congested
// link stopped it (the rest goes at the next turn).
bool SendScreenChanges(uint16_t index);
// Message 119: per requested name the world resource index, -1 when unknown.
void HandleResourceLookup(NetMsg* msg, uint16_t index);

// The stat panels' run and the map update of one client (the stat-panel and map-view units).
void RunClientStat(uint16_t index);
void UpdateClientMap(uint16_t index);
