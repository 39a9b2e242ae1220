// Bag: red-black tree, key-order list, pooled slots and the free-slot list over the same items.
#include "libvorn/utils/bag.h"

#include <cstdlib>

#include "libvorn/utils/debugio.h"

namespace {

constexpr int16_t kRed = 0;
constexpr int16_t kBlack = 1;
constexpr int16_t kFree = -1;
constexpr uint32_t kDefaultBlockSize = 256;
constexpr uint32_t kDefaultShift = 8;
constexpr uint32_t kTableStep = 16;

inline bool IsRed(const BagItem* x) { return x && x->colour == kRed; }
inline bool IsBlack(const BagItem* x) { return !x || x->colour == kBlack; }

}  // namespace

Bag::Bag() { ResetFields(); }

Bag::~Bag() {
  for (uint32_t b = 0; b < blockCount; b++)
    if (blocks[b].block) blocks[b].block->FreeArray();
  free(blocks);
}

void Bag::ResetFields() {
  root = first = last = freeList = nullptr;
  count = 0;
  blockCount = 0;
  blocks = nullptr;
  blockSize = kDefaultBlockSize;
  shift = kDefaultShift;
  mask = kDefaultBlockSize - 1;
}

bool Bag::SetBlockSize(unsigned expected) {
  if (blocks || expected == 0) return false;
  uint32_t s = 0;
  while ((expected >> s) > 1) s++;
  shift = s;
  blockSize = 1u << s;
  mask = blockSize - 1;
  return true;
}

// ---- slots ----

bool Bag::AddBlock(BagItem* key) {
  // Slot indices are 32 bits: a block whose last slot would not fit is never added.
  if (((uint64_t)blockCount + 1) << shift > (uint64_t)UINT32_MAX + 1) return false;
  if (blockCount % kTableStep == 0) {
    BagBlock* grown = (BagBlock*)realloc(blocks, (blockCount + kTableStep) * sizeof(BagBlock));
    if (!grown) return false;
    blocks = grown;
  }
  BagItem* block = key->AllocateArray(blockSize);
  if (!block) return false;
  uint32_t b = blockCount;
  blocks[b].block = block;
  blocks[b].live = 0;
  BagItem* prevItem = nullptr;
  for (uint32_t i = 0; i < blockSize; i++) {
    BagItem* item = block->IndexArray(i);
    item->slot = (b << shift) + i;
    item->colour = kFree;
    item->parent = item->next = item->prev = nullptr;
    item->left = prevItem;
    item->right = nullptr;
    if (prevItem) prevItem->right = item;
    prevItem = item;
  }
  // The free list is empty whenever a block is added, so the block's slots become the whole list.
  freeList = block;
  blockCount++;
  return true;
}

BagItem* Bag::TakeSlot(BagItem* key) {
  if (!freeList && !AddBlock(key)) return nullptr;
  BagItem* item = freeList;
  freeList = item->right;
  if (freeList) freeList->left = nullptr;
  count++;
  blocks[item->slot >> shift].live++;
  item->Copy(key);
  item->colour = kRed;
  item->left = item->right = item->parent = item->next = item->prev = nullptr;
  return item;
}

void Bag::ReleaseTrailingBlocks() {
  // Block 0 stays, and one empty block at the end stays as a reserve.
  while (blockCount > 1 && blocks[blockCount - 1].live == 0 && blocks[blockCount - 2].live == 0) {
    uint32_t b = blockCount - 1;
    BagItem* block = blocks[b].block;
    for (uint32_t i = 0; i < blockSize; i++) {
      BagItem* item = block->IndexArray(i);
      if (item->left) item->left->right = item->right;
      else freeList = item->right;
      if (item->right) item->right->left = item->left;
    }
    block->FreeArray();
    blocks[b].block = nullptr;
    blockCount--;
  }
}

// ---- tree ----

void Bag::ReplaceChild(BagItem* parent, BagItem* from, BagItem* to) {
  if (!parent) root = to;
  else if (parent->left == from) parent->left = to;
  else parent->right = to;
}

void Bag::RotateLeft(BagItem* x) {
  BagItem* y = x->right;
  x->right = y->left;
  if (y->left) y->left->parent = x;
  y->parent = x->parent;
  ReplaceChild(x->parent, x, y);
  y->left = x;
  x->parent = y;
}

void Bag::RotateRight(BagItem* x) {
  BagItem* y = x->left;
  x->left = y->right;
  if (y->right) y->right->parent = x;
  y->parent = x->parent;
  ReplaceChild(x->parent, x, y);
  y->right = x;
  x->parent = y;
}

void Bag::InsertFixup(BagItem* x) {
  while (x != root && IsRed(x->parent)) {
    BagItem* p = x->parent;
    BagItem* g = p->parent;   // exists: a red parent is never the root
    if (p == g->left) {
      BagItem* uncle = g->right;
      if (IsRed(uncle)) {
        p->colour = kBlack;
        uncle->colour = kBlack;
        g->colour = kRed;
        x = g;
      } else {
        if (x == p->right) {
          x = p;
          RotateLeft(x);
          p = x->parent;
        }
        p->colour = kBlack;
        g->colour = kRed;
        RotateRight(g);
      }
    } else {
      BagItem* uncle = g->left;
      if (IsRed(uncle)) {
        p->colour = kBlack;
        uncle->colour = kBlack;
        g->colour = kRed;
        x = g;
      } else {
        if (x == p->left) {
          x = p;
          RotateRight(x);
          p = x->parent;
        }
        p->colour = kBlack;
        g->colour = kRed;
        RotateLeft(g);
      }
    }
  }
  root->colour = kBlack;
}

BagItem* Bag::Insert(BagItem* key) {
  BagItem* parent = nullptr;
  bool toRight = false;
  for (BagItem* node = root; node;) {
    parent = node;
    toRight = key->Compare(node) > 0;   // ties go left: the newest equal key comes first
    node = toRight ? node->right : node->left;
  }
  BagItem* item = TakeSlot(key);
  if (!item) return nullptr;
  item->parent = parent;
  if (!parent) {
    root = first = last = item;
  } else if (toRight) {
    parent->right = item;
    item->prev = parent;
    item->next = parent->next;
    if (parent->next) parent->next->prev = item;
    else last = item;
    parent->next = item;
  } else {
    parent->left = item;
    item->next = parent;
    item->prev = parent->prev;
    if (parent->prev) parent->prev->next = item;
    else first = item;
    parent->prev = item;
  }
  InsertFixup(item);
  return item;
}

BagItem* Bag::FindFirst(BagItem* key) {
  BagItem* found = nullptr;
  for (BagItem* node = root; node;) {
    int c = key->Compare(node);
    if (c > 0) {
      node = node->right;
    } else {
      if (c == 0) found = node;
      node = node->left;
    }
  }
  return found;
}

BagItem* Bag::Find(BagItem* key) { return FindFirst(key); }

BagItem* Bag::SpineFindNotLess(BagItem* key) {
  BagItem* node = root;
  while (node && key->Compare(node) > 0) node = node->right;
  return node;
}

BagItem* Bag::SpineFindNotGreater(BagItem* key) {
  BagItem* node = root;
  while (node && key->Compare(node) < 0) node = node->left;
  return node;
}

BagItem* Bag::TreeNext(BagItem* item) {
  if (item->right) {
    BagItem* n = item->right;
    while (n->left) n = n->left;
    return n;
  }
  BagItem* child = item;
  BagItem* p = item->parent;
  while (p && child == p->right) {
    child = p;
    p = p->parent;
  }
  return p;
}

// Exchanges the tree positions and colours of z and its in-order successor y (the leftmost item
// of z's right subtree), so that z ends with no left child. Nothing moves in memory.
void Bag::SwapWithSuccessor(BagItem* z, BagItem* y) {
  BagItem* zp = z->parent;
  BagItem* zl = z->left;
  BagItem* zr = z->right;
  BagItem* yp = y->parent;
  BagItem* yr = y->right;

  ReplaceChild(zp, z, y);
  y->parent = zp;
  y->left = zl;
  zl->parent = y;
  if (y == zr) {
    y->right = z;
    z->parent = y;
  } else {
    y->right = zr;
    zr->parent = y;
    yp->left = z;
    z->parent = yp;
  }
  z->left = nullptr;
  z->right = yr;
  if (yr) yr->parent = z;
  int16_t c = z->colour;
  z->colour = y->colour;
  y->colour = c;
}

void Bag::RemoveFixup(BagItem* x) {
  while (x != root && IsBlack(x)) {
    BagItem* p = x->parent;
    if (x == p->left) {
      BagItem* w = p->right;
      if (IsRed(w)) {
        w->colour = kBlack;
        p->colour = kRed;
        RotateLeft(p);
        w = p->right;
      }
      if (IsBlack(w->left) && IsBlack(w->right)) {
        w->colour = kRed;
        x = p;
      } else {
        if (IsBlack(w->right)) {
          w->left->colour = kBlack;
          w->colour = kRed;
          RotateRight(w);
          w = p->right;
        }
        w->colour = p->colour;
        p->colour = kBlack;
        w->right->colour = kBlack;
        RotateLeft(p);
        x = root;
      }
    } else {
      BagItem* w = p->left;
      if (IsRed(w)) {
        w->colour = kBlack;
        p->colour = kRed;
        RotateRight(p);
        w = p->left;
      }
      if (IsBlack(w->left) && IsBlack(w->right)) {
        w->colour = kRed;
        x = p;
      } else {
        if (IsBlack(w->left)) {
          w->right->colour = kBlack;
          w->colour = kRed;
          RotateLeft(w);
          w = p->left;
        }
        w->colour = p->colour;
        p->colour = kBlack;
        w->left->colour = kBlack;
        RotateRight(p);
        x = root;
      }
    }
  }
  x->colour = kBlack;
}

bool Bag::RemoveSlot(BagItem* z) {
  if (!z || z->colour == kFree) return false;
  uint32_t b = z->slot >> shift;
  if (b >= blockCount || SlotAddress(b, z->slot & mask) != z) {
    BugPrintf("Bag::RemoveSlot: item %u is not in this bag\n", (unsigned)z->slot);
    return false;
  }

  if (z->left && z->right) {
    BagItem* y = z->right;
    while (y->left) y = y->left;
    SwapWithSuccessor(z, y);
  }
  BagItem* child = z->left ? z->left : z->right;
  BagItem* zp = z->parent;
  bool wasBlack = z->colour == kBlack;
  if (child) {
    child->parent = zp;
    ReplaceChild(zp, z, child);
    if (wasBlack) RemoveFixup(child);
  } else if (!zp) {
    root = nullptr;
  } else if (!wasBlack) {
    ReplaceChild(zp, z, nullptr);
  } else {
    // A black leaf leaves a hole one black short; a stand-in leaf carries it through the fix-up.
    NullBagItem hole;
    hole.colour = kBlack;
    hole.parent = zp;
    ReplaceChild(zp, z, &hole);
    RemoveFixup(&hole);
    if (hole.parent->left == &hole) hole.parent->left = nullptr;
    else hole.parent->right = nullptr;
  }

  if (z->prev) z->prev->next = z->next;
  else first = z->next;
  if (z->next) z->next->prev = z->prev;
  else last = z->prev;

  z->colour = kFree;
  z->prev = z->next = z->parent = z->left = nullptr;
  z->right = freeList;
  if (freeList) freeList->left = z;
  freeList = z;
  count--;
  bool blockEmpty = --blocks[b].live == 0;
  if (blockEmpty) ReleaseTrailingBlocks();
  if (b < blockCount) z->AfterRemoval();
  return true;
}

bool Bag::Remove(BagItem* key) { return RemoveSlot(Find(key)); }

bool Bag::RemoveAt(uint32_t slot) {
  uint32_t b = slot >> shift;
  if (b >= blockCount) return false;
  return RemoveSlot(SlotAddress(b, slot & mask));
}

// ---- slot order ----

BagItem* Bag::ItemAtSlot(uint32_t slot) {
  uint32_t b = slot >> shift;
  if (b >= blockCount) return nullptr;
  BagItem* item = SlotAddress(b, slot & mask);
  return item->colour == kFree ? nullptr : item;
}

BagItem* Bag::FirstSlot() {
  // Colours, not live counts, decide: callers may have filled slots directly.
  for (uint32_t b = 0; b < blockCount; b++) {
    for (uint32_t i = 0; i < blockSize; i++) {
      BagItem* item = SlotAddress(b, i);
      if (item->colour != kFree) return item;
    }
  }
  return nullptr;
}

BagItem* Bag::NextSlot(BagItem* item) {
  uint32_t b = item->slot >> shift;
  uint32_t i = (item->slot & mask) + 1;
  for (; b < blockCount; b++, i = 0) {
    for (; i < blockSize; i++) {
      BagItem* next = SlotAddress(b, i);
      if (next->colour != kFree) return next;
    }
  }
  return nullptr;
}

BagItem* Bag::NextFreeSlot(BagItem* item) {
  uint32_t b = 0, i = 0;
  if (item) {
    b = item->slot >> shift;
    i = (item->slot & mask) + 1;
  }
  for (; b < blockCount; b++, i = 0) {
    for (; i < blockSize; i++) {
      BagItem* slotItem = SlotAddress(b, i);
      if (slotItem->colour == kFree) return slotItem;
    }
  }
  return nullptr;
}

void Bag::RebuildFreeList() {
  freeList = nullptr;
  count = 0;
  BagItem* tail = nullptr;
  for (uint32_t b = 0; b < blockCount; b++) {
    uint32_t live = 0;
    for (uint32_t i = 0; i < blockSize; i++) {
      BagItem* item = SlotAddress(b, i);
      if (item->colour != kFree) {
        live++;
        continue;
      }
      item->left = tail;
      item->right = nullptr;
      if (tail) tail->right = item;
      else freeList = item;
      tail = item;
    }
    blocks[b].live = live;
    count += live;
  }
}

void Bag::Compact() {
  freeList = nullptr;
  uint32_t pb = 0, pi = 0;   // scan position: the next slot that may be free
  for (;;) {
    // A free slot p at or after the scan position.
    BagItem* p = nullptr;
    for (; pb < blockCount; pb++, pi = 0) {
      for (; pi < blockSize; pi++) {
        BagItem* item = SlotAddress(pb, pi);
        if (item->colour == kFree) {
          p = item;
          break;
        }
      }
      if (p) break;
    }
    if (!p) return;

    // The first live item r after p.
    BagItem* r = nullptr;
    uint32_t rb = pb, ri = pi + 1;
    for (; rb < blockCount; rb++, ri = 0) {
      for (; ri < blockSize; ri++) {
        BagItem* item = SlotAddress(rb, ri);
        if (item->colour != kFree) {
          r = item;
          break;
        }
      }
      if (r) break;
    }
    if (!r) {
      // Everything from p on is free: thread it as the whole free list, in ascending order.
      BagItem* tail = nullptr;
      for (uint32_t b = pb, i = pi; b < blockCount; b++, i = 0) {
        for (; i < blockSize; i++) {
          BagItem* item = SlotAddress(b, i);
          item->left = tail;
          item->right = nullptr;
          if (tail) tail->right = item;
          else freeList = item;
          tail = item;
        }
      }
      return;
    }

    if (pi == 0 && rb > pb) {
      // Blocks pb .. rb-1 hold nothing: free them and move the later blocks down.
      for (uint32_t b = pb; b < rb; b++) blocks[b].block->FreeArray();
      uint32_t gone = rb - pb;
      for (uint32_t b = rb; b < blockCount; b++) {
        blocks[b - gone] = blocks[b];
        for (uint32_t i = 0; i < blockSize; i++) SlotAddress(b - gone, i)->slot = ((b - gone) << shift) + i;
      }
      for (uint32_t b = blockCount - gone; b < blockCount; b++) blocks[b].block = nullptr;
      blockCount -= gone;
      // The moved-down block's first slot is the next candidate p.
      pi = 0;
      continue;
    }

    // Move r into p.
    p->Copy(r);
    p->parent = r->parent;
    p->left = r->left;
    p->right = r->right;
    p->next = r->next;
    p->prev = r->prev;
    p->colour = r->colour;
    ReplaceChild(p->parent, r, p);
    if (p->left) p->left->parent = p;
    if (p->right) p->right->parent = p;
    if (p->next) p->next->prev = p;
    else last = p;
    if (p->prev) p->prev->next = p;
    else first = p;
    r->left = r->right = r->parent = r->next = r->prev = nullptr;
    r->colour = kFree;
    blocks[rb].live--;
    blocks[pb].live++;
    pi++;
  }
}

// ---- whole bag ----

void Bag::Clear() {
  for (uint32_t b = 0; b < blockCount; b++)
    if (blocks[b].block) blocks[b].block->FreeArray();
  free(blocks);
  ResetFields();
}

void Bag::CopyFrom(Bag& other) {
  if (&other == this) return;
  Clear();
  for (BagItem* item = other.FirstSlot(); item; item = other.NextSlot(item)) Insert(item);
}

void BagClear(Bag& bag) { bag.Clear(); }
BagItem* BagFirstSlot(Bag& bag) { return bag.FirstSlot(); }
BagItem* BagNextSlot(Bag& bag, BagItem* item) { return bag.NextSlot(item); }
BagItem* BagFirst(Bag& bag) { return bag.First(); }
BagItem* BagNext(Bag& bag, BagItem* item) { return bag.Next(item); }
