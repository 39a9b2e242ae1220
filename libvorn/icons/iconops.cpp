/*
 * Packs icon operations into byte lists, walks them, and keeps the nodes that carry such lists for
 * the world's icons. A table holds the nodes in three rings, most recently used first: pool nodes
 * belong to the table and are recycled, while live and stored nodes belong to reference-counted
 * heap objects. NodeForValue resolves a value to a node, going through the pool for resources. An
 * edit takes its node from NodeToEdit and, when that is a new copy, hands it to WrapDynamicIcon,
 * which enters it in the live ring. A node's ring number may change only while the node is
 * unlinked, because the ring counts are indexed by it.
 */
#include "libvorn/icons/iconops.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/icons/icon.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/refobject.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/worldrsc.h"

namespace {

constexpr int kListStep = 50;

}  // namespace

int IconOpOperandCount(uint8_t op) {
  switch (op) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case kIconOpEvaluated: return 0;
    case kIconOpState: case kIconOpBlend: case kIconOpDrawBox: case kIconOpBlendAt: return 2;
    case kIconOpInsert: case kIconOpSwapColor: case kIconOpInsertF: return 3;
    // Opcodes without a case, unknown ones included, count as modifying one icon and taking no
    // other stack value.
    default: return 1;
  }
}

int IconOpOperandBytes(const char* bytes, int at, int length) {
  int left = length - at - 1;
  int need;
  switch (static_cast<uint8_t>(bytes[at])) {
    case kIconOpIcon: need = 5; break;
    case kIconOpColor: case kIconOpNumber: case kIconOpTurn: case kIconOpTurnSmooth: need = 4; break;
    case kIconOpText: {
      // The search stays within the counted bytes, so the list's own terminator at bytes[length]
      // does not end a text. Without a NUL inside, need becomes left + 1 and the final test gives
      // -1. The text "ab" needs 3 bytes.
      const void* nul = left > 0 ? memchr(bytes + at + 1, 0, left) : nullptr;
      need = nul ? static_cast<int>(static_cast<const char*>(nul) - (bytes + at + 1)) + 1 : left + 1;
      break;
    }
    case kIconOpState: need = 3; break;
    case kIconOpInsert: case kIconOpInsertF: need = 7; break;
    case kIconOpBlend: case kIconOpFlip: case kIconOpSwapColor: need = 1; break;
    case kIconOpBlendAt: need = 5; break;
    case kIconOpIntensity: need = 12; break;
    case kIconOpShift: need = 4; break;
    case kIconOpDrawBox: case kIconOpCrop: need = 8; break;
    case kIconOpScale: need = 4; break;
    case kIconOpMapColors: {
      if (left < 1) return -1;
      int n = static_cast<uint8_t>(bytes[at + 1]);
      // The count byte may say more than 20, but at most 20 floats follow it: n = 12 needs 49
      // bytes, n = 200 needs 81.
      need = 1 + 4 * (n < 20 ? n : 20);
      break;
    }
    default: need = 0; break;
  }
  return need <= left ? need : -1;
}

// Diagonal codes are sums of the straight ones: 5 is 1 + 4 and gives index 6. Sums that name no
// direction, such as 3, give 255, which IconIndexToDir turns into 2.
uint8_t DirToIconIndex(int dir) {
  switch (dir) {
    case 1: return 1;
    case 2: return 0;
    case 4: return 2;
    case 5: return 6;
    case 6: return 4;
    case 8: return 3;
    case 9: return 7;
    case 10: return 5;
    default: return 255;
  }
}

int IconIndexToDir(int index) {
  static const int kDirs[8] = {2, 1, 4, 8, 6, 10, 5, 9};
  return index >= 0 && index < 8 ? kDirs[index] : 2;
}

// -- IconOpList --

IconOpList::IconOpList() : bytes(static_cast<char*>(calloc(kListStep, 1))), length(0), capacity(bytes ? kListStep : 0) {}

// Starts from null so that Assign has nothing to free. If memory runs out the new list stays
// empty, with null bytes and capacity 0, a state Reserve can grow from.
IconOpList::IconOpList(const IconOpList& other) : bytes(nullptr), length(0), capacity(0) { Assign(other); }

IconOpList::~IconOpList() { free(bytes); }

// The copy is allocated before the old bytes are freed, so a failed allocation leaves this list as
// it was. The terminator is copied too, which fits because capacity stays above length.
void IconOpList::Assign(const IconOpList& other) {
  if (this == &other) return;
  char* copy = static_cast<char*>(malloc(other.capacity > 0 ? other.capacity : 1));
  if (!copy) return;
  if (other.bytes) memcpy(copy, other.bytes, other.length + 1);
  else copy[0] = 0;
  free(bytes);
  bytes = copy;
  length = other.bytes ? other.length : 0;
  capacity = other.capacity > 0 ? other.capacity : 1;
}

bool IconOpList::Reserve(int k) {
  int needed = length + k;
  // The comparison is strict to keep one byte for the terminator. With capacity 50 and length 49,
  // one more byte makes needed 50 and the list grows to 100; a need of 210 would jump straight to
  // 211.
  if (bytes && needed < capacity) return true;
  int grown = needed - capacity <= kListStep - 1 ? capacity + kListStep : needed + 1;
  if (grown <= needed) grown = needed + 1;
  char* more = static_cast<char*>(realloc(bytes, grown));
  if (!more) return false;
  if (!bytes) more[0] = 0;
  bytes = more;
  capacity = grown;
  return true;
}

// When memory runs out the byte is dropped without a signal and the list keeps its earlier,
// terminated contents.
void IconOpList::AppendByte(uint8_t b) {
  if (!Reserve(1)) return;
  bytes[length++] = static_cast<char>(b);
  bytes[length] = 0;
}

void IconOpList::AppendS16(int v) {
  if (!Reserve(2)) return;
  PackU16LE(static_cast<uint16_t>(v), bytes, &length);
  bytes[length] = 0;
}

void IconOpList::AppendU32(uint32_t v) {
  if (!Reserve(4)) return;
  PackU32LE(v, bytes, &length);
  bytes[length] = 0;
}

void IconOpList::AppendFloat(float f) {
  if (!Reserve(4)) return;
  PackFloatLE(f, bytes, &length);
  bytes[length] = 0;
}

void IconOpList::AppendIcon(uint32_t index, uint8_t dirs) {
  // Room for the opcode, four index bytes and the directions byte is taken at once, so the appends
  // below cannot fail halfway and leave a cut operation.
  if (!Reserve(6)) return;
  AppendByte(kIconOpIcon);
  AppendU32(index);
  AppendByte(dirs);
}

void IconOpList::AppendColor(uint32_t rgba) {
  if (!Reserve(5)) return;
  AppendByte(kIconOpColor);
  for (int i = 0; i < 4; ++i) AppendByte(static_cast<uint8_t>(rgba >> (8 * i)));
}

void IconOpList::AppendNumber(float f) {
  if (!Reserve(5)) return;
  AppendByte(kIconOpNumber);
  AppendFloat(f);
}

void IconOpList::AppendText(const char* text) {
  int n = text ? static_cast<int>(strlen(text)) : 0;
  // The two extra bytes are the opcode and the text's own NUL, which belongs to the operation and
  // counts in length. Null text is stored as an empty one.
  if (!Reserve(n + 2)) return;
  bytes[length++] = kIconOpText;
  if (n) memcpy(bytes + length, text, n);
  length += n;
  bytes[length++] = 0;
  bytes[length] = 0;
}

void IconOpList::AppendDup() { AppendByte(kIconOpDup); }

// A list can be appended to itself: other.bytes is read after Reserve may have moved the buffer,
// and the copied bytes end where the new ones start.
void IconOpList::AppendList(const IconOpList& other) {
  if (other.length <= 0 || !Reserve(other.length)) return;
  memcpy(bytes + length, other.bytes, other.length);
  length += other.length;
  bytes[length] = 0;
}

void IconOpList::MarkEvaluated() {
  Clear();
  AppendByte(kIconOpEvaluated);
}

void IconOpList::Clear() {
  length = 0;
  if (bytes) bytes[0] = 0;
}

// The result is 64 bits wide so that -1 differs from every 32-bit index. An end opcode or a cut
// operation also moves the cursor to the end, so later calls keep returning -1.
int64_t IconOpList::NextIconId(int* cursor) const {
  int at = *cursor;
  while (bytes && at < length) {
    uint8_t op = static_cast<uint8_t>(bytes[at]);
    if (op == kIconOpEnd) break;
    int n = IconOpOperandBytes(bytes, at, length);
    if (n < 0) break;
    if (op == kIconOpIcon) {
      int pos = at + 1;
      uint32_t index = UnpackU32LE(bytes, &pos);
      *cursor = at + 6;
      return index;
    }
    at += 1 + n;
  }
  *cursor = length;
  return -1;
}

// -- nodes --

IconOpNode::IconOpNode() : next(this), prev(this) {}

// Unlinking comes first because the table's ring still points at this node and counts it.
IconOpNode::~IconOpNode() {
  if (table) table->Unlink(this);
  DecRefCount(source);
  delete icon;
}

// The node keeps its place in its ring. The source is cleared before its reference is dropped, so
// nothing run by the release finds the old value here.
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

// The reference taken covers the value, not the node. It keeps a live node's heap object alive,
// but a pool node may be emptied and reused by later requests, so use it before asking for many
// others.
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
  // Ring numbers start at 1: ring r has its sentinel at heads[r - 1] and its size at counts[r -
  // 1].
  for (int i = 0; i < 3; ++i) heads[i].ring = i + 1;
  InstallIconDestroyer();
}

IconNodeTable::~IconNodeTable() { Clear(); }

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
    // Unlinking and linking again moves the hit to the front, which keeps the pool's tail the
    // least recently used node.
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
  while (counts[kIconRingLive - 1] > kIconLiveLimit && n != head && n != node) {
    // Taken before the node moves, since Link rewrites prev to point into the stored ring.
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


// Text and file values become resources, and a datum is replaced by what its proc returns, for at
// most four rounds. An empty reference means that no icon was found. Null gets a new pool node on
// each call, because its source stays null and is not looked up.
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
    // If both flag bits are set, 0x100 wins. An icon proc must return a heap object or a resource,
    // while the other proc's result may be text or another datum for the next round.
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
    // A live node is returned directly. A stored one is read through its source resource, so the
    // code below finds or builds a pool node, while the holder still keeps the original value.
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

// With *inPlace left true the result is the value's own node, and its source is dropped because
// the edit makes the stored data outdated. With *inPlace set to false it is an unlinked copy that
// the caller owns.
IconOpNode* IconNodeTable::NodeToEdit(const Value& value, bool* inPlace) {
  if (*inPlace && value.type == kValHeapObject) {
    RefObject* o = RefObjectOfHandleChecked(value.data);
    if (!o || o->kind != kRefIcon || !o->payload) return nullptr;
    IconOpNode* node = static_cast<IconOpNode*>(o->payload);
    if (node->ring != kIconRingStored) {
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
  // An evaluated list is just '?', so its content lives in the icon and must be copied with it.
  // Other lists can be run again.
  if (copy->list.IsEvaluated() && from->icon) copy->icon = new (std::nothrow) Icon(*from->icon);
  return copy;
}

void IconNodeTable::Clear() {
  IconOpNode* pool = &heads[kIconRingPool - 1];
  while (pool->next != pool) delete pool->next;  // the destructor unlinks it
  // Live and stored nodes are detached, not deleted, because their heap objects still point at
  // them.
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

void IconNodeTable::VisitValues(void (*visitor)(Value* value)) {
  for (IconOpNode& head : heads)
    for (IconOpNode* n = head.next; n != &head; n = n->next) visitor(&n->source);
}


// Takes over the node even on failure, when it is deleted and the old value returned. The object
// starts with count 0, so the returned value carries no reference of its own.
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
