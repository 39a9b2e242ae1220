// Whether the player sees a thing: its appearance's invisibility against the player's sight
// level, the range of a thing seen only by its range, and the per-kind sight bits. The mode is a
// cell's seen bits (0x01 seen); sight is the client state's sight flags.
#pragma once

#include <cstdint>

#include "libvorn/client/clientvalue.h"

bool ClientAppearanceVisible(uint32_t appearance, uint32_t fallback, uint8_t mode, int x, int y, uint32_t sight);
// x, y relative to the map window.
bool ClientTurfVisible(int x, int y, uint8_t mode, uint32_t sight);
bool ClientAreaVisible(uint32_t area, uint8_t mode, int x, int y, uint32_t sight);
bool ClientObjVisible(uint32_t obj, uint8_t mode, uint32_t sight);
bool ClientMobVisible(uint32_t mob, uint8_t mode, uint32_t sight);
bool ClientValueVisible(ClientValue value);
// The client state's sight flags (0 without a client state).
uint32_t ClientSightFlags();
