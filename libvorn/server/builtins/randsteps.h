// The away and random steps: step_away, get_step_away and walk_away move one step away from a
// target, step_rand, get_step_rand and walk_rand one step in a random, mostly straight direction.
// Both try the eight directions in the order around a preferred one; grid movers test the
// neighbouring turfs, pixel movers boxes against the obstacles around them.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

struct WalkerTable;

// The direction away from the target (0: none); the grid form gives up beyond maximum tiles.
uint8_t AwayStepDirection(WalkerTable* table, const Value& mover, const Value& target, uint16_t maximum,
                          uint16_t stepSize);
uint8_t FindAwayStep(WalkerTable* table, const Value& mover, uint8_t away, uint16_t stepSize);
// A random direction, the facing one preferred unless the previous step failed (flag set).
uint8_t FindRandomStep(WalkerTable* table, const Value& mover, uint8_t failFlag, uint16_t stepSize);
