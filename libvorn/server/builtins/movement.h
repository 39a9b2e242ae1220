// The movement protocol: the built-in Move of objs and mobs (MoveProc) asks what the mover leaves
// and enters through Exit, Uncross, Enter and Cross, bumps what refused it, places it and tells
// the places left and entered (Exited, Uncrossed, Entered, Crossed). Tile and pixel movers take
// the same box-based road: a tile step is a slide of one tile. Also the protocol's defaults (a
// turf's Enter, the Cross test, a mob's Bump), mob groups, an image's Move, and the placement
// calls that ask Enter and Exit for the world model.
//
// Built-ins never resume: a world proc called from Move that sleeps is detached alone and Move
// reads its current value (usually null: a refusal). The state Move keeps while world code runs
// is an erasure registration, not a continuation.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

// Move(new loc, dir, step_x, step_y) of an obj or mob: 0 when the move failed, 1 for a completed
// move that was not a slide, the pixels moved for a slide. A non-zero dir is set at once whatever
// happens. Runs world code; the mover may be deleted on the way (the result is then 0).
Value MoveProc(const Value& usr, const Value& mover, const Value& newLoc, uint8_t dir, int16_t stepX, int16_t stepY);

// The contact of a mover's box moving by (dx, dy) with an obstacle's box (both given as a turf and
// offsets inside it): 0 no contact, 1 touching only, 2 the allowed motion (*ax, *ay) was cut to
// the point of entry.
int SweepBoxContact(const Value& moverLoc, int mx, int my, int mw, int mh, const Value& obstacleLoc, int ox, int oy,
                    int ow, int oh, int dx, int dy, int* ax, int* ay);
// Removes from both arrays (sorted by CompareValues) every Value present in both.
void SortedSetDifference(Value* a, uint32_t* countA, Value* b, uint32_t* countB);
// The order of SortedSetDifference as a comparator for sorting.
bool CompareValueEntries(const Value& a, const Value& b);
// Whether two things overlap on the map (turfs, areas, and objs and mobs on turfs by their boxes).
bool AtomsOverlap(const Value& a, const Value& b);
// Stores the new loc of a mob, obj or image; false for a turf outside the map or another kind.
bool PlaceAtom(const Value& atom, const Value& loc);

// The default Cross: whether mover may cross atom (both dense: no, but for two mobs one of which
// has custom bounds, whether the crossed mob's group holds the mover).
bool CanCross(const Value& atom, const Value& mover);
// The default Enter of a turf: the Cross test against the turf, then Cross(mover) of every obj
// and mob whose box covers the whole cell. Runs world code.
bool TurfEnterDefault(const Value& usr, const Value& turf, const Value& mover);
// The default Bump of a mob: changes places with a mob whose group holds the bumper (unless both
// have custom bounds). Calls no world proc.
void BumpSwap(const Value& mob, const Value& obstacle);
// The Move of an image: false for a false loc, a missing image or its current loc.
bool MoveImage(uint32_t image, const Value& loc);

// src's Move(loc) by name with usr; its truth. Runs world code.
bool TryMove(const Value& usr, const Value& src, const Value& loc);
// Enter(atom, old loc) and Exit(atom) of loc by name; true for a false loc. Run world code.
bool CallEnterProc(const Value& usr, const Value& loc, const Value& atom, const Value& oldLoc);
bool CallExitProc(const Value& usr, const Value& loc, const Value& atom);

// Mob groups: a mob keeps its group and the mobs whose group holds it. Each change sends the
// group to the mob's client.
void AddToGroup(uint32_t mob, uint32_t member);
void RemoveFromGroup(uint32_t mob, uint32_t member);
// RemoveFromGroup answering whether member was in the group.
bool RemoveGroupMember(uint32_t mob, uint32_t member);
void ClearGroup(uint32_t mob);
// Takes the mob out of every group that holds it.
void RemoveFromAllGroups(uint32_t mob);
