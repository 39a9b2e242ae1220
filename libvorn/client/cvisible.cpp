// The visibility tests of things for the player.
#include "libvorn/client/cvisible.h"

#include <cstdlib>

#include "libvorn/client/cappear.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cvaluetext.h"

// Decides whether the player sees a turf, area, obj, mob or other value. The tests for each kind
// look up the thing's two appearances, turn the sight bit of that kind into mode bit 0x01, and
// leave the decision to ClientAppearanceVisible. Nothing is stored here; the answers depend on the
// current client state and map.
uint32_t ClientSightFlags() { return CurrentClientState ? CurrentClientState->sightFlags : 0; }

bool ClientAppearanceVisible(uint32_t appearance, uint32_t fallback, uint8_t mode, int x, int y, uint32_t sight) {
  const ClientAppearance* a = ClientAppearanceByIndex(appearance);
  // A pending appearance is judged by its fallback, and if that is pending too the thing is
  // hidden. Without a different fallback the pending one is judged as it stands.
  if (a && (a->state & kAppearancePending) && fallback != appearance && fallback != kClientNone) {
    a = ClientAppearanceByIndex(fallback);
    fallback = kClientNone;
    if (a && (a->state & kAppearancePending)) return false;
  }
  if (!a) return false;
  // Tested before sight bit 0x02, so 101 stays hidden even from a player whom that bit lets see
  // 100.
  if (a->invisibility > 100) return false;
  if (!(mode & 0x01) && (mode & 0x04)) {
    int rx, ry;
    bool known = CurrentClientState && (CurrentClientState->worldFlags & 1) ? ClientViewCenter(&rx, &ry)
                                                                           : ClientMobLoc(&rx, &ry);
    if (known) {
      int range = (int8_t)a->range;
      // The range covers a square and counts the centre tile: 1 reaches only that tile, 3 reaches
      // two tiles away on each axis, and 0 or a negative value reaches nothing. If no centre is
      // known the test is skipped.
      if (range < std::abs(rx - x) + 1 || range < std::abs(ry - y) + 1) return false;
    }
  }
  if (sight & 0x02) return true;
  uint8_t level = CurrentClientState ? CurrentClientState->invisibilitySight : 0;
  return level >= a->invisibility;
}

namespace {
// Setting 0x01 makes ClientAppearanceVisible skip its range test; the invisibility tests still
// apply.
uint8_t KindMode(uint8_t mode, uint32_t sight, uint32_t bit) { return (uint8_t)(mode | ((sight & bit) ? 0x01 : 0)); }
}  // namespace

bool ClientTurfVisible(int x, int y, uint8_t mode, uint32_t sight) {
  int mx = x + ClientMap.windowX, my = y + ClientMap.windowY;
  if (mx < 0 || my < 0 || mx > 0xFFFF || my > 0xFFFF) return false;
  const ClientMapCell* cell = ClientCellAt((uint16_t)mx, (uint16_t)my, (uint16_t)ClientMap.level);
  if (!cell) return false;
  // Passes map coordinates, not window ones, because the range test measures from the player's or
  // view's map position.
  return ClientAppearanceVisible(cell->appearance, cell->shownAppearance, KindMode(mode, sight, 0x10), mx, my, sight);
}

bool ClientAreaVisible(uint32_t area, uint8_t mode, int x, int y, uint32_t sight) {
  const ClientArea* a = ClientAreaByIndex(area);
  if (!a) return false;
  return ClientAppearanceVisible(a->appearance, a->shownAppearance, KindMode(mode, sight, 0x10), x, y, sight);
}

bool ClientObjVisible(uint32_t obj, uint8_t mode, uint32_t sight) {
  const ClientAtom* a = ClientObjByIndex(obj);
  if (!a) return false;
  return ClientAppearanceVisible(a->appearance, a->shownAppearance, KindMode(mode, sight, 0x08), a->x, a->y, sight);
}

bool ClientMobVisible(uint32_t mob, uint8_t mode, uint32_t sight) {
  const ClientAtom* a = ClientMobByIndex(mob);
  if (!a) return false;
  // Reads the client state's flags, not the sight argument, and comes before any invisibility
  // test.
  if (mob == ClientPlayerMob && (ClientSightFlags() & 0x20)) return true;
  return ClientAppearanceVisible(a->appearance, a->shownAppearance, KindMode(mode, sight, 0x04), a->x, a->y, sight);
}

bool ClientValueVisible(ClientValue value) {
  if (value.type == kCvMob) return ClientMobVisible(value.datum, 0x01, 0);
  uint32_t fallback = kClientNone;
  uint32_t appearance = ClientRefAppearance(value, &fallback);
  if (appearance == kClientNone) return true;
  // These placeholders cannot affect the result, as mode 0x01 skips the range test.
  int x = -1, y = -1, z;
  ClientValuePos(value, &x, &y, &z);
  return ClientAppearanceVisible(appearance, fallback, 0x01, x, y, 0);
}
