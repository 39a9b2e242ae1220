// What stands at a drawing position of the main map: the mobs, objs, turf and area there, as the
// drawing, the carrier search of gliding things and the sight computation list them. A seen byte of
// 255 asks for the stored one (the drawing grid's; unseen while there is none).
#pragma once

#include <cstdint>
#include <vector>

#include "libvorn/client/clientvalue.h"

struct ClientAppearance;

// Whether the drawing position lies inside the drawing window (the view and its borders).
bool ClientInsideDrawWindow(int x, int y);
// The stored seen byte of a drawing position.
uint8_t ClientStoredSeen(int x, int y);
// Appends the mob (obj) ids at drawing position (x, y); their count.
uint32_t ClientMobsAtView(int x, int y, std::vector<uint32_t>* ids, uint8_t seen, uint32_t sight);
uint32_t ClientObjsAtView(int x, int y, std::vector<uint32_t>* ids, uint8_t seen, uint32_t sight);
// The area there, 0xFFFF when none or not to be listed.
uint32_t ClientAreaAtView(int x, int y, uint8_t seen, uint32_t sight);
// The turf's appearance there and through shown its shown appearance (0xFFFF when none).
uint32_t ClientCellRefAtViewPos(int x, int y, uint32_t* shown, uint8_t seen, uint32_t sight);
// Appends the mobs, the objs, the turf and the area at (x, y) as values; their count.
uint32_t ClientListValuesAtView(int x, int y, std::vector<ClientValue>* list, uint8_t seen, uint32_t sight);
// The light share of an appearance (or its fallback): luminosity and range raised to its own by
// maximum, transparent cleared by an opaque one; without a usable appearance transparent is
// cleared only when clear is set.
void ClientAppearanceSightShare(uint32_t appearance, uint32_t fallback, uint8_t* transparent, uint8_t* luminosity,
                                uint8_t* range, bool clear);
// Tests: the once-only reports of invalid ids may print again.
void ClientViewListReset();
