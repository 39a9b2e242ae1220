// Images on things: the image slots, the lists of each owner ordered by order number, the orphan
// list of images whose owner is absent, and the turf images grouped by view cell and cell record.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <unordered_map>
#include <vector>

#include "libvorn/client/cappear.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/ctick.h"
#include "libvorn/utils/debugio.h"

uint32_t ClientOrphanImageHead = kClientNone;
bool ClientTurfImagesRegroup = false;

namespace {

struct ImageBook {
  std::unordered_map<uint32_t, uint32_t> slotOfKey;
  std::set<uint32_t> freeSlots;   // slots below the count whose key is 0xFFFF
  uint32_t nextOrder = 0;
  // The turf image grid: one head per cell of the drawing area, column-major.
  std::vector<uint32_t> turfHeads;
  int16_t turfWidth = 0, turfHeight = 0;
  // The orphan list's last image, and how many orphans wait for each owner, so that making an
  // entry does not walk a long orphan list for nothing and a new orphan is appended at once.
  uint32_t orphanTail = kClientNone;
  std::unordered_map<uint64_t, uint32_t> orphansOf;
  std::vector<uint8_t> isOrphan;   // by slot
};

ImageBook& Book() {
  static ImageBook book;
  return book;
}

bool IsTurfKind(uint8_t kind) { return kind == kCvTurf || kind == kCvCell; }

ClientImage* At(uint32_t slot) { return slot == kClientNone ? nullptr : ClientImageTable[slot]; }

uint64_t OwnerKey(uint8_t kind, uint32_t owner) { return ((uint64_t)kind << 32) | owner; }

bool IsOrphan(uint32_t slot) {
  const std::vector<uint8_t>& marks = Book().isOrphan;
  return slot < marks.size() && marks[slot];
}

void NoteOrphan(uint32_t slot, const ClientImage* image, bool orphan) {
  ImageBook& book = Book();
  if (slot >= book.isOrphan.size()) book.isOrphan.resize((size_t)slot + 1, 0);
  book.isOrphan[slot] = orphan;
  uint64_t key = OwnerKey(image->ownerKind, image->owner);
  if (orphan) {
    book.orphansOf[key]++;
  } else if (auto it = book.orphansOf.find(key); it != book.orphansOf.end() && --it->second == 0) {
    book.orphansOf.erase(it);
  }
}

// The head of the owner's list: the mob's, obj's or area's; the orphan list when the owner is
// absent; none for the turf kinds (grouped separately).
uint32_t* OwnerHead(uint8_t kind, uint32_t owner) {
  if (IsTurfKind(kind)) return nullptr;
  if (kind == kCvMob || kind == kCvObj) {
    if (ClientAtom* atom = ClientAtomByRef(kind, owner)) return &atom->imageHead;
  } else if (kind == kCvArea) {
    if (ClientArea* area = ClientAreaByIndex(owner)) return &area->imageHead;
  }
  return &ClientOrphanImageHead;
}

// Links slot into the list at *head before the first image whose order number is not below its own.
void LinkOrdered(uint32_t* head, uint32_t slot) {
  ClientImage* image = At(slot);
  bool orphans = head == &ClientOrphanImageHead;
  uint32_t prev = kClientNone, at = *head;
  if (orphans) {
    NoteOrphan(slot, image, true);
    uint32_t& tail = Book().orphanTail;
    if (ClientImage* last = At(tail); last && last->order < image->order) {
      prev = tail;
      at = kClientNone;
    }
  }
  while (at != kClientNone) {
    ClientImage* other = At(at);
    if (!other || other->order >= image->order) break;
    prev = at;
    at = other->next;
  }
  image->prev = prev;
  image->next = at;
  if (ClientImage* n = At(at)) n->prev = slot;
  if (ClientImage* p = At(prev)) p->next = slot;
  else *head = slot;
  if (orphans && at == kClientNone) Book().orphanTail = slot;
}

// The head that names slot as its first image, for an image without a previous one: its owner's,
// the orphan list's, or (turf images) a view cell's or a cell record's.
uint32_t* HeadNaming(const ClientImage* image, uint32_t slot) {
  if (!IsTurfKind(image->ownerKind)) {
    uint32_t* head = OwnerHead(image->ownerKind, image->owner);
    if (head && *head == slot) return head;
    if (ClientOrphanImageHead == slot) return &ClientOrphanImageHead;
    return nullptr;
  }
  for (uint32_t& head : Book().turfHeads)
    if (head == slot) return &head;
  for (uint32_t i = 0; i < ClientCellRecords.count; i++)
    if (ClientCellRecords.records[i]->imageHead == slot) return &ClientCellRecords.records[i]->imageHead;
  return nullptr;
}

void Unlink(uint32_t slot) {
  ClientImage* image = At(slot);
  if (IsOrphan(slot)) {
    if (Book().orphanTail == slot) Book().orphanTail = image->prev;
    NoteOrphan(slot, image, false);
  }
  if (ClientImage* p = At(image->prev)) {
    p->next = image->next;
  } else if (uint32_t* head = HeadNaming(image, slot)) {
    *head = image->next;
  }
  if (ClientImage* n = At(image->next)) n->prev = image->prev;
  image->next = image->prev = kClientNone;
  if (IsTurfKind(image->ownerKind)) ClientTurfImagesRegroup = true;
}

// Joins the list of its owner (a turf owner joins none and asks for a regroup).
void LinkToOwner(uint32_t slot) {
  ClientImage* image = At(slot);
  image->next = image->prev = kClientNone;
  if (uint32_t* head = OwnerHead(image->ownerKind, image->owner)) LinkOrdered(head, slot);
  else ClientTurfImagesRegroup = true;
}

// The first free slot, skipping 0xFFFF (which reads as none in every link); 0xFFFF when the table
// cannot grow.
uint32_t TakeSlot() {
  ImageBook& book = Book();
  if (!book.freeSlots.empty()) {
    uint32_t slot = *book.freeSlots.begin();
    book.freeSlots.erase(book.freeSlots.begin());
    return slot;
  }
  uint32_t slot = ClientImageTable.count;
  if (slot == kClientNone) slot++;
  ClientImage** place = ClientImageTable.Slot(slot);
  if (!place) return kClientNone;
  if (!*place) {
    *place = (ClientImage*)malloc(sizeof(ClientImage));
    if (!*place) {
      ReportOutOfMemory();
      return kClientNone;
    }
  }
  return slot;
}

}  // namespace

ClientImage* ClientImageAt(uint32_t slot) {
  ClientImage* image = At(slot);
  return image && image->key != kClientNone ? image : nullptr;
}

ClientImage* ClientImageById(uint32_t key) {
  return key == kClientNone ? nullptr : ClientImageAt(ClientImageSlotOfKey(key));
}

ClientValue ClientImageValue(uint32_t slot) {
  const ClientImage* image = ClientImageAt(slot);
  return image ? MakeClientValue(image->ownerKind, image->owner) : NullValueRef();
}

uint32_t ClientImageSlotOfKey(uint32_t key) {
  auto& map = Book().slotOfKey;
  auto it = map.find(key);
  return it == map.end() ? kClientNone : it->second;
}

void ClientAddImage(uint32_t key, uint32_t appearance, uint8_t ownerKind, uint32_t owner) {
  if (key == kClientNone) return;
  if (ClientImageSlotOfKey(key) != kClientNone) {
    // A key the client has already: the image moves rather than appearing twice.
    ClientMoveImage(key, appearance, ownerKind, owner);
    return;
  }
  uint32_t slot = TakeSlot();
  if (slot == kClientNone) return;
  ClientImage* image = At(slot);
  image->key = key;
  image->appearance = appearance;
  image->ownerKind = ownerKind;
  image->owner = owner;
  image->startTick = ClientTickCount;
  image->startTime = ClientAnimClock;
  image->order = Book().nextOrder++;
  Book().slotOfKey[key] = slot;
  LinkToOwner(slot);
  ClientRedrawFlag = 1;
}

void ClientMoveImage(uint32_t key, uint32_t appearance, uint8_t ownerKind, uint32_t owner) {
  uint32_t slot = ClientImageSlotOfKey(key);
  ClientRedrawFlag = 1;
  if (slot == kClientNone) return;
  ClientImage* image = At(slot);
  if (image->appearance != appearance) {
    image->startTick = ClientTickCount;
    image->startTime = ClientAnimClock;
  }
  image->appearance = appearance;
  Unlink(slot);
  image->ownerKind = ownerKind;
  image->owner = owner;
  LinkToOwner(slot);
}

void ClientRemoveImage(uint32_t key) {
  uint32_t slot = ClientImageSlotOfKey(key);
  if (slot == kClientNone) return;
  ClientImage* image = At(slot);
  Unlink(slot);
  image->key = image->appearance = image->owner = kClientNone;
  image->ownerKind = 0;
  Book().slotOfKey.erase(key);
  Book().freeSlots.insert(slot);
  ClientRedrawFlag = 1;
}

void ClientAdoptImages(uint8_t type, uint32_t id) {
  if (IsTurfKind(type)) {
    ClientTurfImagesRegroup = true;
    return;
  }
  uint32_t* head = OwnerHead(type, id);
  if (!head || head == &ClientOrphanImageHead || !Book().orphansOf.count(OwnerKey(type, id))) return;
  for (uint32_t slot = ClientOrphanImageHead; slot != kClientNone && Book().orphansOf.count(OwnerKey(type, id));) {
    ClientImage* image = At(slot);
    if (!image) break;
    uint32_t next = image->next;
    if (ClientRefsSamePlace(image->ownerKind, image->owner, type, id)) {
      Unlink(slot);
      LinkOrdered(head, slot);
    }
    slot = next;
  }
}

void ClientOrphanImages(uint32_t* head) {
  while (*head != kClientNone) {
    uint32_t slot = *head;
    ClientImage* image = At(slot);
    if (!image) {
      *head = kClientNone;
      break;
    }
    *head = image->next;
    if (ClientImage* n = At(image->next)) n->prev = kClientNone;
    LinkOrdered(&ClientOrphanImageHead, slot);
  }
}

void ClientRegroupTurfImages() {
  ImageBook& book = Book();
  ClientTurfImagesRegroup = false;
  int16_t w = ClientMap.drawWidth > 0 ? ClientMap.drawWidth : 0, h = ClientMap.drawHeight > 0 ? ClientMap.drawHeight : 0;
  if (w != book.turfWidth || h != book.turfHeight) {
    book.turfHeads.clear();
    book.turfHeads.shrink_to_fit();
    book.turfWidth = book.turfHeight = 0;
    try {
      book.turfHeads.resize((size_t)w * (size_t)h);
      book.turfWidth = w;
      book.turfHeight = h;
    } catch (const std::bad_alloc&) {
      ReportOutOfMemory();
      ClientTurfImagesRegroup = true;
    }
  }
  std::fill(book.turfHeads.begin(), book.turfHeads.end(), kClientNone);
  for (uint32_t i = 0; i < ClientCellRecords.count; i++) ClientCellRecords.records[i]->imageHead = kClientNone;
  // Every turf image, latest order first, goes to the front of its list, so every list ends up
  // ascending by order number.
  std::vector<std::pair<uint32_t, uint32_t>> turfImages;
  for (uint32_t slot = 0; slot < ClientImageTable.count; slot++) {
    ClientImage* image = ClientImageTable[slot];
    if (!image || image->key == kClientNone || !IsTurfKind(image->ownerKind)) continue;
    image->next = image->prev = kClientNone;
    turfImages.emplace_back(image->order, slot);
  }
  std::sort(turfImages.begin(), turfImages.end());
  for (auto it = turfImages.rbegin(); it != turfImages.rend(); ++it) {
    uint32_t slot = it->second;
    ClientImage* image = At(slot);
    int x, y, z;
    if (!ClientValuePos(MakeClientValue(image->ownerKind, image->owner), &x, &y, &z)) continue;
    uint32_t* head = nullptr;
    int vx, vy;
    ServerToView(x, y, &vx, &vy);
    if (z == ClientMap.level && vx >= 0 && vy >= 0 && vx < book.turfWidth && vy < book.turfHeight) {
      head = &book.turfHeads[(size_t)vx * book.turfHeight + vy];
    } else if (ClientCellRecord* r = ClientFindCellRecord((uint16_t)x, (uint16_t)y, (uint16_t)z)) {
      head = &r->imageHead;
    }
    if (!head) continue;
    image->next = *head;
    if (ClientImage* n = At(*head)) n->prev = slot;
    *head = slot;
  }
}

uint32_t ClientTurfImageHead(int vx, int vy) {
  const ImageBook& book = Book();
  if (vx < 0 || vy < 0 || vx >= book.turfWidth || vy >= book.turfHeight) return kClientNone;
  return book.turfHeads[(size_t)vx * book.turfHeight + vy];
}

void ClientFreeImages() {
  for (uint32_t slot = 0; slot < ClientImageTable.count; slot++) free(ClientImageTable[slot]);
  ClientImageTable.ReleaseArray();
  ImageBook& book = Book();
  book.slotOfKey.clear();
  book.freeSlots.clear();
  book.nextOrder = 0;
  book.turfHeads.clear();
  book.turfWidth = book.turfHeight = 0;
  book.orphanTail = kClientNone;
  book.orphansOf.clear();
  book.isOrphan.clear();
  ClientOrphanImageHead = kClientNone;
  for (uint32_t i = 0; i < ClientCellRecords.count; i++) ClientCellRecords.records[i]->imageHead = kClientNone;
}
