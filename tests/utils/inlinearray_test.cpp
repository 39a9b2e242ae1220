/*
 * Exercises a growable array that keeps its first 32 elements inside the object and moves to a
 * heap block that grows in steps of 32. The same container is driven with integers, tagged values,
 * owned strings, draw items and records owning linked lists, because copying, comparing and
 * freeing differ by element type. Failures are observed through a debug sink that lives as long as
 * the test's local variable. The place and draw-item tests write to the global ClientMap and put
 * its defaults back, so that later tests do not inherit their map or icon sizes.
 */
#include "libvorn/utils/inlinearray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/client/clientworld.h"
#include "libvorn/client/drawitem.h"
#include "libvorn/client/parserrecord.h"
#include "libvorn/utils/debugio.h"

namespace {

// Collects the report lines made while it is installed.
struct CaptureIO : DebugIO {
  std::vector<std::string> lines;
  void DebugIO_Event(const char* text) override { lines.push_back(text); }
  // Compares the whole line, newline included, so other reports are not counted. The count covers
  // the sink's whole lifetime, which is why one test expects 1, then 2, then 3.
  int OutOfMemory() const {
    int n = 0;
    for (const auto& l : lines) n += l == "BUG: Out of memory!\n";
    return n;
  }
};

// Runs for both the narrow and the wide array. The pushed values stop at 65, so they fit the
// smallest element type, uint8_t, and can be compared unchanged.
template <class A>
void ExpectGrowthSteps() {
  A a;
  EXPECT_TRUE(a.IsInline());
  EXPECT_EQ(32u, a.capacity);
  // Indexing yields a reference, so the reference is stripped to get the element type for the
  // cast.
  for (unsigned i = 0; i < 32; i++) a.Push((typename std::remove_reference_t<decltype(a[0])>)(i + 1));
  EXPECT_TRUE(a.IsInline());
  // The 33rd element is the first that does not fit inside the object. The values are read back
  // afterwards to show that the move to the heap carried them over.
  a.Push(33);
  EXPECT_FALSE(a.IsInline());
  EXPECT_EQ(64u, a.capacity);
  ASSERT_EQ(33u, a.size);
  for (unsigned i = 0; i < 33; i++) EXPECT_EQ(i + 1, (unsigned)a[i]);
  // Brings the size to 65, one more than the 64 slots held, which forces the next step: 64 + 32 =
  // 96.
  for (unsigned i = 33; i < 65; i++) a.Push((typename std::remove_reference_t<decltype(a[0])>)(i + 1));
  EXPECT_EQ(96u, a.capacity);
  a.Release();   // frees the heap block (the sanitizer build catches a leak or a double free)
  EXPECT_TRUE(a.IsInline());
  EXPECT_EQ(0u, a.size);
}

TEST(InlineArray, GrowsByStepsOf32AndReleases) {
  ExpectGrowthSteps<InlineArray<uint8_t>>();
  ExpectGrowthSteps<InlineArray<uint16_t>>();
  ExpectGrowthSteps<InlineArray<uint32_t>>();
  ExpectGrowthSteps<WideInlineArray<int32_t>>();
}

// The capacity becomes the request rounded up to a multiple of 32, so 100 gives 128 and 33 gives
// 64. It changes only when the request exceeds what is there: after 40 pushes the array has 64
// slots, so reserving 64 does nothing and 65 gives 96.
TEST(InlineArray, ReserveRoundsUpToSteps) {
  struct Case { unsigned pushed, reserve, capacity; bool inlineAfter; };
  const Case cases[] = {
      {0, 100, 128, false}, {0, 32, 32, true}, {0, 0, 32, true}, {0, 33, 64, false},
      {40, 65, 96, false},  {40, 64, 64, false}, {5, 33, 64, false},
  };
  for (const Case& c : cases) {
    InlineArray<uint32_t> a;
    for (unsigned i = 0; i < c.pushed; i++) a.Push(i * 3);
    EXPECT_TRUE(a.Reserve(c.reserve));
    EXPECT_EQ(c.capacity, a.capacity) << c.pushed << "/" << c.reserve;
    EXPECT_EQ(c.inlineAfter, a.IsInline()) << c.pushed << "/" << c.reserve;
    ASSERT_EQ(c.pushed, a.size);
    for (unsigned i = 0; i < c.pushed; i++) ASSERT_EQ(i * 3, a[i]);
  }
}

// 65504 is 2047 * 32, the last multiple of 32 below 65536. A request for 65505 would round up to
// 65536, which 16 bits would store as 0. A failed growth drops the elements and leaves null data
// with size and capacity 0, so a caller must not expect its old contents afterwards.
TEST(InlineArray, SixteenBitLimitFailsCleanlyInsteadOfWrapping) {
  CaptureIO io;
  InlineArray<uint8_t> a;
  for (unsigned i = 0; i < 10; i++) a.Push((uint8_t)i);
  EXPECT_FALSE(a.Reserve(65505));
  EXPECT_EQ(1, io.OutOfMemory());
  EXPECT_EQ(nullptr, a.data);
  EXPECT_EQ(0u, a.size);
  EXPECT_EQ(0u, a.capacity);
  a.Push(7);   // starts again from empty
  ASSERT_EQ(1u, a.size);
  EXPECT_EQ(7, a[0]);
  EXPECT_EQ(32u, a.capacity);

  // Filling to the largest count the 16-bit capacity expresses works; one more fails, never wraps.
  ASSERT_TRUE(a.Reserve(InlineArray<uint8_t>::kMaxCapacity));
  EXPECT_EQ(65504u, a.capacity);
  while (a.size < 65504) a.Push((uint8_t)a.size);
  EXPECT_EQ(1, io.OutOfMemory());
  a.Push(1);
  EXPECT_EQ(2, io.OutOfMemory());
  EXPECT_EQ(0u, a.size);
  EXPECT_EQ(0u, a.capacity);

  // The failure also applies to appending: 1 + 65504 elements are one too many, nothing is
  // appended, and the element b already held is lost as well.
  InlineArray<uint8_t> b, big;
  big.Reserve(65504);
  while (big.size < 65504) big.Push(1);
  b.Push(1);
  EXPECT_EQ(0u, b.AppendAll(big)) << "65505 elements do not fit";
  EXPECT_EQ(0u, b.size);
  EXPECT_EQ(3, io.OutOfMemory());

  // The wide array goes past the 16-bit limit: 70000 rounds up to 2188 * 32 = 70016.
  WideInlineArray<uint8_t> wide;
  EXPECT_TRUE(wide.Reserve(70000));
  EXPECT_EQ(70016u, wide.capacity);
}

TEST(InlineArray, RemoveAtAppendAllAssignEqualsAddToAll) {
  InlineArray<uint16_t> a, b;
  for (uint16_t v : {1, 2, 3, 4}) a.Push(v);
  // Later elements close the gap, so the second index refers to the shortened array: {1, 2, 3, 4}
  // becomes {1, 3, 4}, then {1, 3}.
  a.RemoveAt(1);
  a.RemoveAt(2);
  ASSERT_EQ(2u, a.size);
  EXPECT_EQ(1, a[0]);
  EXPECT_EQ(3, a[1]);
  {
    CaptureIO io;
    a.RemoveAt(2);   // beyond the size: reported, nothing moves
    EXPECT_EQ(1u, io.lines.size());
    EXPECT_EQ(2u, a.size);
  }
  for (int i = 0; i < 40; i++) b.Push((uint16_t)(100 + i));
  // The result is the number of elements appended, not the new size: 40 here, while the size
  // becomes 2 + 40 = 42.
  EXPECT_EQ(40u, a.AppendAll(b));
  ASSERT_EQ(42u, a.size);
  EXPECT_EQ(139, a[41]);
  // Doubling 42 elements to 84 outgrows the 64 slots, so the storage moves while it is also the
  // source. Reading the source through a pointer taken before the growth would break this.
  EXPECT_EQ(42u, a.AppendAll(a));   // appending an array to itself doubles it
  ASSERT_EQ(84u, a.size);
  EXPECT_EQ(1, a[42]);
  EXPECT_EQ(139, a[83]);

  b.Assign(a);
  EXPECT_TRUE(b.Equals(a));
  b[83] = 0;
  EXPECT_FALSE(b.Equals(a));
  // Assigning an array to itself must not empty or free it before the copy.
  b.Assign(b);
  EXPECT_EQ(84u, b.size);
  InlineArray<uint16_t> empty1, empty2;
  EXPECT_TRUE(empty1.Equals(empty2));
  a.Assign(empty1);
  EXPECT_EQ(0u, a.size);

  InlineArray<uint8_t> bytes;
  for (uint8_t v : {255, 0, 7}) bytes.Push(v);
  // The addition wraps at the element's width: 255 + 1 is 0 in 8 bits, and 0xFFFF + 2 is 1 in 16
  // bits.
  bytes.AddToAll(1);
  EXPECT_EQ(0, bytes[0]);
  EXPECT_EQ(1, bytes[1]);
  EXPECT_EQ(8, bytes[2]);
  InlineArray<uint16_t> ids;
  ids.Push(0xFFFF);
  ids.AddToAll(2);
  EXPECT_EQ(1, ids[0]);
}

// Looks at raw bytes up to the capacity, not the size, so padding inside the values counts too.
// Needs from to be no larger than the capacity, since the unsigned difference would wrap.
bool AllZeroFrom(const InlineArray<ClientValue>& a, unsigned from) {
  const uint8_t* p = (const uint8_t*)(a.data + from);
  for (size_t i = 0; i < (a.capacity - from) * sizeof(ClientValue); i++)
    if (p[i]) return false;
  return true;
}

// Equality is decided on bytes, so stray padding would make equal values differ. After 40 pushes
// the 24 slots from 40 to 63 must still be zero, in the grown array and in its copy.
TEST(InlineArray, ValueStorageZeroFilledAndComparedByBytes) {
  InlineArray<ClientValue> a, b;
  EXPECT_TRUE(AllZeroFrom(a, 0));
  for (uint32_t i = 0; i < 40; i++) {
    ClientValue* v = a.Push((uint8_t)(1 + i % 3), 1000 + i);
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(1000 + i, v->datum);
  }
  EXPECT_EQ(64u, a.capacity);
  EXPECT_TRUE(AllZeroFrom(a, 40)) << "elements above the size are zero after growth";
  b.Assign(a);
  EXPECT_EQ(64u, b.capacity);
  EXPECT_TRUE(b.Equals(a));
  EXPECT_TRUE(AllZeroFrom(b, 40));
  b[5].datum++;
  EXPECT_FALSE(b.Equals(a));
  a.Clear();
  EXPECT_TRUE(a.IsInline());
  EXPECT_EQ(0u, a.size);
}

std::vector<uint32_t> Data(const InlineArray<ClientValue>& a) {
  std::vector<uint32_t> out;
  for (unsigned i = 0; i < a.size; i++) out.push_back(a[i].datum);
  return out;
}

// InsertAt takes type, datum and index. An index equal to the size is an ordinary append, while a
// larger one, such as 7 with two elements, also appends but adds one report line.
TEST(InlineArray, ValueInsertAt) {
  struct Case { unsigned index; std::vector<uint32_t> want; };
  const Case cases[] = {{0, {9, 1, 2}}, {1, {1, 9, 2}}, {2, {1, 2, 9}}, {7, {1, 2, 9}}};
  for (const Case& c : cases) {
    CaptureIO io;
    InlineArray<ClientValue> a;
    a.Push(1, 1);
    a.Push(1, 2);
    ClientValue* v = a.InsertAt(2, 9, c.index);
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(9u, v->datum);
    EXPECT_EQ(2, v->type);
    EXPECT_EQ(c.want, Data(a)) << c.index;
    EXPECT_EQ(c.index > 2 ? 1u : 0u, io.lines.size());
  }
  // Insertion that makes the array leave the inline area.
  InlineArray<ClientValue> a;
  // Fills all 32 inline slots, so inserting at the front has to grow and shift at once; the old
  // last value, 31, ends up in slot 32.
  for (uint32_t i = 0; i < 32; i++) a.Push(1, i);
  a.InsertAt(1, 99, 0);
  EXPECT_EQ(33u, a.size);
  EXPECT_EQ(99u, a[0].datum);
  EXPECT_EQ(31u, a[32].datum);
}

// Fixes a 10 by 10 map with level 2 as the current level, from which positions without a level of
// their own are turned into cell indexes.
class ClientPlaceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ClientMap.mapWidth = 10;
    ClientMap.mapHeight = 10;
    ClientMap.level = 2;
  }
  void TearDown() override { ClientMapInfoDefaults(&ClientMap, true); }
};

// The shift binds tighter than the or, so x fills the low 16 bits and y the high ones: Pos(3, 4)
// is 3 + 4 * 65536 = 262147.
constexpr uint32_t Pos(uint32_t x, uint32_t y) { return x | y << 16; }

// Type 3 holds a packed position and type 15 a cell index. The x = 13, y = 3 case matters because
// the bare formula gives 13 + 10 * (3 + 20) = 243, the index of (3, 4), so x has to be checked
// against the width.
TEST_F(ClientPlaceTest, SamePlace) {
  struct Case { uint8_t ta; uint32_t da; uint8_t tb; uint32_t db; bool want; };
  const Case cases[] = {
      {1, 5, 1, 5, true},                  // equal
      {1, 5, 2, 5, false},                 // same data, other type
      {3, Pos(3, 4), 15, 243, true},       // (3, 4, level 2) = 3 + 10 * (4 + 10 * 2)
      {15, 243, 3, Pos(3, 4), true},       // either order
      {3, Pos(3, 4), 15, 143, false},      // same x, y on another level
      {3, Pos(4, 3), 15, 243, false},
      {3, Pos(13, 3), 15, 243, false},     // x beyond the width does not wrap into the next row
      {15, 243, 15, 243, true},
      {15, 243, 2, Pos(3, 4), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, ClientRefsSamePlace(c.ta, c.da, c.tb, c.db)) << (int)c.ta << ":" << c.da << " " << (int)c.tb << ":" << c.db;
  // Without a map width a position no longer matches an index, but two identical references still
  // match.
  ClientMap.mapWidth = 0;
  EXPECT_FALSE(ClientRefsSamePlace(3, Pos(3, 4), 15, 243));
  EXPECT_TRUE(ClientRefsSamePlace(3, Pos(3, 4), 3, Pos(3, 4)));
}

TEST_F(ClientPlaceTest, RemoveEquivalentTakesEveryNameOfThePlaceAndKeepsOrder) {
  InlineArray<ClientValue> a;
  a.Push(15, 243);           // the turf as a cell index
  a.Push(1, 7);              // a mob
  a.Push(3, Pos(3, 4));      // the same turf by position
  a.Push(15, 143);           // the cell below it
  a.Push(2, 243);            // an obj whose id happens to match
  a.Push(15, 243);
  // Removes the first, third and last entries. The obj with datum 243 stays because its type
  // differs.
  a.RemoveEquivalent(3, Pos(3, 4));
  ASSERT_EQ(3u, a.size);
  EXPECT_EQ((std::vector<uint32_t>{7, 143, 243}), Data(a));
  EXPECT_EQ(2, a[2].type);
}

// Strings are matched by content but stored as the pointers given. RemoveString frees the first
// match, whereas Clear frees none, so the test keeps y and x2 to free them itself.
TEST(InlineArray, CStrings) {
  InlineArray<char*> a;
  char* x1 = StrDup("x");
  char* y = StrDup("y");
  char* x2 = StrDup("x");
  a.Push(x1);
  a.Push(y);
  a.Push(x2);
  EXPECT_TRUE(a.Contains("y"));
  EXPECT_FALSE(a.Contains("z"));
  EXPECT_FALSE(a.Contains(nullptr));
  EXPECT_TRUE(a.RemoveString("x"));   // frees x1 only
  ASSERT_EQ(2u, a.size);
  EXPECT_EQ(y, a[0]);
  EXPECT_EQ(x2, a[1]);
  EXPECT_FALSE(a.RemoveString("z"));
  a.Clear();                          // leaves the strings to their owner
  EXPECT_EQ(0u, a.size);
  free(y);
  free(x2);

  const char* texts[40];
  std::vector<std::string> storage;
  // All strings are stored before any c_str() is taken, because a growing vector may move short
  // strings and leave earlier pointers dangling.
  for (int i = 0; i < 40; i++) storage.push_back("t" + std::to_string(i));
  for (int i = 0; i < 40; i++) texts[i] = storage[i].c_str();
  a.AssignCopies(texts, 40);
  ASSERT_EQ(40u, a.size);
  EXPECT_NE(texts[39], a[39]);
  EXPECT_STREQ("t39", a[39]);
  a.AssignCopies(texts, 2);           // frees the previous copies
  ASSERT_EQ(2u, a.size);
  EXPECT_TRUE(a.IsInline());
  EXPECT_STREQ("t1", a[1]);
  // Clear would leave the two copies allocated, so FreeAll is the call that ends their life.
  a.FreeAll();
  EXPECT_EQ(0u, a.size);
}

// The icon width and height are set to different values so that swapped defaults would show; Reset
// copies them into every inline slot. The slots are read through inlineArea because the size is
// still 0.
TEST(InlineArray, DrawItems) {
  ClientMap.iconWidth = 48;
  ClientMap.iconHeight = 24;
  WideInlineArray<DrawItem> a;
  a.Reset();
  for (unsigned i = 0; i < 32; i++) {
    const DrawItem& d = a.inlineArea[i];
    EXPECT_EQ(0xFFFF, d.imageId);
    EXPECT_EQ(0xFFFFu, d.value.datum);
    EXPECT_EQ(48, d.width);
    EXPECT_EQ(24, d.height);
    EXPECT_EQ(0, d.pixelX + d.pixelY + d.pixelZ + d.boundX + d.boundY + d.depthGroup + d.flags + d.value.type);
    EXPECT_EQ(0.0f, d.layer);
  }
  EXPECT_EQ(0u, a.size);
  EXPECT_TRUE(a.IsInline());

  // Pairs carry their first value in the low half: (x, y), (z, bound x), (bound y, width), (height, group).
  a.Push(77, 3.5f, 5u | 0xFFFEu << 16, 2u, 0u | 48u << 16, 24u | 9u << 16, 0x04, 1, 1234);
  ASSERT_EQ(1u, a.size);
  // Valid as a view of the first item only until the pushes below take the array past 32 items and
  // onto the heap.
  const DrawItem& d = a[0];
  EXPECT_EQ(77, d.imageId);
  EXPECT_EQ(3.5f, d.layer);
  EXPECT_EQ(5, d.pixelX);
  // The high half 0xFFFE is read as a signed 16-bit number, giving -2.
  EXPECT_EQ(-2, d.pixelY);
  EXPECT_EQ(2, d.pixelZ);
  EXPECT_EQ(0, d.boundX);
  EXPECT_EQ(0, d.boundY);
  EXPECT_EQ(48, d.width);
  EXPECT_EQ(24, d.height);
  EXPECT_EQ(9, d.depthGroup);
  EXPECT_EQ(4, d.flags);
  EXPECT_EQ(1, d.value.type);
  EXPECT_EQ(1234, d.value.datum);

  for (int i = 0; i < 40; i++) a.Push(i, (float)i, 0, 0, 0, 0, 0, 2, i);
  WideInlineArray<DrawItem> b;
  b.Assign(a);
  EXPECT_TRUE(b.Equals(a)) << "items built by Push compare equal byte for byte";
  b.RemoveAt(0);
  EXPECT_EQ(40u, b.size);
  EXPECT_EQ(0, b[0].imageId);
  EXPECT_FALSE(b.Equals(a));
  a.Release();
  a.Reset();
  EXPECT_EQ(0u, a.size);
  ClientMapInfoDefaults(&ClientMap, true);
}

// Builds the list in the given order by keeping a pointer to the link to fill next; no refs give
// null. Once hung on a record, the nodes belong to the array, which frees them.
ArgNode* MakeArgs(std::initializer_list<uint32_t> refs) {
  ArgNode* head = nullptr;
  ArgNode** tail = &head;
  for (uint32_t r : refs) {
    *tail = new ArgNode{0, 1, r, 0.0f, nullptr, 0, nullptr};
    tail = &(*tail)->next;
  }
  return head;
}

// Follows the links and ignores argCount, so the list and its stored count are checked
// independently.
std::vector<uint32_t> Refs(const CommandCandidate& c) {
  std::vector<uint32_t> out;
  for (ArgNode* n = c.args; n; n = n->next) out.push_back(n->refData);
  return out;
}

TEST(InlineArray, ParserRecordsOwnTheirNodeLists) {
  InlineArray<CommandCandidate> a;
  CommandCandidate* c = a.PushDefault();
  ASSERT_EQ(1u, a.size);
  EXPECT_EQ(0xFFFFu, c->command.datum);
  EXPECT_EQ(0, c->source.type);
  EXPECT_EQ(0xFFFFu, c->source.datum);
  EXPECT_EQ(nullptr, c->failWord);
  EXPECT_EQ(0u, c->state & 0xFFF);
  EXPECT_EQ(nullptr, c->args);
  EXPECT_EQ(0, c->argCount);
  // The first record is filled in before the loop, because growing past 32 records moves them and
  // leaves c pointing at the old place.
  c->command.type = 4;
  c->args = MakeArgs({1, 2, 3});
  c->argCount = 3;
  c->state = 0x100 | 2;
  for (int i = 0; i < 40; i++) {
    CommandCandidate* more = a.PushDefault();
    more->command.type = 5;
    more->args = MakeArgs({(uint32_t)i});
    more->argCount = 1;
  }

  InlineArray<CommandCandidate> b;
  b.Assign(a);
  ASSERT_EQ(41u, b.size);
  EXPECT_EQ(4, b[0].command.type);
  EXPECT_EQ(0x102u, b[0].state);
  EXPECT_EQ(3, b[0].argCount);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), Refs(b[0]));
  EXPECT_NE(a[0].args, b[0].args) << "nodes are copied, not shared";
  EXPECT_EQ((std::vector<uint32_t>{39}), Refs(b[40]));

  // The destination's list is freed before the source is copied, so the next step, with source and
  // destination the same, works only if that case is recognised.
  a.AssignElement(b[40], a[0]);   // frees a[0]'s three nodes first
  EXPECT_EQ((std::vector<uint32_t>{39}), Refs(a[0]));
  EXPECT_NE(b[40].args, a[0].args);
  EXPECT_EQ(1, a[0].argCount);
  a.AssignElement(a[0], a[0]);
  EXPECT_EQ((std::vector<uint32_t>{39}), Refs(a[0]));

  b.Assign(b);
  EXPECT_EQ(41u, b.size);
  a.Clear();   // frees every node (the sanitizer build reports any leak)
  b.Clear();
  EXPECT_EQ(0u, a.size);
  EXPECT_TRUE(a.IsInline());
}

// Each record gets two nodes and nothing calls Clear. The copy must own separate nodes, or the two
// destructors would free the same ones.
TEST(InlineArray, ParserRecordsFreeTheirNodeListsWithTheArray) {
  // Inline and on the heap: the destructor frees every list (the sanitizer build reports a leak).
  for (int n : {1, 40}) {
    InlineArray<CommandCandidate> a;
    for (int i = 0; i < n; i++) {
      CommandCandidate* c = a.PushDefault();
      c->args = MakeArgs({(uint32_t)i, 7});
      c->argCount = 2;
    }
    InlineArray<CommandCandidate> copy;
    copy.Assign(a);
    EXPECT_EQ((uint32_t)n, copy.size);
  }
}

TEST(InlineArray, ParserRecordScratchWhenFull) {
  CaptureIO io;
  InlineArray<CommandCandidate> a;
  while (a.size < InlineArray<CommandCandidate>::kMaxCapacity) a.PushDefault();
  EXPECT_EQ(0, io.OutOfMemory());
  a[0].args = MakeArgs({5});   // freed with the elements when the growth fails
  a[0].argCount = 1;
  // With no room left, the caller still gets a writable record, so it needs no null check, but
  // that record is not part of the array. The next call starts from an empty array and returns a
  // real slot.
  CommandCandidate* scratch = a.PushDefault();
  EXPECT_EQ(1, io.OutOfMemory());
  EXPECT_EQ(0u, a.size) << "the array is left empty";
  ASSERT_NE(nullptr, scratch);
  scratch->args = MakeArgs({6});   // lands harmlessly; dropped at the next hand-out
  EXPECT_EQ(0xFFFFu, scratch->source.datum);
  CommandCandidate* again = a.PushDefault();
  EXPECT_EQ(1u, a.size);
  EXPECT_NE(scratch, again);
  a.Clear();
}

}  // namespace
