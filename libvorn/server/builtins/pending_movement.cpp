// Provisional bodies of the direction arithmetic, the view and block lists and the step and walk
// routines until their units define them: directions and blocks work on the map as it is, view
// lists hold the plain contents of the centre's container, the view arguments follow their
// ordering rules with the simple size forms, and steps and walks go to the installed test hook.
// Each unit deletes the bodies here that it defines (the file goes with the last of them).
#include <cstdlib>
#include <cstring>

#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/posixlayer.h"

// ---- steps and walks ----


namespace {
bool Record(const char* routine, const Value& mover, const Value& target, std::initializer_list<uint32_t> numbers) {
  MovementCall call{routine, mover, target, {0, 0, 0, 0}, 0};
  for (uint32_t n : numbers) call.numbers[call.count++] = n;
  return MovementHook ? MovementHook(call) : false;
}
}  // namespace

bool StepAway(const Value& m, const Value& t, uint16_t n, uint16_t s) { VORN_PENDING(); return Record("StepAway", m, t, {n, s}); }
bool StepRand(const Value& m, uint8_t f, uint16_t s) { VORN_PENDING(); return Record("StepRand", m, kNullValue, {f, s}); }

Value GetStepAway(const Value& a, const Value& t, uint16_t n, uint16_t s) { VORN_PENDING(); Record("GetStepAway", a, t, {n, s}); return kNullValue; }
Value GetStepRand(const Value& a, uint8_t f, uint16_t s) { VORN_PENDING(); Record("GetStepRand", a, kNullValue, {f, s}); return kNullValue; }
