// The client's entries for mobs, objs and areas as the server's messages name them: made on first
// mention, replaced when a new thing (another tag) takes an id, given their appearances while the
// old one stays on screen until the new one is known; their deletion; where a thing is; and the
// setters of an atom's box, offsets, steps and direction.
#pragma once

#include <cstdint>

#include "libvorn/client/clientvalue.h"

struct ClientAtom;
struct ClientArea;

// Set when an obj was deleted.
extern uint8_t ClientDeletionFlag;
// The eye's direction and its cardinal facing.
extern uint8_t ClientEyeDir;
extern uint8_t ClientEyeCardinal;

// Whether a list of references holds one naming the same place as (type, datum).
bool ClientListHasPlace(const ClientValueNode* list, uint8_t type, uint32_t datum);
// Where a thing is: a mob or obj on the map its turf; carried, the player's mob; in the eye's
// contents, the eye value; a turf the eye value; the stat object the second stat value; otherwise
// the reference's type with datum 0xFFFF.
ClientValue ClientRefLocation(uint8_t type, uint32_t datum);

// The mob's entry under the tag rules (another nonzero tag replaces the entry), given appearance;
// the old appearance stays shown unless the mob moved this tick. None when out of memory or range.
ClientAtom* ClientSetMobAppearance(uint32_t mob, uint16_t tag, uint32_t appearance);
void ClientPlaceMob(uint32_t mob, uint16_t tag, uint32_t appearance);
void ClientEnsureMob(uint32_t mob, uint16_t tag, bool noCreate);
void ClientRenewMob(uint32_t mob);
// Removes a mob; its images wait in the orphan list for a mob of that id.
void ClientDeleteMob(uint32_t index);

ClientAtom* ClientObjEntry(uint32_t obj, uint16_t tag);
void ClientPlaceObj(uint32_t obj, uint16_t tag, uint32_t appearance);
void ClientEnsureObj(uint32_t obj, uint16_t tag, bool noCreate);
void ClientRenewObj(uint32_t obj);
void ClientDeleteObj(uint32_t index);

ClientArea* ClientSetAreaAppearance(uint32_t area, uint32_t appearance);
void ClientPlaceArea(uint32_t area, uint32_t appearance);
void ClientEnsureArea(uint32_t area);
void ClientFreeArea(uint32_t index);

// Setters; each ignores 0xFFFF, an index past the table and an empty slot, and sets the redraw flag.
void ClientSetMobBounds(uint32_t mob, int16_t x, int16_t y, uint16_t w, uint16_t h);
void ClientSetObjBounds(uint32_t obj, int16_t x, int16_t y, uint16_t w, uint16_t h);
void ClientSetMobOffsets(uint32_t mob, int16_t x, int16_t y, int16_t z);
void ClientSetObjOffsets(uint32_t obj, int16_t x, int16_t y, int16_t z);
// The step position moves to (x, y), the old one becomes the previous step position.
void ClientStepMob(uint32_t mob, int16_t x, int16_t y);
void ClientStepObj(uint32_t obj, int16_t x, int16_t y);
// A new direction; a turn the picture shows stops a running glide.
void ClientSetMobDir(uint32_t mob, uint8_t dir);
void ClientSetObjDir(uint32_t obj, uint8_t dir);
void ClientSetViewDir(uint8_t dir);
