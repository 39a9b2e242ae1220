// Appearances: the complete visual state of an atom, interned in the world context's bag so
// that equal states share one id (a bag slot; 0xFFFF is none and holds a placeholder for good).
// An appearance is immutable once interned. Its first reference makes it take references on
// everything it names and register its reach and icon size in the world's extent tables; its
// last release gives them back and removes it. Both cascades run on an explicit work stack, so
// nesting depth costs no C++ stack.
#pragma once

#include <cstdint>

#include "libvorn/utils/bag.h"
#include "libvorn/utils/value.h"

class Appearance : public BagItemT<Appearance> {
public:
  Appearance() = default;
  // Copies the same fields as Copy from source (the defaults for none).
  explicit Appearance(const Appearance* source);
  int Compare(BagItem* other) override;
  void Copy(BagItem* other) override;

  uint32_t name = 0xFFFF, desc = 0xFFFF, suffix = 0xFFFF, screenLoc = 0xFFFF, text = 0xFFFF;
  uint32_t icon = 0xFFFF;        // resource index; not counted
  uint32_t iconState = 0xFFFF;
  uint32_t overlays = 0xFFFF, underlays = 0xFFFF, verbs = 0xFFFF;   // id arrays
  uint32_t spare = 0xFFFF;
  uint32_t flags = 0;
  uint8_t dir = 2;
  int8_t invisibility = 0, infraLuminosity = 0, luminosity = 0;
  int16_t pixelX = 0, pixelY = 0, pixelZ = 0;
  uint16_t pixelStepSize = 0;
  float layer = -1.0f;
  Value pointers[3] = {kNullValue, kNullValue, kNullValue};   // over, drag, drop
  uint32_t pointerAppearances[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  int16_t reach[6] = {0, 0, 0, 0, 0, 0};   // +x, -x, +y, -y, +z, -z
  uint16_t iconWidth = 0, iconHeight = 0;
  uint32_t extents = 0;          // bits 0-4
  int32_t refs = 0;
};

int CompareAppearances(const Appearance* a, const Appearance* b);

// The id of the appearance equal to candidate, a copy added when there is none (count 0);
// 0xFFFF when the bag cannot take it or the limit is reached.
uint32_t InternAppearance(const Appearance* candidate);
// The live appearance of an id, or none.
Appearance* GetAppearanceById(uint32_t id);
void IncAppearanceRef(uint32_t id);
void DeallocateAppearance(uint32_t id);
void AssignAppearanceId(uint32_t* field, uint32_t id);
void ReleaseAppearanceId(uint32_t* field);

void ComputeAppearanceOffsets(Appearance* a);
void ComputeAppearanceExtents(Appearance* a);
bool LoadAppearanceIconSize(Appearance* a);

struct AppearanceBounds {
  int32_t up, down, right, left, zUp, zDown, width, height;
};
// The drawing box of an appearance with extra appearances drawn with it; each sub-appearance is
// computed once per call, however often it is shared.
AppearanceBounds ComputeAppearanceBounds(uint32_t id, const uint32_t* extra, uint32_t count);

// The icon size of a resource index, for the extent computations; false and 0x0 when unknown.
// Tests install their own sizes.
using IconSizeQuery = bool (*)(uint32_t icon, uint16_t* width, uint16_t* height);
extern IconSizeQuery AppearanceIconSize;
