// Flicks: one-shot plays of an icon state on a mob, an obj or a turf cell, kept by index in the
// flick table and named by their owner's flick word; flicks for atoms not known or not placed yet
// wait in the pending list for at most 20 ticks.
#pragma once

#include <cstdint>

#include "libvorn/client/cicons.h"   // ClientRegisterIcon, which starting a flick calls

struct ClientFlick {
  uint32_t icon;            // resource index, 0xFFFF none
  char* state;              // owned, may be null
  uint16_t overlayCount;
  uint32_t* overlays;       // owned: the owner's overlays at the start
  uint16_t underlayCount;
  uint32_t* underlays;      // owned
  float timeInFrame;        // tenths of a second
  float elapsed;            // tenths of a second
  int32_t frame;
  uint8_t loopsDone;
  uint8_t extraLoops;       // 0: plays once
  uint32_t appearance;      // the owner's appearance at the start
};

struct PendingFlick {
  uint8_t kind;             // 1 mob, 2 obj
  uint32_t index;
  uint16_t tag;             // 0 none
  uint32_t icon;
  char* state;              // owned
  PendingFlick* next;
  uint32_t queuedTick;
};

inline constexpr uint32_t kMaxFlicks = 0xFFFE;
inline constexpr uint32_t kMaxPendingFlicks = 1024;
inline constexpr uint32_t kPendingFlickTicks = 20;

ClientFlick* ClientFlickAt(uint32_t index);
uint32_t ClientFlickCount();
PendingFlick* ClientPendingFlicks();

uint32_t ClientStartFlick(uint32_t icon, const char* state, uint8_t extraLoops, uint32_t appearance,
                          uint16_t overlayCount, const uint32_t* overlays, uint16_t underlayCount,
                          const uint32_t* underlays);
void ClientFlickOnCell(uint16_t x, uint16_t y, uint32_t icon, const char* state);
void ClientFlickOnObj(uint32_t index, uint16_t tag, uint32_t icon, const char* state);
void ClientFlickOnMob(uint32_t index, uint16_t tag, uint32_t icon, const char* state);
void ClientAdvanceFlicks();
// Clears the first owner's flick word naming the flick (mob, obj, window cell, cell record; a
// dropped record is then removed) and frees the flick.
void ClientEndFlick(uint32_t index);
void ClientFreeCellFlicks();
// Every flick record and the table, with the pending flicks (leaving a world).
void ClientFreeAllFlicks();
