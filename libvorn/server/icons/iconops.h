// The world's dynamic icons: the nodes that stand for dynamic and resource icons, each with its
// operation list (icons/iconoplist.h), and the world's table of them. The world's support record
// owns one IconNodeTable; the world's reference scan and the dynamic cache's upkeep reach it
// through the operations below.
#pragma once

#include <cstdint>

#include "libvorn/icons/icon.h"
#include "libvorn/icons/iconoplist.h"
#include "libvorn/utils/bag.h"
#include "libvorn/utils/value.h"

class IconNodeTable;

// One dynamic icon, or one resource icon being read.
struct IconOpNode {
  IconOpNode();
  ~IconOpNode();  // drops the source reference, deletes the icon
  IconOpNode(const IconOpNode&) = delete;
  IconOpNode& operator=(const IconOpNode&) = delete;
  // Drops the source, the icon and the list: an empty pool node.
  void Empty();

  Value source = kNullValue;  // the resource this node stands for (holding a reference), or null
  IconOpList list;
  uint32_t evaluated = 0;  // leading bytes of the list applied to icon
  Icon* icon = nullptr;    // owned
  int ring = 0;            // kIconRingNone ...
  IconOpNode* next;
  IconOpNode* prev;
  class IconNodeTable* table = nullptr;  // the table whose ring holds the node
};

// Brings a node's icon up to date with its list (made empty when missing), through the world's
// loader.
void ResolveIconNode(IconOpNode* node);
// A size-only evaluation of the node into a caller's scratch icon.
void EvaluateIconNodeSizeInto(IconOpNode* node, Icon* scratch);
// ResolveIconNode, then the list becomes '?' with the whole icon applied.
void FlattenIconNode(IconOpNode* node);

enum IconRing { kIconRingNone = 0, kIconRingPool = 1, kIconRingLive = 2, kIconRingStored = 3 };

inline constexpr int kIconPoolLimit = 21;
inline constexpr int kIconLiveLimit = 20;

// A node found for a Value, with the Value it was found through held (a reference taken) until
// the holder goes: a datum's Icon proc may return the only reference to a new icon.
class IconNodeRef {
 public:
  IconNodeRef() = default;
  IconNodeRef(const Value& held, IconOpNode* node);  // takes a reference on held
  IconNodeRef(IconNodeRef&& other) noexcept;
  IconNodeRef& operator=(IconNodeRef&& other) noexcept;
  IconNodeRef(const IconNodeRef&) = delete;
  IconNodeRef& operator=(const IconNodeRef&) = delete;
  ~IconNodeRef();
  IconOpNode* get() const { return node; }
  IconOpNode* operator->() const { return node; }
  explicit operator bool() const { return node != nullptr; }
  const Value& Held() const { return held; }

 private:
  Value held = kNullValue;
  IconOpNode* node = nullptr;
};

// The world's table of icon nodes: the pool, live and stored rings, and the cache of resource
// icon sizes.
class IconNodeTable {
 public:
  IconNodeTable();
  ~IconNodeTable();
  IconNodeTable(const IconNodeTable&) = delete;
  IconNodeTable& operator=(const IconNodeTable&) = delete;

  // The node that stands for a Value, or none. The holder keeps a reference on value, so value
  // must not be a fresh object from WrapDynamicIcon that nothing has stored yet.
  IconNodeRef NodeForValue(const Value& value);
  // The node a builder modifies: the value's own node when inPlace is set and the value is a
  // dynamic icon not yet stored; otherwise a copy on no ring (inPlace cleared).
  IconOpNode* NodeToEdit(const Value& value, bool* inPlace);
  // An empty node at the head of the pool ring, recycling the least recently used one at the
  // limit.
  IconOpNode* NewPoolNode();
  // Puts a node at the head of the live ring, moving the least recently used ones to the stored
  // ring while more than the limit are live. Never raises: a node that cannot be stored stays
  // live and is tried again at the next eviction.
  void AddLive(IconOpNode* node);
  void Link(IconOpNode* node);
  void Unlink(IconOpNode* node);
  // The first node on a ring whose source has the value's code and data, moved to the head.
  IconOpNode* FindInRing(int ring, const Value& value);
  int Count(int ring) const { return counts[ring - 1]; }
  IconOpNode* Head(int ring) { return heads[ring - 1].next == &heads[ring - 1] ? nullptr : heads[ring - 1].next; }

  // Destroys the pool nodes and leaves live and stored nodes to the heap objects that own them
  // (unlinked); empties the size cache.
  void Clear();
  // Passes the address of every node's source value on the three rings to visitor, which may
  // change the value (the world's reference scan clears references to erased objects).
  void VisitValues(void (*visitor)(Value* value));
  // Empties the size cache; called after the world's dynamic resource cache was compacted, since
  // resource indices may then name other data.
  void ClearSizeCache();
  // The list of NodeForValue (the holder keeps the node's value alive), or null.
  IconOpList* OpListOf(const Value& value, IconNodeRef* holder);
  // The server's loader hooks: resources opened from the world's caches, icons by index from
  // the pool ring.
  const IconResourceHooks* Loader();
  // The pool node of a resource index moved to the head and evaluated; its icon, or null when
  // the pool has no such node.
  Icon* EvaluatedIconOf(uint32_t index);
  // The cached size of a resource index (false when none is cached) and its recording.
  bool CachedSize(uint32_t index, int* width, int* height);
  void CacheSize(uint32_t index, int width, int height);

 private:
  // Writes an evicted dynamic icon into the resource cache; false (reported, never raised) when
  // it cannot be stored now.
  bool StoreEvicted(IconOpNode* node);

  IconOpNode heads[3];
  int counts[3] = {0, 0, 0};
  Bag sizes;  // CacheIconSize by index
  IconResourceHooks loader;
  bool loaderReady = false;
};

// One cached resource image size.
class CacheIconSize : public BagItemT<CacheIconSize> {
 public:
  int Compare(BagItem* other) override;
  void Copy(BagItem* other) override;
  uint32_t index = 0;
  int16_t width = 0;
  int16_t height = 0;
};

// The server's loader hooks: a private in-memory copy of an image resource's data (closed by
// CloseIconResource), and the evaluated icon of a pool node (null when entered again).
FILE* OpenIconResource(uint32_t index);
void CloseIconResource(FILE* file);
Icon* PoolIconById(uint32_t index);
// GetCachedIconSize on the world's table.
bool CachedIconSizeHook(uint32_t index, int* width, int* height);

// Whether a node's source names no stored resource: null, an erased reference, the empty text or
// the number 0.
bool IconSourceIsEmpty(const Value& v);

// A new dynamic icon object (count 0: the caller's store takes the first reference) holding node,
// which goes on the live ring. When no object can be made the node is destroyed, "out of memory"
// is raised and value is returned.
Value WrapDynamicIcon(IconNodeTable& table, const Value& value, IconOpNode* node);
// The node of a dynamic icon value, or none.
IconOpNode* DynamicIconNode(const Value& v);
