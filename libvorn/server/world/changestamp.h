// The world's change stamp: a counter that everything able to change what a client's obj and mob
// view scans find moves on (a proc running, a message from a client, a walker's pass, a thing
// placed, unlinked, created or deleted, an appearance taking effect). A view whose scan area and
// held thing are unchanged, and whose last scan and its message finished under the current
// stamp, would find nothing new: its scan is skipped.
#pragma once

#include <cstdint>

extern uint64_t g_worldChangeStamp;

inline void NoteWorldChange() { ++g_worldChangeStamp; }
inline uint64_t WorldChangeStamp() { return g_worldChangeStamp; }

// The freed-cell stamp: moved on by everything that can let a turf take a mover it refused
// before: a thing leaving a turf or taking its box off the turfs it overlapped, an appearance
// without density taking effect, a map cell switched or the map resized, a group gaining a member,
// the world freed. What a search learnt about refusing cells holds while the stamp stands.
extern uint64_t g_cellsFreedStamp;

inline void NoteCellsMayFree() { ++g_cellsFreedStamp; }
inline uint64_t CellsFreedStamp() { return g_cellsFreedStamp; }
