/*
 * Turns icon values into nodes whose operation lists are applied to pixels on demand, and limits
 * how many of them stay in memory. NodeForValue follows a text, file, datum or dynamic icon to a
 * node, NodeToEdit gives builders one to change, and WrapDynamicIcon gives a finished node its
 * heap object. Nodes sit on three rings in order of use: pool nodes belong to the table, live and
 * stored ones to their heap objects. ResolveIconNode applies the rest of a node's list with the
 * hooks from Loader, which can come back into the table through PoolIconById.
 */
#include "libvorn/server/icons/iconops.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/icons/icon.h"
#include "libvorn/icons/imageload.h"
#include "libvorn/server/icons/iconcache.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/refobject.h"
#include "libvorn/server/world/rscdata.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/worldrsc.h"

// -- nodes --

IconOpNode::IconOpNode() : next(this), prev(this) {}

// A node leaves its ring before it dies, so its neighbours never point at freed memory. The ring
// heads have a null table and skip this step.
IconOpNode::~IconOpNode() {
  if (table) table->Unlink(this);
  DecRefCount(source);
  delete icon;
}

void IconOpNode::Empty() {
  Value old = source;
  source = kNullValue;
  DecRefCount(old);
  delete icon;
  icon = nullptr;
  list.Clear();
  evaluated = 0;
}

bool IconSourceIsEmpty(const Value& v) {
  switch (v.type) {
    case kValNull: case kValErased: return true;
    case kValText: return v.data == 0;
    case kValNumber: return v.data == 0;
    default: return false;
  }
}

IconNodeRef::IconNodeRef(const Value& v, IconOpNode* n) : held(v), node(n) { IncRefCount(held); }

IconNodeRef::IconNodeRef(IconNodeRef&& other) noexcept : held(other.held), node(other.node) {
  other.held = kNullValue;
  other.node = nullptr;
}

IconNodeRef& IconNodeRef::operator=(IconNodeRef&& other) noexcept {
  if (this != &other) {
    Value old = held;
    held = other.held;
    node = other.node;
    other.held = kNullValue;
    other.node = nullptr;
    DecRefCount(old);
  }
  return *this;
}

IconNodeRef::~IconNodeRef() { DecRefCount(held); }

namespace {

// The heap object owns its node, so the node goes with it, and the node's destructor takes it off
// its ring.
void DestroyIconPayload(void* payload) { delete static_cast<IconOpNode*>(payload); }

void InstallIconDestroyer() {
  static bool installed = false;
  if (!installed) {
    SetRefObjectDestroyer(kRefIcon, DestroyIconPayload);
    installed = true;
  }
}

bool SameValue(const Value& a, const Value& b) { return a.type == b.type && a.data == b.data; }

bool IsImageEntryType(uint8_t type) {
  switch (type) {
    case 3: case 5: case 6: case 11: case 12: case 13: return true;
    default: return false;
  }
}

}  // namespace

IconOpNode* DynamicIconNode(const Value& v) {
  if (v.type != kValHeapObject) return nullptr;
  RefObject* o = RefObjectOfHandleChecked(v.data);
  if (!o || o->kind != kRefIcon) return nullptr;
  return static_cast<IconOpNode*>(o->payload);
}

// -- the table --

IconNodeTable::IconNodeTable() {
  for (int i = 0; i < 3; ++i) heads[i].ring = i + 1;
  InstallIconDestroyer();
}

IconNodeTable::~IconNodeTable() { Clear(); }

// The ring field picks the ring and must be set first; kIconRingNone does nothing. The node must
// not be on a ring already, or its old neighbours would keep pointing at it.
void IconNodeTable::Link(IconOpNode* node) {
  if (node->ring < kIconRingPool || node->ring > kIconRingStored) return;
  IconOpNode* head = &heads[node->ring - 1];
  node->next = head->next;
  node->prev = head;
  head->next->prev = node;
  head->next = node;
  node->table = this;
  ++counts[node->ring - 1];
}

// The count to lower is found through node->ring, so a node that changes rings is unlinked before
// ring is changed. The field stays as it was, so Unlink and then Link moves a node to the front of
// its own ring.
void IconNodeTable::Unlink(IconOpNode* node) {
  if (node->ring < kIconRingPool || node->ring > kIconRingStored || node->table != this) return;
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->next = node->prev = node;
  node->table = nullptr;
  --counts[node->ring - 1];
}

IconOpNode* IconNodeTable::FindInRing(int ring, const Value& value) {
  IconOpNode* head = &heads[ring - 1];
  for (IconOpNode* n = head->next; n != head; n = n->next) {
    if (!SameValue(n->source, value)) continue;
    Unlink(n);
    Link(n);
    return n;
  }
  return nullptr;
}

IconOpNode* IconNodeTable::NewPoolNode() {
  if (counts[kIconRingPool - 1] < kIconPoolLimit) {
    IconOpNode* node = new (std::nothrow) IconOpNode;
    if (!node) return nullptr;
    node->ring = kIconRingPool;
    Link(node);
    return node;
  }
  // At 21 nodes the tail is reused. An IconNodeRef holds the value and not the pool node, so a
  // node pointer lasts only until later requests reach it: the head of a full ring is recycled by
  // the 21st new request after it.
  IconOpNode* tail = heads[kIconRingPool - 1].prev;
  Unlink(tail);
  tail->Empty();
  Link(tail);
  return tail;
}

void IconNodeTable::AddLive(IconOpNode* node) {
  if (node->table) Unlink(node);
  node->ring = kIconRingLive;
  Link(node);
  IconOpNode* head = &heads[kIconRingLive - 1];
  // From the least recently used end, nodes that are (or can be) stored move to the stored
  // ring; one that cannot be stored now stays live (the ring one over its limit) and is tried
  // again at the next insertion.
  IconOpNode* n = head->prev;
  // With 20 live nodes a new one makes 21, so one node moves from the tail and the count is 20
  // again. The new node itself is never moved. A node whose source is set needs no writing; others
  // go through StoreEvicted.
  while (counts[kIconRingLive - 1] > kIconLiveLimit && n != head && n != node) {
    // Read before Unlink, which points the node's links at itself.
    IconOpNode* before = n->prev;
    if (!IconSourceIsEmpty(n->source) || StoreEvicted(n)) {
      Unlink(n);
      n->ring = kIconRingStored;
      Link(n);
    } else {
      break;
    }
    n = before;
  }
}


// Reduces the value to a dynamic node or a resource index, and makes a pool node for an index only
// when the pool ring has none. A datum may run a proc, which can itself use the table, so pool
// node pointers fetched earlier may not outlast this call.
IconNodeRef IconNodeTable::NodeForValue(const Value& value) {
  if (value.type == kValNull) {
    IconOpNode* node = NewPoolNode();
    if (!node) return {};
    node->list.AppendIcon(0xFFFF, 1);
    return IconNodeRef(kNullValue, node);
  }
  // The value that the node is found through stays held: a datum's Icon proc may return the
  // only reference to a new icon.
  Value v = value;
  IncRefCount(v);
  // Four rounds at most, so datums that lead to each other cannot loop forever. A datum giving a
  // datum giving a text takes three.
  for (int round = 0; round < 4; ++round) {
    if (v.type == kValText || v.type == kValFile) {
      const char* text = GetStringText(v.data);
      const char* full = text && *text ? MakeFullPath(text) : nullptr;
      uint16_t index = full ? ResourceOfFile(full) : 0xFFFF;
      DecRefCount(v);
      if (index == 0xFFFF) return {};
      v = MakeValue(index, kValResource);
      break;
    }
    if (v.type != kValDatum) break;
    const DatumRecord* d = GetDatum(v.data);
    if (!d || !(d->flags & 0x300)) break;
    // Flag 0x100 wins when both are set. Its proc must give a heap object or a resource, or there
    // is no node; a text, file or datum from kPredefRscFile goes round again.
    uint32_t proc = (d->flags & 0x100) ? kPredefIconProc : kPredefRscFile;
    Value got = CallProcByName(kNullValue, 2, proc, v, nullptr, 0, nullptr, nullptr);
    DecRefCount(v);
    v = got;
    if (proc == kPredefIconProc && v.type != kValHeapObject && v.type != kValResource) {
      DecRefCount(v);
      return {};
    }
  }
  IconNodeRef held(v, nullptr);
  DecRefCount(v);  // the holder has its own reference
  if (v.type == kValHeapObject) {
    RefObject* o = RefObjectOfHandleChecked(v.data);
    if (!o || o->kind != kRefIcon || !o->payload) return {};
    IconOpNode* node = static_cast<IconOpNode*>(o->payload);
    // A node not on the stored ring is used itself and moves to the front, so eviction reaches it
    // later. A stored one is read through its source resource, on a pool node.
    if (node->ring != kIconRingStored) {
      if (node->table == this) {
        Unlink(node);
        Link(node);
      }
      return IconNodeRef(v, node);
    }
    v = node->source;
  }
  if (v.type != kValResource) return {};
  if (IconOpNode* found = FindInRing(kIconRingPool, v)) return IconNodeRef(held.Held(), found);
  WorldContext* ctx = WorldCtx();
  CacheEntry* entry = ctx && ctx->resources ? ctx->resources->EntryAt(v.data) : nullptr;
  if (!entry || !IsImageEntryType(entry->type) || entry->dataOffset == 0) return {};
  IconOpNode* node = NewPoolNode();
  if (!node) return {};
  // An entry of length 0 still gets a node, with an empty list.
  if (entry->length != 0) node->list.AppendIcon(v.data, 8);
  node->source = v;
  IncRefCount(v);
  return IconNodeRef(held.Held(), node);
}

IconOpList* IconNodeTable::OpListOf(const Value& value, IconNodeRef* holder) {
  *holder = NodeForValue(value);
  return *holder ? &(*holder)->list : nullptr;
}

IconOpNode* IconNodeTable::NodeToEdit(const Value& value, bool* inPlace) {
  if (*inPlace && value.type == kValHeapObject) {
    RefObject* o = RefObjectOfHandleChecked(value.data);
    if (!o || o->kind != kRefIcon || !o->payload) return nullptr;
    IconOpNode* node = static_cast<IconOpNode*>(o->payload);
    if (node->ring != kIconRingStored) {
      // A live node can already have a source, since IconCache::AddEntry sets one. Left in place,
      // it would make AddLive treat the edited node as stored and move it without writing the
      // edit.
      Value old = node->source;
      node->source = kNullValue;
      DecRefCount(old);
      return node;
    }
  }
  *inPlace = false;
  IconNodeRef from = NodeForValue(value);
  if (!from) return nullptr;
  IconOpNode* copy = new (std::nothrow) IconOpNode;
  if (!copy) return nullptr;
  copy->list.Assign(from->list);
  // A list marked evaluated no longer holds the operations behind its pixels, so the icon is
  // copied with it. Any other list can be applied again from its start, as the copy's evaluated is
  // 0.
  if (copy->list.IsEvaluated() && from->icon) copy->icon = new (std::nothrow) Icon(*from->icon);
  return copy;
}

void IconNodeTable::Clear() {
  IconOpNode* pool = &heads[kIconRingPool - 1];
  while (pool->next != pool) delete pool->next;  // the destructor unlinks it
  for (int ring : {kIconRingLive, kIconRingStored}) {
    IconOpNode* head = &heads[ring - 1];
    while (head->next != head) {
      IconOpNode* n = head->next;
      Unlink(n);
      n->ring = kIconRingNone;  // its heap object frees it
    }
  }
  ClearSizeCache();
  loaderReady = false;
}

// The next node is read after the visitor returns, so the visitor must not unlink or delete the
// node it is given.
void IconNodeTable::VisitValues(void (*visitor)(Value* value)) {
  for (IconOpNode& head : heads)
    for (IconOpNode* n = head.next; n != &head; n = n->next) visitor(&n->source);
}


// Takes over a node that has no owner yet. One that NodeToEdit returned in place already has a
// heap object, and a second one would delete it twice.
Value WrapDynamicIcon(IconNodeTable& table, const Value& value, IconOpNode* node) {
  InstallIconDestroyer();
  RefObject* o = InitRefObject();
  if (!o) {
    delete node;
    RuntimeError("out of memory");
    return value;
  }
  o->count = 0;
  o->kind = kRefIcon;
  o->payload = node;
  table.AddLive(node);
  return MakeValue(o->handle, kValHeapObject);
}

// -- evaluating nodes --

void ResolveIconNode(IconOpNode* node) {
  if (!node) return;
  if (!node->icon) node->icon = new (std::nothrow) Icon;
  if (!node->icon) return;
  IconOpList& list = node->list;
  if (list.length == 0 || list.IsEvaluated()) return;
  if (node->evaluated >= static_cast<uint32_t>(list.length)) return;
  // A node on no ring, such as a fresh copy, has no table and uses the loader of the world's.
  IconNodeTable* table = node->table ? node->table : WorldCtx() ? &WorldCtx()->icons : nullptr;
  const IconResourceHooks* hooks = table ? table->Loader() : nullptr;
  // Only the new bytes are applied: with 6 of 14 done, evaluation starts at byte 6 and builds on
  // the icon as it stands.
  list.Evaluate(static_cast<int>(node->evaluated), node->icon, hooks, node->evaluated != 0, false);
  node->evaluated = static_cast<uint32_t>(list.length);
}

// Leaves the node's own icon and evaluated count unchanged. When the list is empty or marked
// evaluated and there is no icon, scratch is not written, so it keeps what the caller had in it.
void EvaluateIconNodeSizeInto(IconOpNode* node, Icon* scratch) {
  if (!node || !scratch) return;
  IconOpList& list = node->list;
  if (list.length == 0 || list.IsEvaluated()) {
    if (node->icon) scratch->Assign(*node->icon);
    return;
  }
  const bool prefix = node->evaluated != 0 && node->icon;
  if (prefix) scratch->Assign(*node->icon);
  IconNodeTable* table = node->table ? node->table : WorldCtx() ? &WorldCtx()->icons : nullptr;
  list.Evaluate(prefix ? static_cast<int>(node->evaluated) : 0, scratch, table ? table->Loader() : nullptr, prefix,
                true);
}

void FlattenIconNode(IconOpNode* node) {
  ResolveIconNode(node);
  node->list.MarkEvaluated();
  // Counts the '?' as applied, so operations appended later are evaluated from byte 1, on top of
  // the flattened icon.
  node->evaluated = 1;
}

// -- the server's loader --

namespace {

// The buffers behind the in-memory FILEs of OpenIconResource.
std::unordered_map<FILE*, std::vector<uint8_t>*>& OpenBuffers() {
  static std::unordered_map<FILE*, std::vector<uint8_t>*> buffers;
  return buffers;
}

bool IsImageResourceType(uint8_t type) {
  switch (type & kResourceKindMask) {
    case 3: case 5: case 6: case 11: case 12: case 13: return true;
    default: return false;
  }
}

int g_poolDepth = 0;

}  // namespace

FILE* OpenIconResource(uint32_t index) {
  WorldContext* ctx = WorldCtx();
  if (!ctx || !ctx->resources) return nullptr;
  ResourceCache* cache = nullptr;
  CacheEntry* entry = ctx->resources->EntryAndCacheAt(index, &cache);
  if (!entry || !IsImageResourceType(entry->type)) return nullptr;
  auto* buffer = new (std::nothrow) std::vector<uint8_t>;
  if (!buffer) return nullptr;
  FILE* f = OpenEntryData(cache, entry, *buffer);
  if (!f) {
    delete buffer;
    return nullptr;
  }
  OpenBuffers()[f] = buffer;
  return f;
}

void CloseIconResource(FILE* file) {
  if (!file) return;
  auto& buffers = OpenBuffers();
  auto it = buffers.find(file);
  // The stream is closed first, since it reads from the buffer deleted below.
  fclose(file);
  if (it == buffers.end()) return;
  delete it->second;
  buffers.erase(it);
}

Icon* PoolIconById(uint32_t index) {
  WorldContext* ctx = WorldCtx();
  // Evaluating a pool icon can come back here through the loader's hook. The inner call gets null,
  // so pool evaluation does not nest.
  if (!ctx || g_poolDepth > 0) return nullptr;
  ++g_poolDepth;
  Icon* icon = ctx->icons.EvaluatedIconOf(index);
  --g_poolDepth;
  return icon;
}

bool CachedIconSizeHook(uint32_t index, int* width, int* height) {
  WorldContext* ctx = WorldCtx();
  return ctx && GetCachedIconSize(ctx->icons, index, width, height);
}

const IconResourceHooks* IconNodeTable::Loader() {
  if (!loaderReady) {
    IconResourceHooks::Init(&loader, 0, 100, nullptr, OpenIconResource, CloseIconResource, PoolIconById, nullptr,
                            nullptr);
    loaderReady = true;
  }
  // Refreshed on each call, because the other hooks are set up just once.
  loader.worldVersion = IconWorldVersion();
  return &loader;
}

Icon* IconNodeTable::EvaluatedIconOf(uint32_t index) {
  IconOpNode* node = FindInRing(kIconRingPool, MakeValue(index, kValResource));
  if (!node) return nullptr;
  // Only a list of exactly 6 bytes is evaluated here. Any other gives its icon only when already
  // applied in full: 14 of 14 bytes gives the icon, 6 of 14 gives null.
  if (node->list.length == 6) ResolveIconNode(node);
  return node->evaluated == static_cast<uint32_t>(node->list.length) ? node->icon : nullptr;
}
