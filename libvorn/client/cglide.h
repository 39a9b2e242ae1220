// Smooth movement: the pixel offset a moved mob, obj or the eye is drawn at from its new cell,
// set up at each move and shrunk tick by tick until the thing sits on its cell; the list of
// gliding things, riders that take their glide from a carrier, the view's glide after the eye,
// and the light that gliding things give where they are drawn.
#pragma once

#include <cstdint>

#include "libvorn/client/clientvalue.h"

struct ClientAtom;

// The glide state of one moving thing: its cell, its offset from it, the step in pixels per tick,
// the direction of its last move, the tick its glide last ended (or it was placed), and for atoms
// the walking frames still to show (none for the eye).
struct GlideState {
  int16_t* x;
  int16_t* y;
  int16_t* offsetX;
  int16_t* offsetY;
  uint16_t* step;
  uint8_t* dir;
  uint32_t* moveTime;
  uint16_t* walkFrames;
};
GlideState AtomGlideState(ClientAtom* atom);

// A move of an atom to (newX, newY) with the movement settings of its appearance (or the second
// one): true when a glide started from rest (the caller lists the atom).
bool ClientAtomMoveInterp(int16_t newX, int16_t newY, GlideState& g, uint32_t appearance, uint32_t secondAppearance);
// The same for the eye and the view center, with the eye's settings.
bool ClientMoveInterp(int16_t newX, int16_t newY, GlideState& g, uint32_t eyeFlags, int16_t eyeGlideSize);

// ---- the eye and the view ----
extern int16_t ClientEyeGlideX, ClientEyeGlideY;   // the eye's glide offsets
extern uint32_t ClientEyeGlideFlags;                // appearance flag layout
extern uint16_t ClientEyeGlideSize;                 // 0: the computed step
extern uint16_t ClientEyeGlideStep;
extern uint32_t ClientViewGlideEndTick;
extern uint8_t ClientViewFollowsMob;
extern uint8_t ClientCarrierRebuild;                // carriers must be found again

// ---- the gliding list ----
// The movement mode of an atom (bits 14-15 of its appearance's flags, else of its fallback; 0
// without either); 2 makes it a rider.
uint8_t ClientMovementMode(const ClientAtom* atom);
uint32_t GlideListCount();
ClientValue GlideListAt(uint32_t i);
void GlideListCheckMoved();
void GlideSet(ClientValue v, int32_t glideX, int32_t glideY);
int CarrierScore(ClientValue thing, ClientValue candidate);
ClientValue FindCarrier(ClientValue thing);
void GlideLightAt(int x, int y, uint8_t* luminosity, uint8_t* range);
int GlideAdvance(ClientValue v, int depth);
void GlideTick();
void GlideRebuildCarriers();
// Tests and the engine reset: the list emptied and the eye's glide back to rest.
void GlideEngineReset();
