// The compiled tables: interning answers held ids, appends where the rules say so, bad ids
// answer none, and ClearWorldTables (and a new builder) start again from empty tables.
#include "libvorn/builder/ctables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/predef.h"
#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/testlib/test_builder.h"
#include "tests/testlib/testlib.h"

using vorntest::WrittenBytes;

namespace {

// Puts values, procs, types, texts, id lists and map populations into the compiler's tables, then
// checks the ids that come back and the bytes the table writers put out. The tables are global, so
// the fixture clears them around each test and the expected ids count from 0; they depend on the
// order of the calls. Some tests clear the tables midway to restart the numbering. U16 and U32
// build the expected bytes, and WrittenBytes captures what a writer sends to a file, so a section
// can be compared byte for byte or read back.
class CompiledTablesTest : public ::testing::Test {
protected:
  void SetUp() override { ClearWorldTables(); }
  void TearDown() override { ClearWorldTables(); }
};

Value Num(float f) { return MakeFloatValue(f); }

// Low byte first. The string is built from a list of chars, so zero bytes stay in it: 26 gives 1A
// 00.
std::string U16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
// The low half comes first: 0x40000000 gives 00 00 00 40.
std::string U32(uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }

// Passes true for copy, so the request only lends its text; literals and local buffers can be
// given. Each call adds a reference to the text.
uint16_t Text(const char* text) {
  StringRecord request;
  InitStringRecord(&request);
  request.text = const_cast<char*>(text);
  return InternCompiledString(&request, true);
}

// The other fields keep their initial values, so two records made with the same path and layer are
// equal, and a change of layer is enough to make a different type.
ObjectTypeRecord ObjType(uint16_t path, float layer) {
  ObjectTypeRecord r;
  InitObjectTypeRecord(&r);
  r.path = path;
  r.layer = layer;
  return r;
}

TEST_F(CompiledTablesTest, VarValuesInternUnlessUnique) {
  // The arguments are type, data, name, unique, flag and descriptor. The getters further down bear
  // this out: entry 1 is named 44, and entry 3, made with the fifth argument true, is the one that
  // carries the flag.
  uint16_t a = InternVarValue(kValNumber, 7, 43, false, false, nullptr);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(InternVarValue(kValNumber, 7, 43, false, false, nullptr), a);
  // Name, data, flag and uniqueness each make a new entry; a unique one is never answered.
  EXPECT_EQ(InternVarValue(kValNumber, 7, 44, false, false, nullptr), 1);
  EXPECT_EQ(InternVarValue(kValNumber, 8, 43, false, false, nullptr), 2);
  EXPECT_EQ(InternVarValue(kValNumber, 7, 43, false, true, nullptr), 3);
  EXPECT_EQ(InternVarValue(kValNumber, 7, 43, true, false, nullptr), 4);
  EXPECT_EQ(InternVarValue(kValNumber, 7, 43, true, false, nullptr), 5);
  // AddVarValue appends although entry 0 is equal; the intern after it still answers 0.
  EXPECT_EQ(AddVarValue(kValNumber, 7, 43, false, false, nullptr), 6);
  EXPECT_EQ(InternVarValue(kValNumber, 7, 43, false, false, nullptr), a);
  EXPECT_EQ(VarValueCount(), 7u);

  EXPECT_EQ(VarValueName(1), 44);
  EXPECT_EQ(VarValueFlag(3), kVarValueFlag);
  EXPECT_EQ(VarValueFlag(4), 0);
  EXPECT_TRUE(ValuesEqual(VarValueValue(2), Value{kValNumber, {0, 0, 0}, 8}));
  // Ids 0 to 6 are in use, so 7 is the first one past the end. Ids without an entry give no name,
  // a null value and no flag.
  EXPECT_EQ(VarValueName(7), kNoTableId);
  EXPECT_TRUE(IsNullValue(VarValueValue(0xFFFF)));
  EXPECT_EQ(VarValueFlag(100), 0);
  EXPECT_EQ(VarValueDescriptor(0), nullptr);
}

// Equal entries added on purpose (AddVarValue appends) are never answered: an intern answers the
// lowest equal entry, whatever was added since, and entries that differ only in their
// descriptor stay apart.
TEST_F(CompiledTablesTest, VarValuesAnswerTheLowestEqualEntry) {
  Value one = Num(1);
  Value nothing = kNullValue;
  // The fields are input type, flags, low and high end of the range, values and their count. The
  // entries below share type, data, name and flag, so the descriptor alone tells them apart.
  VarDescriptor listOne{3, 1, 0, 0, &one, 1};
  VarDescriptor listNull{3, 1, 0, 0, &nothing, 1};  // null counts as 0, not as 1
  VarDescriptor range{3, 2, 1, 9, nullptr, 0};
  EXPECT_EQ(AddVarValue(kValNumber, 5, 50, false, false, &listOne), 0);
  EXPECT_EQ(AddVarValue(kValNumber, 5, 50, false, false, &listOne), 1);
  EXPECT_EQ(AddVarValue(kValNumber, 5, 50, false, false, &range), 2);
  EXPECT_EQ(AddVarValue(kValNumber, 5, 50, false, false, &listNull), 3);
  EXPECT_EQ(InternVarValue(kValNumber, 5, 50, false, false, &listOne), 0);
  EXPECT_EQ(InternVarValue(kValNumber, 5, 50, false, false, &range), 2);
  EXPECT_EQ(InternVarValue(kValNumber, 5, 50, false, false, &listNull), 3);
  // A missing descriptor is a form of its own and equals none of the four entries before it.
  EXPECT_EQ(InternVarValue(kValNumber, 5, 50, false, false, nullptr), 4);
  EXPECT_EQ(AddVarValue(kValNumber, 5, 50, false, false, nullptr), 5);
  EXPECT_EQ(InternVarValue(kValNumber, 5, 50, false, false, nullptr), 4);
  // Many more entries around them move nothing.
  for (uint32_t i = 0; i < 3000; i++) {
    // Six entries exist before the loop and each round adds two, this one and the copy below it.
    // Number i therefore gets id 6 + 2 * i: 6 for 0, 8 for 1, 6004 for 2999.
    EXPECT_EQ(InternVarValue(kValNumber, i, 51, false, false, nullptr), 6 + 2 * i);
    AddVarValue(kValNumber, 5, 50, false, false, &listOne);
  }
  // By now 3002 entries equal this one, and the answer is still the first of them.
  EXPECT_EQ(InternVarValue(kValNumber, 5, 50, false, false, &listOne), 0);
  EXPECT_EQ(InternVarValue(kValNumber, 5, 50, false, false, nullptr), 4);
  EXPECT_EQ(InternVarValue(kValNumber, 2999, 51, false, false, nullptr), 6 + 2 * 2999);
  EXPECT_EQ(VarValueDescriptor(2)->rangeHigh, 9);
}

TEST_F(CompiledTablesTest, DescriptorsCompareWithNullAsZero) {
  Value withNull[] = {Num(1), kNullValue};
  Value withZero[] = {Num(1), Num(0)};
  VarDescriptor d1{12, 0x1, 0, 5, withNull, 2};
  VarDescriptor d2{12, 0x1 | 0x8, 0, 5, withZero, 2};  // bit 8 takes no part
  VarDescriptor d3{12, 0x1 | 0x4, 0, 5, withZero, 2};  // bit 4 does
  VarDescriptor d4{12, 0x1, 0, 6, withZero, 2};
  // d2 differs from d1 by a zero in place of null and by bit 8, and gets the same id. d3 adds bit
  // 4 and d4 has another range end, and each of these is enough for a new entry.
  uint16_t id = InternVarValue(kValNull, 0, 43, false, false, &d1);
  EXPECT_EQ(InternVarValue(kValNull, 0, 43, false, false, &d2), id);
  EXPECT_NE(InternVarValue(kValNull, 0, 43, false, false, &d3), id);
  EXPECT_NE(InternVarValue(kValNull, 0, 43, false, false, &d4), id);
  EXPECT_NE(InternVarValue(kValNull, 0, 43, false, false, nullptr), id);

  // The table keeps its own copy of the descriptor and its values.
  withNull[0] = Num(9);
  const VarDescriptor* kept = VarValueDescriptor(id);
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->count, 2);
  EXPECT_TRUE(ValuesEqual(kept->values[0], Num(1)));
  EXPECT_EQ(kept->rangeHigh, 5);
}

TEST_F(CompiledTablesTest, ArgProcsAndValueArrays) {
  EXPECT_EQ(InternArgProc(40), 0);
  EXPECT_EQ(InternArgProc(7), 1);
  EXPECT_EQ(InternArgProc(40), 0);
  EXPECT_EQ(ArgProcCount(), 2u);
  EXPECT_EQ(ArgProcAt(1), 7);
  // Two ids are in use, so 2 is the first one past the end.
  EXPECT_EQ(ArgProcAt(2), kNoTableId);

  Value items[] = {Num(1), MakeValue(5, kValText)};
  ValueArray a{items, 2};
  ValueArray empty{nullptr, 0};
  EXPECT_EQ(InternArray(&a), 0);
  EXPECT_EQ(InternArray(&empty), 1);
  EXPECT_EQ(InternArray(&empty), 2);  // empty arrays always append
  EXPECT_EQ(InternArray(&a), 0);
  // The start of a held array is not that array: the number of items counts in the comparison.
  ValueArray shorter{items, 1};
  EXPECT_EQ(InternArray(&shorter), 3);
  EXPECT_EQ(ValueArrayCount(), 4u);
  ASSERT_NE(GetValueArray(0), nullptr);
  // The table holds its own items and not the caller's pointer, so the caller's array needn't
  // outlive the call.
  EXPECT_NE(GetValueArray(0)->items, items);
  EXPECT_EQ(GetValueArray(4), nullptr);
}

TEST_F(CompiledTablesTest, ValueArrayLength) {
  const Value file{62, {0, 0, 0}, 132};
  const Value line{62, {0, 0, 0}, 133};
  const Value other{62, {0, 0, 0}, 26};
  struct Case {
    std::vector<Value> items;
    uint16_t length;
  };
  // A closing group of two values and a 132 or 133 item is taken off, then the group before it,
  // and last the item that ends the list. The eight items of the fourth case go to 5, then 2, and
  // the length is 1. Where a group is all there is, the full count of 3 is the answer. Two items
  // are too few for a group, so just the last one comes off.
  const Case cases[] = {
    {{}, 0},
    {{Num(1)}, 0},
    {{Num(1), other, Num(2), Num(3), file}, 1},
    {{Num(1), other, Num(2), Num(3), line, Num(4), Num(5), file}, 1},
    {{Num(1), other, Num(2)}, 2},
    {{Num(2), Num(3), file}, 3},
    {{Num(1), file}, 1},
  };
  for (const Case& c : cases) {
    // The pointer of an empty vector may be null, so a count of 0 has to be answered before an
    // item is read.
    ValueArray a{const_cast<Value*>(c.items.data()), static_cast<uint16_t>(c.items.size())};
    EXPECT_EQ(ValueArrayLength(&a), c.length) << c.items.size() << " items";
  }
}

// Something goes into each table that is checked below, by interning or by reserving, so a table
// that the clearing skipped would show up with a count above 0.
TEST_F(CompiledTablesTest, ClearingLeavesNothing) {
  Value v[] = {Num(1)};
  VarDescriptor d{1, 0, 0, 0, v, 1};
  InternVarValue(kValNumber, 1, 2, false, false, &d);
  InternArgProc(3);
  ValueArray a{v, 1};
  InternArray(&a);
  SeedBuiltinStrings();
  ObjectTypeRecord o = ObjType(1, 0);
  InternObjectType(&o);
  ReserveMobTypeId(4);
  ReserveProcId(2);
  MapPop pop;
  InitMapPop(&pop);
  InternMapPop(&pop);
  InternIdListChecked(nullptr, 0);
  ClearWorldTables();
  EXPECT_EQ(CompiledStringCount(), 0u);
  EXPECT_EQ(CompiledIdArrayCount(), 0u);
  EXPECT_EQ(CompiledObjectTypeCount(), 0u);
  EXPECT_EQ(CompiledMobTypeCount(), 0u);
  EXPECT_EQ(CompiledProcCount(), 0u);
  EXPECT_EQ(CompiledMapPopCount(), 0u);
  // A count of 0 is not enough: what finds texts by their content must be emptied too, or "Exit"
  // would still lead to an old id.
  EXPECT_EQ(FindCompiledString("Exit"), kNoTableId);
  EXPECT_EQ(InternObjectType(&o), 0);
  EXPECT_EQ(VarValueCount(), 0u);
  EXPECT_EQ(ArgProcCount(), 0u);
  EXPECT_EQ(ValueArrayCount(), 0u);
  // The same entry as before the clearing gets id 0 as a new one, and the other proc below also
  // starts at 0.
  EXPECT_EQ(InternVarValue(kValNumber, 1, 2, false, false, &d), 0);
  EXPECT_EQ(InternArgProc(9), 0);
}

TEST_F(CompiledTablesTest, ObjectTypesInternAndReserve) {
  ObjectTypeRecord a = ObjType(7, 3.0f);
  uint16_t id = InternObjectType(&a);
  EXPECT_EQ(InternObjectType(&a), id);
  ObjectTypeRecord b = ObjType(7, 3.5f);
  EXPECT_NE(InternObjectType(&b), id);

  ClearWorldTables();
  ASSERT_TRUE(ReserveObjectTypeId(25));
  // The table grows to ten slots past the id asked for: 25 + 10 = 35.
  EXPECT_EQ(CompiledObjectTypeCount(), 35u);
  // A reserved slot never matches, and interning takes the lowest empty slot.
  ObjectTypeRecord defaults;
  InitObjectTypeRecord(&defaults);
  EXPECT_EQ(InternObjectType(&defaults), 0);
  ClearWorldTables();
  ReserveObjectTypeId(25);
  // The section ends with the highest slot in use, so 26 of the 35 slots are written. The empty
  // ones below the reserved slot go out as default records, which keeps each id at its position.
  std::string expected = U16(26);
  for (int i = 0; i < 26; i++)
    expected += WrittenBytes([&](FILE* f) { return WriteObjectTypeRecord(&defaults, f); });
  EXPECT_EQ(WrittenBytes(WriteObjectTypeTable), expected);

  // A table holds at most 65535 records, so 65534 is the highest id. 0xFFFF is refused and the
  // table does not grow for it.
  EXPECT_FALSE(ReserveObjectTypeId(0xFFFF));
  EXPECT_FALSE(SetObjectType(&a, 0xFFFF));
  EXPECT_FALSE(ReserveProcId(0xFFFF));
  EXPECT_EQ(CompiledObjectTypeCount(), 35u);
}

// Records set and updated by id are searched in their current form, lowest id first, whether the
// search comes before, between or after the updates.
TEST_F(CompiledTablesTest, SetAndUpdatedRecordsAreFoundInTheirCurrentForm) {
  ObjectTypeRecord a = ObjType(7, 1.0f), b = ObjType(8, 1.0f), c = ObjType(9, 1.0f);
  // Slot 5 is filled before slot 4 so that the order of storing and the order of the ids differ.
  ASSERT_TRUE(SetObjectType(&b, 5));
  ASSERT_TRUE(SetObjectType(&a, 4));
  EXPECT_EQ(InternObjectType(&b), 5);
  ASSERT_TRUE(ReplaceObjectType(&b, 4));  // 4 and 5 are equal now
  EXPECT_EQ(InternObjectType(&b), 4);
  // Slots 0 to 3 were left empty by the stores at 4 and 5, so the new record goes into slot 0.
  EXPECT_EQ(InternObjectType(&a), 0) << "the old form of 4 matches nothing";
  ASSERT_TRUE(ReplaceObjectType(&c, 4));
  ASSERT_TRUE(ReplaceObjectType(&a, 5));
  // a now stands in slots 0 and 5, and the lower one is answered.
  EXPECT_EQ(InternObjectType(&a), 0);
  EXPECT_EQ(InternObjectType(&c), 4);
  // Slots 4 and 5, which held b, have both been replaced. It is a new record again and takes slot
  // 1, the lowest that is empty.
  EXPECT_EQ(InternObjectType(&b), 1) << "no stored form of b is left";

  ProcRecord p;
  InitProcRecord(&p);
  p.name = 3;
  ASSERT_TRUE(SetProc(&p, 2));
  ASSERT_TRUE(SetProc(&p, 1));
  // The record went into 2 first and into 1 later; the lower id wins, not the older one.
  EXPECT_EQ(InternProc(&p), 1);
}

TEST_F(CompiledTablesTest, ReservedSlotsAndStoresOverRecords) {
  TestBuilder b;
  EXPECT_EQ(AllocateProcId(), 0);
  // An allocated proc id is taken but has no record yet, so the getter gives null. A reserved
  // object type gives the placeholder instead, as checked at the end of this test.
  EXPECT_EQ(GetCompiledProc(0), nullptr);
  ProcRecord p;
  InitProcRecord(&p);
  p.name = 12;
  ASSERT_TRUE(SetProc(&p, 0));
  ASSERT_NE(GetCompiledProc(0), nullptr);
  EXPECT_EQ(GetCompiledProc(0)->name, 12u);
  EXPECT_EQ(InternProc(&p), 0);
  // Filling an allocated slot for the first time is the normal course and prints nothing; the
  // message comes with a store over a record.
  EXPECT_EQ(b.out, "");
  p.name = 13;
  SetProc(&p, 0);
  EXPECT_EQ(b.out, "BUG: add to non-null pproc\n");

  b.ClearCapture();
  ObjectTypeRecord o = ObjType(3, 1.0f);
  SetObjectType(&o, 3);
  SetObjectType(&o, 3);
  // The message names the id and the size of the table, which grew to 3 + 10 = 13 slots.
  EXPECT_EQ(b.out, "BUG: add to non-null pobj (3/13)\n");
  // The reserved object type reads as the placeholder's defaults.
  ReserveObjectTypeId(1);
  EXPECT_EQ(GetCompiledObjectType(1), ObjectTypePlaceholder());
  // Slot 2 lies inside the table but is empty, and 13 is the first id past its end; both give
  // null.
  EXPECT_EQ(GetCompiledObjectType(2), nullptr);
  EXPECT_EQ(GetCompiledObjectType(13), nullptr);
}

TEST_F(CompiledTablesTest, MapPopulations) {
  MapPop plain;
  InitMapPop(&plain);
  plain.value = MakeValue(4, kValObjType);
  plain.initProc = 1;
  uint16_t id = InternMapPop(&plain);
  MapPop other = plain;
  other.initProc = 2;
  // The init proc takes no part in the comparison. The population keeps the one it was first
  // stored with: the bytes written below hold 1, not 2.
  EXPECT_EQ(InternMapPop(&other), id);
  MapPopEntry name{kPredefName, MakeValue(9, kValText)};
  MapPop named;
  InitMapPop(&named);
  named.value = plain.value;
  ASSERT_TRUE(MapPopAppend(&named, &name));
  uint16_t namedId = InternMapPop(&named);
  // The override of the name is what sets this population apart, since its value is the same as
  // that of plain.
  EXPECT_NE(namedId, id);
  EXPECT_EQ(FindMapPop(&named), namedId);
  // Both populations have this value; the answer is the one without overrides.
  EXPECT_EQ(FindMapPopOfValue(kValObjType, 4), id);
  EXPECT_EQ(FindMapPopOfValue(kValObjType, 5), kNoTableId);
  // A value that already is a map instance answers with its own id, unchecked: there are just two
  // populations here.
  EXPECT_EQ(FindMapPopOfValue(kValMapInstance, 77), 77);
  EXPECT_EQ(FindMapPopOfValue(kValText, 4), kNoTableId);
  // A record is the type byte, four bytes of value and two bytes of init proc, 0xFFFF where none
  // was set. The overrides of named are not part of this section.
  EXPECT_EQ(WrittenBytes(WriteMapPopTable),
            U16(2) + std::string{char(kValObjType)} + U32(4) + U16(1) +
                std::string{char(kValObjType)} + U32(4) + U16(0xFFFF));
  FreeMapPop(&named);
}

TEST_F(CompiledTablesTest, TextsInternWithReferenceCounts) {
  // Ids follow the order of first use and not that of the alphabet: abb comes third.
  EXPECT_EQ(Text("abc"), 0);
  EXPECT_EQ(Text("abd"), 1);
  EXPECT_EQ(Text("abb"), 2);
  EXPECT_EQ(Text("abd"), 1);
  EXPECT_EQ(GetCompiledString(1)->count, 2);
  EXPECT_EQ(GetCompiledString(0)->count, 1);
  EXPECT_EQ(FindCompiledString("abb"), 2);
  EXPECT_EQ(FindCompiledString("abe"), kNoTableId);

  // Without copy the request gives its buffer up: freed both when new (the table keeps a copy)
  // and when found.
  StringRecord owned;
  InitStringRecord(&owned);
  // The buffer must come from the heap, since the intern call frees it; a literal can't be given
  // here.
  owned.text = strdup("zz");
  uint16_t id = InternCompiledString(&owned, false);
  // The request's pointer is cleared, so the caller keeps no pointer to the freed buffer.
  EXPECT_EQ(owned.text, nullptr);
  EXPECT_STREQ(GetCompiledString(id)->text, "zz");
  owned.text = strdup("zz");
  EXPECT_EQ(InternCompiledString(&owned, false), id);
  EXPECT_EQ(owned.text, nullptr);

  // abc 4, abd 4, abb 4, zz 3; an unreferenced text counts 1.
  EXPECT_EQ(CountStringBytes(), 15u);
  GetCompiledString(3)->count = 0;
  EXPECT_EQ(CountStringBytes(), 13u);
}

// Texts interned again and again from one place in memory (a word's text, a reused buffer)
// whose content changes between the calls, also over a cleared table: each gets the id of its
// content and one more reference.
TEST_F(CompiledTablesTest, TextsFromAReusedBufferGetTheIdsOfTheirContent) {
  // Each call of at hands in the same address with other content, so an answer remembered by
  // address alone would be wrong. The longest content, three letters, fits well.
  char buffer[16];
  auto at = [&](const char* content) {
    strcpy(buffer, content);
    return Text(buffer);
  };
  // The second round starts with the buffer as the first one used it, so nothing remembered from
  // before the clearing may answer.
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    ClearWorldTables();
    EXPECT_EQ(at("abc"), 0);
    EXPECT_EQ(at("abc"), 0);
    EXPECT_EQ(at("xyz"), 1);
    EXPECT_EQ(at("abc"), 0);
    EXPECT_EQ(at("ab"), 2);
    // The empty text is a text like others and gets an id of its own.
    EXPECT_EQ(at(""), 3);
    EXPECT_EQ(Text("xyz"), 1);
    EXPECT_EQ(at("xyz"), 1);
    // abc came in three times through the buffer. xyz came twice through it and once as a literal
    // at another address, and all three count for one entry.
    EXPECT_EQ(GetCompiledString(0)->count, 3);
    EXPECT_EQ(GetCompiledString(1)->count, 3);
    EXPECT_EQ(GetCompiledString(2)->count, 1);
    EXPECT_STREQ(GetCompiledString(2)->text, "ab");
    // A handed-over buffer is freed; one allocated later at the same place is its own text.
    for (const char* content : {"abc", "new", "new", "abc"}) {
      StringRecord owned;
      InitStringRecord(&owned);
      owned.text = strdup(content);
      const uint16_t id = InternCompiledString(&owned, false);
      EXPECT_STREQ(GetCompiledString(id)->text, content);
    }
    // Ids 0 to 3 are taken by abc, xyz, ab and the empty text. The handed-over buffers add two
    // references to "new" and two to abc, which had 3 and now has 5.
    EXPECT_EQ(FindCompiledString("new"), 4);
    EXPECT_EQ(GetCompiledString(4)->count, 2);
    EXPECT_EQ(GetCompiledString(0)->count, 5);
  }
}

// Tens of thousands of texts, some again, through the growth of the index: each keeps its first
// id, and the section (written in pieces, one text longer than a piece) reads back text by text
// with its CRC; a cleared table starts from id 0 again.
TEST_F(CompiledTablesTest, ManyTextsKeepTheirIdsAndReadBack) {
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    ClearWorldTables();
    std::vector<std::string> texts;
    std::unordered_map<std::string, uint16_t> ids;
    // A fixed sequence of pseudo-random numbers, so a failure comes back on the next run; the two
    // rounds start from different values.
    uint32_t state = 12345 + round;
    // At most 40000 different texts can arise, fewer than a table holds, so each id fits in 16
    // bits.
    const int n = round == 0 ? 40000 : 3000;
    for (int i = 0; i < n; i++) {
      state = state * 1103515245u + 12345u;
      // The number stays below n / 2 while n texts are drawn, and up to 23 letters x follow it.
      // Some texts therefore come again, and lengths vary.
      std::string text = "t" + std::to_string((state >> 8) % (n / 2)) + std::string((state >> 4) % 24, 'x');
      if (i == n / 2) text = std::string(70000, 'L');  // longer than a piece of the section
      // The map is the model for the table: it takes the next free id for a new text and keeps the
      // first id for one seen before.
      auto [it, added] = ids.emplace(text, static_cast<uint16_t>(texts.size()));
      if (added) texts.push_back(text);
      ASSERT_EQ(Text(text.c_str()), it->second) << text;
    }
    for (size_t id = 0; id < texts.size(); id++)
      ASSERT_EQ(FindCompiledString(texts[id].c_str()), id);
    EXPECT_EQ(FindCompiledString("t-none"), kNoTableId);

    std::string bytes = WrittenBytes([&](FILE* f) { return WriteStringTable(f, 0); });
    FILE* f = tmpfile();
    fwrite(bytes.data(), 1, bytes.size(), f);
    rewind(f);
    ASSERT_EQ(ReadU16LE(f), texts.size());
    // The CRC starts from all ones and runs over the texts in id order, each with its terminating
    // zero. The count in front of them is not included.
    uint32_t crc = 0xFFFFFFFF, total = 0;
    for (const std::string& text : texts) {
      StringRecord back;
      InitStringRecord(&back);
      ASSERT_TRUE(ReadWorldString(&back, f, nullptr, 0));
      ASSERT_EQ(std::string(back.text), text);
      FreeStringText(&back, nullptr);
      crc = ResourceCrc(crc, text.c_str(), static_cast<int>(text.size()) + 1);
      total += static_cast<uint32_t>(text.size()) + 1;
    }
    // The CRC lies right behind the last text, so it is read correctly only if each text before it
    // took up exactly its own bytes.
    EXPECT_EQ(ReadU32LE(f), crc);
    // A text counts once here, however many references it has.
    EXPECT_EQ(CountStringBytes(), total);
    fclose(f);
  }
}

TEST_F(CompiledTablesTest, TheStringSectionReadsBackWithItsCrc) {
  Text("");
  Text("password");
  Text("name");
  // A text without references is written as an empty one. It still takes its place, so "name"
  // keeps id 2, and the CRC is that of the empty text.
  GetCompiledString(1)->count = 0;
  // The section begins at offset 3, behind the bytes of "pad", and the writer and the reader are
  // given the same offset.
  const long base = 3;
  std::string bytes = WrittenBytes([&](FILE* f) {
    fputs("pad", f);
    return WriteStringTable(f, base);
  });
  FILE* f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  fseek(f, 3, SEEK_SET);
  EXPECT_EQ(ReadU16LE(f), 3);
  const char* expected[] = {"", "", "name"};
  uint32_t crc = 0xFFFFFFFF;
  for (const char* text : expected) {
    StringRecord s;
    InitStringRecord(&s);
    ASSERT_TRUE(ReadWorldString(&s, f, nullptr, base));
    EXPECT_STREQ(s.text, text);
    crc = ResourceCrc(crc, text, static_cast<int>(strlen(text)) + 1);
    FreeStringText(&s, nullptr);
  }
  EXPECT_EQ(ReadU32LE(f), crc);
  EXPECT_EQ(fgetc(f), EOF);
  fclose(f);

  ClearWorldTables();
  // An empty table still has a count and a CRC, which stays at its starting value as no text went
  // into it.
  EXPECT_EQ(WrittenBytes([](FILE* out) { return WriteStringTable(out, 0); }), U16(0) + U32(0xFFFFFFFF));
}

// The record sections go out through a buffer in pieces: thousands of records of both lengths
// (short and long flags, narrow and wide interfaces), id lists of every length and two longer
// than a piece, each section the count and the records as the record writers give them.
TEST_F(CompiledTablesTest, SectionsOfManyRecordsGoOutAsTheirRecords) {
  std::vector<uint16_t> ids(65535);
  // The cast wraps around at 65536; the ids needn't name anything, as they are just stored and
  // written.
  for (size_t i = 0; i < ids.size(); i++) ids[i] = static_cast<uint16_t>(i * 7);
  for (uint16_t n = 0; n < 3000; n++) {
    // Lengths run from 0 to 60, apart from 40000 and 65535 at two places.
    const uint16_t length = n == 1500 ? 40000 : n == 2999 ? 65535 : n % 61;
    // Makes each list that is not empty differ from the others, so that interning doesn't merge
    // them.
    ids[0] = n;
    ASSERT_NE(InternIdListChecked(ids.data(), length), kNoTableId);
    ProcRecord proc;
    InitProcRecord(&proc);
    proc.path = n;
    proc.flags = n % 3 == 0 ? 0x1234u + n : n % 200;
    proc.invisibility = n % 5 == 0 ? -1 : 0;
    proc.code = n;
    ASSERT_NE(InternProc(&proc), kNoTableId);
    ObjectTypeRecord type = ObjType(n, 1.0f + n);
    // Every fourth interface is 300 or more and doesn't fit in one byte; the others stay below 15
    // and do.
    type.interface = n % 4 == 0 ? 300 + n : n % 15;
    type.flags = 0x10000u * n;
    ASSERT_NE(InternObjectType(&type), kNoTableId);
  }
  // Builds the expected section from records written one at a time, each into its own capture, so
  // it doesn't depend on how the table writer cuts its output into pieces.
  auto each = [](uint32_t count, auto write) {
    std::string all = U16(static_cast<uint16_t>(count));
    for (uint32_t id = 0; id < count; id++) all += WrittenBytes([&](FILE* f) { return write(static_cast<uint16_t>(id), f); });
    return all;
  };
  const std::string idLists = WrittenBytes(WriteIdArrayTable);
  // The two long lists alone take (40000 + 65535) * 2 = 211070 bytes.
  EXPECT_GT(idLists.size(), size_t{200000});
  // The count is asked of the table and not set to 3000, since the empty lists can't be told apart
  // by their first id.
  EXPECT_EQ(idLists, each(CompiledIdArrayCount(), [](uint16_t id, FILE* f) { return WriteIdArray(GetCompiledIdArray(id), f); }));
  EXPECT_EQ(WrittenBytes(WriteProcTable),
            each(3000, [](uint16_t id, FILE* f) { return WriteProcRecord(GetCompiledProc(id), f); }));
  EXPECT_EQ(WrittenBytes(WriteObjectTypeTable),
            each(3000, [](uint16_t id, FILE* f) { return WriteObjectTypeRecord(GetCompiledObjectType(id), f); }));
  std::string values = U16(12000);
  for (uint16_t n = 0; n < 12000; n++) {
    // The product wraps around in 32 bits, as U32 below expects. With 7 bytes a record the section
    // has 84002 bytes, count included.
    ASSERT_EQ(InternVarValue(kValNumber, 0x01020304u * n, n, true, false, nullptr), n);
    values += std::string{char(kValNumber)} + U32(0x01020304u * n) + U16(n);
  }
  EXPECT_EQ(WrittenBytes(WriteVarValueTable), values);
}

TEST_F(CompiledTablesTest, IdArraysAndTheSmallSections) {
  const uint16_t code[] = {80, 1, 0};
  IdArray list;
  InitIdArray(&list);
  list.count = 3;
  list.ids = const_cast<uint16_t*>(code);
  IdArray empty;
  InitIdArray(&empty);
  EXPECT_EQ(InternIdList(&list), 0);
  EXPECT_EQ(InternIdList(&empty), 1);
  EXPECT_EQ(InternIdList(&list), 0);
  // The first two ids of a held list make a list of their own, while all three find list 0: both
  // intern functions work on the same table.
  EXPECT_EQ(InternIdListChecked(code, 2), 2);
  EXPECT_EQ(InternIdListChecked(code, 3), 0);
  // After the count of 3 come the lists in id order, each with its length in front. The empty one
  // is just the length 0.
  EXPECT_EQ(WrittenBytes(WriteIdArrayTable),
            U16(3) + U16(3) + U16(80) + U16(1) + U16(0) + U16(0) + U16(2) + U16(80) + U16(1));

  InternVarValue(kValNumber, 0x40000000, 43, false, false, nullptr);
  InternVarValue(kValText, 5, 44, true, false, nullptr);
  // A record is the type byte, the data and the name. That the second entry was made unique
  // doesn't show in the bytes.
  EXPECT_EQ(WrittenBytes(WriteVarValueTable), U16(2) + std::string{char(kValNumber)} + U32(0x40000000) +
                                           U16(43) + std::string{char(kValText)} + U32(5) +
                                           U16(44));
  InternArgProc(9);
  InternArgProc(4);
  EXPECT_EQ(WrittenBytes(WriteArgProcList), U16(2) + U16(9) + U16(4));
  // A table without records still writes its count.
  EXPECT_EQ(WrittenBytes(WriteProcTable), U16(0));
  EXPECT_EQ(WrittenBytes(WriteMobTypeTable), U16(0));
}

TEST_F(CompiledTablesTest, FullTablesAnswerNone) {
  TestBuilder b;
  char text[16];
  // Fills ids 0 to 65534, which leaves 0xFFFF free to mean none.
  for (uint32_t i = 0; i < kMaxTableRecords; i++) {
    snprintf(text, sizeof text, "t%u", i);
    ASSERT_EQ(InternPlainText(text), i);
  }
  EXPECT_EQ(InternPlainText("one more"), kNoTableId);
  // A text that is held is still found in a full table; only a new one is refused.
  EXPECT_EQ(InternPlainText("t7"), 7);
  EXPECT_EQ(CompiledStringCount(), kMaxTableRecords);
  // The comparison is with the whole capture, so the refused text gave one message and the one
  // found gave none.
  EXPECT_EQ(b.err, "error: maximum number of text strings exceeded (65535)\n");
  EXPECT_TRUE(b.errFlag);

  for (uint32_t i = 0; i < kMaxTableRecords; i++) ASSERT_EQ(AllocateMobTypeId(), i);
  EXPECT_EQ(AllocateMobTypeId(), kNoTableId);
  EXPECT_EQ(CompiledMobTypeCount(), kMaxTableRecords);
  MobTypeRecord m;
  InitMobTypeRecord(&m);
  // The slots are allocated without records, but they are taken: interning neither matches them
  // nor puts its record there.
  EXPECT_EQ(InternMobType(&m), kNoTableId);
}

TEST_F(CompiledTablesTest, SeedingPutsThePredefinedNamesFirst) {
  EXPECT_EQ(SeedBuiltinStrings(), kPredefinedNameCount);
  // The predefined names must have fixed ids, and they do as long as seeding comes before other
  // texts.
  EXPECT_STREQ(GetCompiledString(1)->text, "Exit");
  EXPECT_STREQ(GetCompiledString(43)->text, "icon");
  EXPECT_STREQ(GetCompiledString(130)->text, "parent_type");
  EXPECT_STREQ(GetCompiledString(235)->text, "glide_size");
  EXPECT_EQ(GetCompiledString(43)->count, 1);
  EXPECT_EQ(InternPlainText("Topic"), 35);
  EXPECT_EQ(InternPlainText("layer"), 115);
  // Seeding again adds no texts and no references: icon stays at 1. Topic has 2 because it was
  // interned once more in between.
  EXPECT_EQ(SeedBuiltinStrings(), kPredefinedNameCount);
  EXPECT_EQ(CompiledStringCount(), kPredefinedNameCount);
  EXPECT_EQ(GetCompiledString(43)->count, 1);
  EXPECT_EQ(GetCompiledString(35)->count, 2);
  // The first text of a program's own gets the id right after the predefined names.
  EXPECT_EQ(InternPlainText("a new name"), kPredefinedNameCount);
}

// Uses no fixture, so nothing but the builder itself clears the tables here.
TEST(CompilerStateTest, ABuilderStartsFromEmptyTablesAndItsOwnWorld) {
  {
    TestBuilder b;
    ASSERT_NE(CompilerWorld(), nullptr);
    InternVarValue(kValNumber, 1, 2, false, false, nullptr);
    InternArgProc(3);
    SeedBuiltinStrings();
    EXPECT_EQ(VarValueCount(), 1u);
  }
  // The first builder ended with the block above, and its world and table entries went with it.
  EXPECT_EQ(CompilerWorld(), nullptr);
  EXPECT_EQ(VarValueCount(), 0u);
  TestBuilder again;
  ASSERT_NE(CompilerWorld(), nullptr);
  EXPECT_EQ(VarValueCount(), 0u);
  EXPECT_EQ(CompiledStringCount(), 0u);
  EXPECT_EQ(ArgProcCount(), 0u);
}

}  // namespace
