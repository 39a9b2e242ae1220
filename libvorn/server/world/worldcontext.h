// The one object per server that holds the world's lookup state: the appearance bag and the
// other item bags, the tag index, the icon-node table, the extent tables of the appearances, the
// world's resource list and the tile sizes the loader derives from the world's icon size. The
// server creates it at its construction; every part of the world model reaches it through
// WorldCtx(). Reset empties it between worlds.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libvorn/script/qzsvalue.h"
#include "libvorn/server/icons/iconops.h"
#include "libvorn/server/world/idreftable.h"
#include "libvorn/server/world/tags.h"
#include "libvorn/utils/bag.h"
#include "libvorn/utils/value.h"

class WorldResources;

// The extent tables, in the order of the appearances' reach fields, then icon width and height.
enum ExtentTable { kReachPlusX, kReachMinusX, kReachPlusY, kReachMinusY, kReachPlusZ, kReachMinusZ, kIconWidths, kIconHeights };

class WorldContext {
public:
  WorldContext();     // becomes the process-wide context
  ~WorldContext();    // Reset, then no context
  WorldContext(const WorldContext&) = delete;
  WorldContext& operator=(const WorldContext&) = delete;

  // Empties the context between worlds: a fresh resource list, the bags, the tag index, the icon
  // nodes and the extent tables emptied (no reference handling). The object stays.
  void Reset();
  // Sets the six tile sizes from the world's icon width, height and map format.
  void SetTileGeometry(uint16_t width, uint16_t height, int16_t mapFormat);

  char* path = nullptr;                 // the server's log
  FILE* file = nullptr;
  void* server = nullptr;
  WorldResources* resources = nullptr;
  uint32_t state = 0;
  uint8_t stop = 0;                     // the server was asked to stop
  Bag appearances;
  Bag flashIcons;
  Bag unusedBag;
  Bag flashCache;
  // The icon-render map is the process-wide prepared-resource map (PreparedResourceMap).
  TagTable tags;
  IconNodeTable icons;
  IdRefTable extents[8];
  uint16_t iconWidth = 32, mapTileHeight = 32;
  uint16_t viewSizeA = 32, viewSizeB = 32;
  uint16_t tileStepXY = 32, tileStepZ = 32;
  uint8_t loaded = 0;
  int32_t timer = -1;
  char* serverText = nullptr;
  void* serverObject = nullptr;
  QZSValue scriptKernel;                 // null until GetScriptKernel
  int16_t mapFormat = 0;
};

WorldContext* WorldCtx();
// The tile width and map tile height of the current context (32 each without one).
inline uint16_t CtxTileWidth() { return WorldCtx() ? WorldCtx()->iconWidth : 32; }
// The world's tick lag in ms (100 without a world).
uint32_t WorldTickLagMs();

// The world's resource list, made when there is none.
WorldResources* EnsureWorldResources();
inline WorldResources* EnsureWorldRecord() { return EnsureWorldResources(); }
// Adds a file that world code names to the world's resource list: its absolute path must pass
// the file-access check for reading and open. The resource index, 0xFFFF on failure.
uint16_t AddResourceFile(const char* path);
inline uint16_t ResourceOfFile(const char* path) { return AddResourceFile(path); }
// The world's script kernel, made on first use.
class QZSKernelData;
QZSKernelData* GetScriptKernel();
// The id of the resource prepared from a resource id for callers that need a real file; answered
// from the icon-render map after the first time. Resources that are no dynamic icons stand for
// themselves.
uint32_t PrepareFlashResource(uint32_t id);

// Frees a list's association tree (the values' references dropped, but with keepRefs).
struct ListRecord;
void FreeListAssoc(ListRecord* list, bool keepRefs = false);
// Drops an id array from the interning index before its record is freed.
struct IdArray;
void ForgetIdArray(uint32_t id, IdArray* record);

// ---- tags ----

// The text Value of the object's tag, or null.
Value GetTagText(const Value& object);
// Replaces the object's tag with the text of tag (none for the empty text or a non-text); the
// entry holds one reference on the object and one on the text.
void SetObjectTag(const Value& object, const Value& tag);
// Removes the object's entry (the object is being deleted).
void RemoveObjectTag(const Value& object);
// "[0x...]" names a thing by code << 24 | id when it lives; "[tag]" or "tag]" the thing tagged
// with that text. Adds no string.
Value LocateByTagText(const char* text);
Value LocateByText(const Value& text);
// The reference walk's visitors on every tag entry.
void VisitTagReferences();
