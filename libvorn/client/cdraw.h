// Drawing an appearance as draw items: the walk over its underlays, its own image and its
// overlays, with the icon state, frame and offsets of the moment, and the depth key that orders
// things within a layer.
#pragma once

#include <cstdint>

#include "libvorn/client/drawitem.h"
#include "libvorn/utils/inlinearray.h"

inline constexpr uint32_t kMaxAppearanceNesting = 16;
inline constexpr uint32_t kMaxItemsPerValue = 4096;

struct DrawState {
  uint32_t appearance;
  uint32_t fallback;          // 0xFFFF none
  uint8_t cardinal, full;
  float defaultLayer;
  float depthKey;
  float time;                 // tenths of a second since the icon changed
  const char* state;          // the current icon state name
  bool moving;
  WideInlineArray<DrawItem>* list;   // none: the image id alone
  uint32_t inheritedIcon;     // 0xFFFF none
  int32_t frame;              // -1 by time
  int32_t pixelX, pixelY, pixelZ;
  bool shared;
  uint16_t extra;
  uint32_t depth;             // nesting level of the walk
};

// A state for appearance id with the defaults: no fallback, facing south, layer 0, now, shared.
DrawState DrawStateFor(uint32_t appearance);
// Walks one appearance; the image id of its own icon, 0xFFFF when none.
uint32_t DrawAppearance(const DrawState& state);
// The depth key of a thing at cell (x, y) with the total pixel offsets, glide flag added.
float ClientDepthKey(int32_t x, int32_t y, int32_t offsetX, int32_t offsetY, bool gliding);
uint32_t AppearanceImageId(uint32_t appearance, uint32_t iconSource);
uint32_t AppearanceImageIdFor(uint32_t appearance, uint32_t fallback, uint8_t cardinal, uint8_t full, bool moving,
                              const char* state);

// The drawing of the things of the map, each appending its items to list (none: the image id
// alone). mode is the cell's seen bits (bit 0: draw the images even when the thing is not
// visible), sight the sight flags, extra the depth group given to the items; stateName receives
// the icon state shown (may be none).
uint32_t DrawMob(uint32_t mob, WideInlineArray<DrawItem>* list, uint8_t mode, uint32_t sight, const char** stateName,
                 uint16_t extra);
uint32_t DrawObj(uint32_t obj, WideInlineArray<DrawItem>* list, uint8_t mode, uint32_t sight, const char** stateName,
                 uint16_t extra);
uint32_t DrawArea(uint32_t area, WideInlineArray<DrawItem>* list, uint8_t mode, uint8_t dir, int x, int y,
                  const char** stateName, uint16_t extra);
// The image ids alone (no list, mode 1), with the icon state shown in *stateName.
uint32_t AreaImageId(uint32_t area, const char** stateName);
// One image of a thing, drawn after it (default layer 5, the owner's icon inherited). An image
// whose appearance covers its owner removes the owner's items first: *ownerFirst then becomes the
// list's count, and *ownerCount the items the image added.
uint32_t DrawImage(uint32_t slot, WideInlineArray<DrawItem>* list, float depthKey, uint32_t* ownerFirst,
                   uint32_t* ownerCount, const char* state, uint8_t cardinal, uint8_t full, bool moving, int32_t ox,
                   int32_t oy, int32_t oz, uint16_t extra, uint32_t ownerIcon);
// A running flick in place of its owner's own image, between the underlays and overlays saved when
// it started; the owner's saved appearance when the flick's state has no image.
uint32_t DrawFlick(uint32_t flick, uint8_t cardinal, uint8_t full, bool moving, WideInlineArray<DrawItem>* list,
                   float defaultLayer, int32_t ox, int32_t oy, int32_t oz, float depthKey, uint16_t extra);
// The turf of map cell (x, y) on the current level with its appearance list and images.
uint32_t CellDrawItems(int x, int y, WideInlineArray<DrawItem>* list, uint8_t mode, uint32_t sight,
                       const char** stateName, uint16_t extra);
// The moving effects whose position falls on map cell (x, y).
void DrawMovingEffects(int x, int y, uint8_t mode, WideInlineArray<DrawItem>* list);

// Text cells of the character-cell mode: each merges what it draws into cell and answers the
// appearance id that merged (0xFFFF none).
struct TextCell;
uint32_t CellTextCell(int x, int y, uint8_t mode, TextCell* cell);
uint32_t ThingTextCell(uint8_t type, uint32_t data, TextCell* cell, uint8_t mode);
// An appearance with its underlays and overlays merged into cell (a pending one by its fallback);
// the id used, 0xFFFF none. An image's appearance; a mob's, obj's or area's with their images (mode
// bit 0: the images also when the thing is not visible).
uint32_t ClientTextCellOf(uint32_t appearance, uint32_t fallback, TextCell* cell);
uint32_t ClientImageTextCell(uint32_t slot, TextCell* cell);
uint32_t ClientMobTextCell(uint32_t mob, TextCell* cell, uint8_t mode);
uint32_t ClientObjTextCell(uint32_t obj, TextCell* cell, uint8_t mode);
uint32_t ClientAreaTextCell(uint32_t area, TextCell* cell, uint8_t mode, int x, int y);
// The image id the turf of map cell (x, y) shows.
uint32_t CellImageId(int x, int y, const char** stateName);
// The cell and level of a mob or obj on the map, a turf by position (current level) or a map cell
// index of a world of width x height cells; false otherwise.
bool ClientRefPosition(uint8_t type, uint32_t data, int* x, int* y, int* z, int width, int height);
// The moving effect at map cell (x, y) (0xFFFF none) and its text cell.
uint32_t ClientMovingEffectAt(int x, int y);
uint32_t ClientMovingEffectTextCell(uint32_t effect, TextCell* cell);
