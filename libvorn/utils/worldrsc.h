// A world's resource files: the list in the compiled world that gives every resource (icon, sound,
// map, font, zip) a 16-bit resource index, and the caches beside the world file that hold the data
// (".rsc" from the compiler, ".dyn.rsc" for what the running world makes, ".flash.rsc" for forms
// prepared for browser clients). The compiler fills and writes the list; the world loader reads it
// and opens the caches; the world model, savefiles, the server's links and icons look resources up
// here by index, id or name.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libvorn/utils/bag.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/qzbbagitem.h"
#include "libvorn/utils/worldrecord.h"

// The resource index of no resource; no list gives it out.
inline constexpr uint32_t kNoResourceIndex = 0xFFFF;
// The type of a placeholder reference, which holds a slot (and so an index) without naming a
// resource: no resource type uses it.
inline constexpr uint8_t kPlaceholderType = 255;

// One reference of a world's resource list. Its file form (little-endian):
//
//   offset  size  field
//   0       4     id    the resource id (CRC of the data)
//   4       1     type  the resource type (cache.h)
//
// dirs is the world model's cached number of directions of an image resource, -1 until known; it
// is not stored and takes no part in the order.
class CacheFile : public QZBBagItemT<CacheFile> {
public:
  CacheFile() = default;
  CacheFile(uint32_t id_, uint8_t type_) : id(id_), type(type_) {}

  // By id, unsigned. Among equal ids a placeholder orders after every reference, so a lookup
  // never finds one and a placeholder key is inserted after the references of its id.
  int Compare(BagItem* other) override;
  // id, type and dirs.
  void Copy(BagItem* other) override;
  bool Write(FILE* f) override;
  // Reads id and type; dirs becomes unknown.
  bool Read(FILE* f) override;

  bool IsPlaceholder() const { return type == kPlaceholderType; }

  uint32_t id = 0;
  uint8_t type = 0;
  int8_t dirs = -1;
};

// The resource half of the world's record. An index below mainCount (or any index before Load)
// is a slot of the main list; an index from mainCount on is mainCount plus a slot of the dynamic
// list. Slots are the lists' storage positions, so the lists are never compacted or copied.
class WorldResources : public WorldRecord {
public:
  // The record's defaults, three closed caches, empty lists.
  WorldResources();
  // Closes the caches (temporary ones vanish) and frees the lists.
  ~WorldResources();
  WorldResources(const WorldResources&) = delete;
  WorldResources& operator=(const WorldResources&) = delete;

  // The compiler's main cache: ResourceCache::Open of the path with the flags.
  bool OpenMainCache(const char* path, uint32_t flags);
  // Writes the main list: u16 count, then count references in index order ({0, 0} for a free
  // slot or a placeholder). False when the stream failed.
  bool Write(FILE* f);
  // Reads the list at the stream's position and opens and checks the caches beside worldPath. A
  // listed resource that its cache lacks keeps its index, held by a placeholder, and is reported;
  // when none is found the world is marked as showing no icons. From then on new references go
  // to the dynamic list. False only when the list ends early (nothing is opened then) or memory
  // runs out; the main list is then empty. The world loader checks its stream before taking a
  // false result for a lack of memory.
  bool Load(FILE* f, const char* worldPath);

  // Main count + dynamic references after Load, else the main list's size.
  uint32_t Count() const;
  // The reference at an index, or null for an index out of range, a free slot or a placeholder.
  // *cache (when given) receives the cache of its list, null with the result.
  CacheFile* ItemAt(uint32_t index) { return ItemAndCacheAt(index, nullptr); }
  CacheFile* ItemAndCacheAt(uint32_t index, ResourceCache** cache);
  // The entry of the reference's id in the cache of its list, or null; *cache as above.
  CacheEntry* EntryAt(uint32_t index) { return EntryAndCacheAt(index, nullptr); }
  CacheEntry* EntryAndCacheAt(uint32_t index, ResourceCache** cache);
  // By slot of the dynamic list.
  CacheFile* DynamicItemAt(uint32_t slot);
  CacheEntry* DynamicEntryAt(uint32_t slot);

  // The entry of an id in the main cache, else (after Load) the dynamic cache; null and a null
  // *cache when neither holds it.
  CacheEntry* FindEntry(uint32_t id, ResourceCache** cache);
  // The index of a reference with this id (main list, then dynamic list), kNoResourceIndex when
  // there is none; *cache receives the cache of that list.
  uint32_t FindIndex(uint32_t id) { return FindIndexAndCache(id, nullptr); }
  uint32_t FindIndexAndCache(uint32_t id, ResourceCache** cache);
  // The index of a listed resource whose cache entry has this file name (main cache first).
  uint32_t FindIndexByName(const char* name);
  // The index of the reference's id, adding the reference when neither list has it.
  uint32_t IndexOf(const CacheFile& ref);
  // Adds the reference and gives its index: to the dynamic list after Load (never index
  // kNoResourceIndex), else to the main list (at most 0xFFFF references; the limit is reported
  // once). kNoResourceIndex when it cannot be added.
  uint32_t AddReference(const CacheFile& ref);
  // Adds the FILE's contents, under the path's file name and the type of its extension, to the
  // dynamic cache after Load (the main cache before), and gives its index; kNoResourceIndex on
  // failure.
  uint32_t AddFile(const char* path, FILE* f);
  // After the dynamic cache dropped entries: from the last index to the first, a reference whose
  // id neither cache holds any more becomes a placeholder, so its index stays taken and names no
  // resource. The number of references so marked.
  uint32_t MarkMissingReferences();

  ResourceCache mainCache;      // the world's ".rsc"
  ResourceCache dynamicCache;   // ".dyn.rsc"
  ResourceCache flashCache;     // ".flash.rsc"
  Bag mainList;                 // CacheFile, the world file's references
  Bag dynamicList;              // CacheFile, added while the world runs
  uint32_t mainCount = 0;       // main references when Load ended: dynamic indexes start here
  uint8_t hasDynamic = 0;       // Load has run
  uint8_t compactDynamic = 0;   // a reference joined the dynamic list since its cache was compacted

private:
  // Rebuilds the main list from the listed references against the main cache; the number found
  // missing, or -1 when memory ran out.
  int CheckMainList(const CacheFile* listed, uint32_t count);
};

// Services of the world server's state that Load uses; their bodies live with that state
// (libvorn/builder/worldflags.cpp, libvorn/server/preparedrsc.cpp).
// Marks the loaded world as one none of whose resource files was found.
void MarkWorldWithoutResources();
// The world state's map of prepared resources (CRCMap items).
Bag& PreparedResourceMap();
