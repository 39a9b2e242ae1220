// What each client has been told, so that a tick sends only what changed: a MapObject per obj,
// mob or area in the client's view (one bag per kind, keyed by the thing's id), merged field group
// by field group so that each update reports the groups that changed; and the screen mirror, the
// client's screen objects in screen order with the appearance each was last sent with.
#pragma once

#include <cstdint>

#include "libvorn/builder/value.h"
#include "libvorn/utils/bag.h"
#include "libvorn/utils/value.h"

// MapObject change bits; kMapObjectChanges are what an update reports (the caller clears them
// after sending).
enum : uint16_t {
  kMapObjDir = 0x1,
  kMapObjLoc = 0x2,
  kMapObjNext = 0x4,
  kMapObjAppearance = 0x8,
  kMapObjRefreshed = 0x10,
  kMapObjKnown = 0x20,
  kMapObjPixels = 0x40,
  kMapObjBox = 0x80,
  kMapObjStep = 0x100,
};
inline constexpr uint16_t kMapObjectChanges = 0x1CF;

class MapObject : public BagItemT<MapObject> {
public:
  MapObject();
  ~MapObject() override;
  MapObject(const MapObject&) = delete;
  MapObject& operator=(const MapObject&) = delete;
  int Compare(BagItem* other) override;
  // The merge of an update into this entry (also how an insertion fills a fresh slot).
  void Copy(BagItem* other) override;
  void AfterRemoval() override;
  // Back to a fresh entry, its appearance released.
  void Reset();

  uint32_t key = 0xFFFF;
  uint16_t identity = 0;
  uint32_t appearance = 0xFFFF;   // one reference held
  Value loc = kNullValue;
  uint32_t next = 0xFFFF;
  uint8_t dir = 2;
  uint8_t spare = 0;
  uint8_t dirs = 0;
  uint16_t flags = kMapObjRefreshed | kMapObjKnown;
  int16_t pixelX = 0, pixelY = 0, pixelZ = 0;
  int16_t boundX = 0, boundY = 0;
  uint16_t boundWidth = 0, boundHeight = 0;
  int16_t stepX = 0, stepY = 0;
};

// The arguments of one update of an entry.
struct MapObjectUpdate {
  uint32_t key;
  uint16_t identity;
  Value loc;
  uint32_t next;
  uint8_t dir;
  uint8_t spare;
  uint32_t appearance;
  int16_t pixelX, pixelY, pixelZ;
  int16_t boundX, boundY;
  uint16_t boundWidth, boundHeight;   // 0 stands for the world's icon width / height
  int16_t stepX, stepY;
};

// The entry's change bits after the merge; 0 when the entry could not be made.
uint16_t UpdateMapObject(Bag& bag, const MapObjectUpdate& update);
// The same merge into an entry already found.
uint16_t MergeMapObject(MapObject* o, const MapObjectUpdate& update);
MapObject* FindMapObject(Bag& bag, uint32_t key);
bool RemoveUnkeyedMapObject(Bag& bag);
void ClearMapObjectMarks(Bag& bag);
bool HasUnmarkedMapObjects(Bag& bag);
// Removes the entries the client knows that this pass did not refresh.
void RemoveUnmarkedMapObjects(Bag& bag);
// The current Value walk's callback on every entry's appearance (as an appearance Value).
void VisitMapObjectAppearances(Bag& bag);
// The current Value walk's callback on every entry's Values (its location).
void VisitMapObjectValues(Bag& bag);
void ClearItemBag(Bag& bag);
// The current Value walk's callback on the appearance (as an appearance Value) of every record of
// one of the client record's chains: any record type with an `appearance` id and a `next` link.
template <class Record>
void VisitAppearanceChain(Record* chain);

// The number of directions to draw an appearance with: its icon's (read from the resource once
// and kept in the resource list), at least 8 when it has overlays or underlays.
uint8_t AppearanceDrawDirs(uint32_t appearance);

// One screen object as the client was last sent it.
struct ScreenMirrorNode {
  Value value;                 // not counted: the screen list holds it
  uint32_t appearance;
  ScreenMirrorNode* next;
  uint8_t flags;               // bit 0 seen in this sync, bit 1 new, bit 2 appearance changed
};

struct ScreenMirror {
  ScreenMirror() = default;
  ~ScreenMirror() { Clear(); }
  ScreenMirror(const ScreenMirror&) = delete;
  ScreenMirror& operator=(const ScreenMirror&) = delete;
  void Clear();
  ScreenMirrorNode* head = nullptr;
};

// Brings the mirror up to date with the screen list's Values (null, erased, "" and 0 are absent);
// true when anything changed. Unseen nodes and bits 1-2 are the caller's to clear.
bool SyncScreenMirror(ScreenMirror& mirror, const Value& list);

// ---- template bodies ----

using AppearanceChainVisitor = void (*)(Value* v);
AppearanceChainVisitor CurrentAppearanceVisitor();

template <class Record>
void VisitAppearanceChain(Record* chain) {
  AppearanceChainVisitor visit = CurrentAppearanceVisitor();
  if (!visit) return;
  for (Record* r = chain; r; r = r->next) {
    Value v{kValAppearance, {0, 0, 0}, r->appearance};
    visit(&v);
  }
}
