// The library's ordered container: a red-black tree over pooled items, with the items also linked
// in key order and a free-slot list so that every item has a stable 32-bit slot index. Nearly every
// keyed table of the system (resource caches, heap blocks, configuration, appearances, ...) is a Bag.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

// One slot of a Bag. Item classes derive from BagItemT<T> (below), which supplies the block
// allocation; they write Compare, Copy and, when their payload owns resources, AfterRemoval.
// A key item for lookups and insertions is an ordinary object of the item class, usually on the
// caller's stack; it is never linked into a bag.
class BagItem {
public:
  BagItem() = default;
  // Copying an item copies its payload only; the header of the new object is that of a free slot,
  // so a copy never carries tree or list links that belong to the original.
  BagItem(const BagItem&) {}
  BagItem& operator=(const BagItem&) { return *this; }
  virtual ~BagItem() {}

  // Negative when this orders before other, 0 when equal, positive after.
  virtual int Compare(BagItem* other) = 0;
  // Copies the key and payload of other into this slot item.
  virtual void Copy(BagItem* other) = 0;
  // A block of n default-constructed items of the concrete class (count recorded by new[]), or
  // none when memory is short.
  virtual BagItem* AllocateArray(unsigned long n) = 0;
  // Called on a block's first item: the address of item i of that block.
  virtual BagItem* IndexArray(unsigned long i) = 0;
  // Called on a block's first item: destroys the items last to first and frees the block.
  virtual void FreeArray() = 0;
  // Called on an item after it left the bag; classes whose payload owns resources release them.
  virtual void AfterRemoval() {}

  bool IsFree() const { return colour == -1; }

  // In a free slot, left and right are the previous and next slot of the free list.
  BagItem* left = nullptr;
  BagItem* right = nullptr;
  BagItem* parent = nullptr;
  BagItem* next = nullptr;   // key order
  BagItem* prev = nullptr;
  uint32_t slot = 0;         // (block index << shift) + index within the block
  int16_t colour = -1;       // 0 red, 1 black, -1 free slot
};

// The block allocation every item class needs, written once. T must be default-constructible.
// Base is BagItem or an item base that adds operations of its own.
template <class T, class Base = BagItem>
class BagItemT : public Base {
  static_assert(std::is_base_of_v<BagItem, Base>);

public:
  BagItem* AllocateArray(unsigned long n) override { return new (std::nothrow) T[n]; }
  BagItem* IndexArray(unsigned long i) override { return static_cast<T*>(this) + i; }
  void FreeArray() override { delete[] static_cast<T*>(this); }
  // The concrete item behind a BagItem pointer of this class.
  static T* Of(BagItem* item) { return static_cast<T*>(item); }
};

// An item whose operations do nothing; the removal stands one in for a missing leaf.
class NullBagItem : public BagItem {
public:
  int Compare(BagItem*) override { return 0; }
  void Copy(BagItem*) override {}
  BagItem* AllocateArray(unsigned long) override { return nullptr; }
  BagItem* IndexArray(unsigned long) override { return nullptr; }
  void FreeArray() override {}
};

struct BagBlock {
  BagItem* block;   // the block's first item
  uint32_t live;    // how many of its slots hold items
};

class Bag {
public:
  Bag();
  ~Bag();   // FreeArray on every block (item destructors run, AfterRemoval does not)
  Bag(const Bag&) = delete;
  Bag& operator=(const Bag&) = delete;

  // Only before the first block exists and with expected > 0: the block size becomes the largest
  // power of two not above expected. False (and nothing changes) otherwise.
  bool SetBlockSize(unsigned expected);

  // Copies the key item into a free slot and links it in; among equal keys the newest comes
  // first. Returns the bag's item, or none when no slot could be had (the bag is unchanged).
  BagItem* Insert(BagItem* key);
  // The first item in key order that compares equal to the key, or none.
  BagItem* Find(BagItem* key);
  BagItem* FindFirst(BagItem* key);
  // Quick searches down one spine of the tree; they need not give the least/greatest such item.
  BagItem* SpineFindNotLess(BagItem* key);
  BagItem* SpineFindNotGreater(BagItem* key);

  // Removals run the item's AfterRemoval (or its destructor when its block is released at once).
  bool Remove(BagItem* key);        // the item Find would return; false when there is none
  bool RemoveAt(uint32_t slot);     // false for a free slot or an index beyond the blocks
  bool RemoveSlot(BagItem* item);   // false for none, a free slot or an item of another bag

  BagItem* First() { return first; }
  BagItem* Next(BagItem* item) { return item->next; }
  BagItem* Last() { return last; }
  // Key order computed from the tree links alone.
  BagItem* TreeNext(BagItem* item);

  // Live items in slot order.
  BagItem* FirstSlot();
  BagItem* NextSlot(BagItem* item);
  // The first free slot after the given one (from slot 0 for none), or none.
  BagItem* NextFreeSlot(BagItem* item);
  // The live item at a slot index, or none for a free slot or an index beyond the blocks.
  BagItem* ItemAtSlot(uint32_t slot);

  // Packs the live items into the lowest slots, keeping their slot order and the key order.
  // Pointers to moved items become invalid; moved-from slots get no AfterRemoval.
  void Compact();
  // Rebuilds the free list (ascending slot order) and the live counts from the items' colours,
  // for callers that filled slots directly.
  void RebuildFreeList();

  // Frees every block and the table; back to the constructed state, block size 256.
  void Clear();
  // Nothing when other is this bag; otherwise Clear, then Insert of every live item of other in
  // other's slot order, each serving as its own key.
  void CopyFrom(Bag& other);

  BagItem* root;
  BagItem* first;
  BagItem* last;
  BagItem* freeList;
  uint32_t count;        // live items
  uint32_t blockCount;
  BagBlock* blocks;      // malloc'ed, grown by 16 entries
  uint32_t blockSize;    // a power of two
  uint32_t shift;        // log2(blockSize)
  uint32_t mask;         // blockSize - 1

private:
  BagItem* TakeSlot(BagItem* key);
  bool AddBlock(BagItem* key);
  void ReleaseTrailingBlocks();
  void RotateLeft(BagItem* x);
  void RotateRight(BagItem* x);
  void ReplaceChild(BagItem* parent, BagItem* from, BagItem* to);
  void InsertFixup(BagItem* x);
  void RemoveFixup(BagItem* x);
  void SwapWithSuccessor(BagItem* z, BagItem* y);
  BagItem* SlotAddress(uint32_t block, uint32_t index) { return blocks[block].block->IndexArray(index); }
  void ResetFields();
};

// Out-of-line forms for callers that hold a bag untyped.
void BagClear(Bag& bag);
BagItem* BagFirstSlot(Bag& bag);
BagItem* BagNextSlot(Bag& bag, BagItem* item);
BagItem* BagFirst(Bag& bag);
BagItem* BagNext(Bag& bag, BagItem* item);
