// Direction arithmetic of the map (the direction bits, turns, get_dir, get_dist, get_step and
// block), the re-basing of pixel offsets onto the turf that holds them, and the routines that turn
// a direction into a call of a mover's Move proc: a step of world code or a walker, the built-in
// Move of a client and its North ... Southwest procs. North is +y, east +x, up +z.
#pragma once

#include <cstdint>

#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/utils/value.h"


enum : uint8_t { kDirUp = 16, kDirDown = 32 };

// The predefined name of the client's proc for a direction: North (13) ... Southwest (20), and
// Center (21) for every other value.
uint16_t DirectionProcId(uint32_t dir);
// The direction from one turf to another (z ignored); SOUTH when either is not a turf.
uint8_t GetDir(const Value& from, const Value& to);
// get_dir: from the turf that holds a to the one that holds b (0 when either has none), by their
// pixel boxes when either has custom bounds.
uint8_t GetDirBetween(const Value& a, const Value& b);
// get_dist of two turfs: the Chebyshev distance, z ignored; a non-turf counts as (0, 0, 0).
uint16_t TurfDistance(const Value& a, const Value& b);
// The turf one step away (z kept), null past the map's edge or for a non-turf.
Value GetStep(const Value& turf, uint8_t dir);
// As GetStep, UP and DOWN also moving in z.
Value GetStep3D(const Value& turf, uint8_t dir);
// Turns by 45 or 90 degrees (left counter-clockwise); anything but a compass direction gives a
// random compass direction.
uint8_t TurnLeft45(uint8_t dir);
uint8_t TurnRight45(uint8_t dir);
uint8_t TurnLeft90(uint8_t dir);
uint8_t TurnRight90(uint8_t dir);
uint8_t RandomCompassDir();
// The dir of a live obj or mob; a random compass direction for anything else.
uint8_t FacingOrRandomDir(const Value& atom);
// The corner (lowest x, y, z) and the spans of the rectangle of two turfs; false (null corner,
// spans 0) unless both are turfs.
bool TurfRectangle(const Value& a, const Value& b, Value* corner, uint16_t* spanX, uint16_t* spanY, uint16_t* spanZ);
// block: every turf of the rectangle, x fastest, then y, then z, appended to the list.
void BlockList(const Value& a, const Value& b, LocList list);
// Re-bases pixel offsets onto the turf that holds them (floor shift per axis); at the map's edge
// the turf is clamped and the offsets keep the absolute position, so they may stay outside the
// tile. Nothing for a non-turf or offsets inside the tile.
void NormalisePixelLoc(Value* turf, int* px, int* py);

// Moves the mover one step by calling its Move: a tile mover gets Move(target, dir); a mover with
// custom bounds on a turf, stepping to a turf of the same z, gets Move(loc, dir, step_x', step_y')
// with its offsets moved by the step size (0: its own, else the tile width); an image is placed at
// the target. The result is counted. Runs world code.
Value StepMover(const Value& usr, const Value& mover, const Value& target, uint8_t dir, uint16_t stepSize);
// The truth of StepMover's result.
bool StepMoverOk(const Value& usr, const Value& mover, const Value& target, uint8_t dir, uint16_t stepSize);
// The truth of a tile mover's step, Move(target, dir), for a caller that found the mover without
// custom bounds (StepMover's answer then, without asking again).
bool StepTileMoverOk(const Value& usr, const Value& mover, const Value& target, uint8_t dir);
// The built-in Move of a client: its mob stops walking and steps (null without a record).
Value ClientMoveDefault(uint16_t client, const Value& target, uint8_t dir);
// The built-in North ... Southwest of a client: the client's own Move (by name, so a world may
// override it) with the turf one step away, or the mob's loc for a mob with custom bounds.
Value ClientDirectionDefault(uint16_t client, uint8_t dir);
