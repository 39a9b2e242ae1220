// The server side of a browser client made of flat images: icons split into one interned item
// per frame of each direction of each state (FlashIcon, grouped per state and reference-counted
// per group), and resources converted into forms such a client loads, with a record per
// converted resource (FlashCacheInfo). Both bags live in the world context. No program of this
// system calls these: they serve a front end outside it.
#pragma once

#include <cstdint>

#include "libvorn/utils/bag.h"

class Icon;
class WorldContext;

class FlashIcon : public BagItemT<FlashIcon> {
public:
  FlashIcon() = default;
  ~FlashIcon() override = default;
  FlashIcon(const FlashIcon&) = delete;
  FlashIcon& operator=(const FlashIcon&) = delete;
  // By resource, state name, movement state, direction and frame.
  int Compare(BagItem* other) override;
  // Every field from resource to the 32-bit value, and the next-group link with its reference;
  // not the count nor the chain links.
  void Copy(BagItem* other) override;
  // The next-group link's reference goes with the item.
  void AfterRemoval() override;

  uint32_t resource = 0xFFFF;
  uint32_t stateName = 0xFFFF;
  uint8_t movement = 0;
  uint8_t direction = 0;
  uint16_t frame = 0;
  uint8_t stateFlags = 0;
  uint16_t loop = 0;
  float delay = 1.0f;
  uint8_t directions = 0;
  uint16_t frames = 0;
  float totalDelay = 1.0f;
  uint16_t sequence = 0;
  uint16_t width = 0, height = 0;
  int16_t hotspotX = -1, hotspotY = -1;
  int32_t spare = -1;
  uint16_t nextGroup = 0xFFFF;
  uint32_t refs = 0;             // kept on the group's head
  uint16_t groupHead = 0xFFFF;
  uint16_t directionHead = 0xFFFF;
  uint16_t nextFrame = 0xFFFF;
  uint16_t nextDirection = 0xFFFF;
};

class FlashCacheInfo : public BagItemT<FlashCacheInfo> {
public:
  int Compare(BagItem* other) override;
  void Copy(BagItem* other) override;

  uint32_t resource = 0xFFFF;
  int32_t flashResource = -1;    // the converted resource's id, -1 when none (yet)
  uint8_t inUse = 0;
  uint32_t lastUse = 0;          // seconds
  uint8_t kind = 0;              // 1 icon, 2 sound
};

// The id of the item equal to candidate (added when missing); 0xFFFF past 0xFFFE items or when
// memory runs out.
uint16_t InternFlashImage(WorldContext* ctx, const FlashIcon& candidate);
FlashIcon* GetFlashIcon(uint16_t id);
FlashCacheInfo* FindFlashCacheInfo(uint32_t resource);
// A reference on the item's group and on every group chained after it.
void IncFlashGroupRef(uint16_t id);
// Drops one; a group whose count reaches 0 is freed.
void DecFlashGroupRef(uint16_t id);
// Removes the group of the item and marks its resource's info as no longer in use.
void ReleaseFlashCacheUse(uint16_t id);
// A sound that such a client plays as it is (".mp3", ".ogg"): its own id; -1 otherwise.
int32_t FlashSoundResource(uint32_t index);
// The id of the icon resource's flat form in the world's flash cache, converted once; -1 on failure.
int32_t FlashIconResource(uint32_t index);
// The flat form of an icon resource loaded into icon.
bool FlashResource(uint32_t index, Icon* icon);
