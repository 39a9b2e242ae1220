// The shared value helpers: the type-code table, making values, the compact word form, truth,
// equivalence and order, and the facing of a move.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "libvorn/builder/value.h"
#include "libvorn/server/world/refobject.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Builds a value without MakeValue, which can turn its arguments into null. This is how the tests
// get pairs such as a null code with data 5.
Value Raw(uint8_t code, uint32_t data) { return Value{code, {0, 0, 0}, data}; }

// The padding is checked too: a maker that leaves stray bytes there fails even when type and data
// are right.
void ExpectValue(const Value& v, uint8_t code, uint32_t data) {
  EXPECT_EQ(v.type, code);
  EXPECT_EQ(v.data, data);
  EXPECT_EQ(v.pad[0] | v.pad[1] | v.pad[2], 0);
}

}  // namespace

TEST(ValueTypes, FlagsAndCountsFollowTheCodeTable) {
  std::set<unsigned> turfLike, listView;
  // The counter is wider than the code on purpose, as a uint8_t would wrap from 255 to 0 and never
  // end the loop.
  for (unsigned code = 0; code < 256; code++) {
    if (IsTurfLikeType((uint8_t)code)) turfLike.insert(code);
    if (IsListViewType((uint8_t)code)) listView.insert(code);
  }
  EXPECT_EQ(turfLike, (std::set<unsigned>{1, 19, 24, 46, 54, 55}));
  // The view codes come in four runs, 35 codes in all. The gaps matter as much: 62, the value
  // array, and 69, the heap object, lie between runs and are not views.
  std::set<unsigned> views;
  for (unsigned c = 17; c <= 28; c++) views.insert(c);
  for (unsigned c = 44; c <= 57; c++) views.insert(c);
  for (unsigned c = 64; c <= 68; c++) views.insert(c);
  for (unsigned c = 70; c <= 73; c++) views.insert(c);
  EXPECT_EQ(listView, views);

  // A view is usually counted on the object it looks into, so kValMobVerbs counts on the mob and
  // kValTextVars on the string. The client's verbs and screen count on nothing, though the client
  // itself is counted. 74 and 255 stand for codes past the last view.
  struct Row {
    uint8_t code;
    ValueCountedOn counted;
  } rows[] = {
      {kValNull, kCountedNone},        {kValTurf, kCountedNone},          {kValObj, kCountedObj},
      {kValMob, kCountedMob},          {kValArea, kCountedArea},          {kValClient, kCountedClient},
      {kValText, kCountedString},      {kValObjType, kCountedNone},       {kValImage, kCountedImage},
      {kValList, kCountedList},        {kValMobVerbs, kCountedMob},       {kValTurfVerbs, kCountedNone},
      {kValClientVerbs, kCountedNone}, {kValSavefileDir, kCountedSavefile}, {kValObjContents, kCountedObj},
      {kValDatum, kCountedDatum},      {kValSavefile, kCountedSavefile},  {kValFile, kCountedString},
      {kValNumber, kCountedNone},      {kValSavefileBuffer, kCountedSavefileBuffer},
      {kValDatumVars, kCountedDatum},  {kValTurfUnderlays, kCountedNone}, {kValAreaUnderlays, kCountedArea},
      {kValAppearance, kCountedAppearance}, {kValImageContents, kCountedImage},
      {kValHeapObject, kCountedHeapObject}, {kValClientScreen, kCountedNone},
      {kValSavefileVars, kCountedNone}, {kValTextVars, kCountedString}, {74, kCountedNone},
      {255, kCountedNone},
  };
  for (const Row& r : rows) EXPECT_EQ(ValueCountedOnOf(r.code), r.counted) << "code " << (int)r.code;
  // The inline test of the reference counts agrees with the table for every code.
  for (unsigned code = 0; code < 256; code++)
    EXPECT_EQ(IsCountedCode((uint8_t)code), ValueCountedOnOf((uint8_t)code) != kCountedNone) << "code " << code;
  // Pins the numbers themselves, since the sets above and the compact form below are written with
  // literal codes.
  EXPECT_EQ(kValErased, 34);
  EXPECT_EQ(kValMapInstance, 41);
  EXPECT_EQ(kValNumber, 42);
  EXPECT_EQ(kValValueArray, 62);
  EXPECT_EQ(kValHeapObject, 69);
}

TEST(Value, NullIsCodeZeroDataZeroAndNothingMakesAMissingId) {
  ExpectValue(kNullValue, 0, 0);
  ExpectValue(MakeValue(0xFFFF, kValObj), 0, 0);
  // 0xFFFF means "no id" for most codes but can be a real position for a turf, so the turf-like
  // codes keep it. The whole data word is compared, not its low half, which is why 0x1FFFF remains
  // an object.
  ExpectValue(MakeValue(0xFFFF, kValTurf), kValTurf, 0xFFFF);
  ExpectValue(MakeValue(0x1FFFF, kValObj), kValObj, 0x1FFFF);
  ExpectValue(MakeValue(7, kValText), kValText, 7);
  for (unsigned code = 0; code < 256; code++) {
    Value v = MakeValue(0xFFFF, (uint8_t)code);
    if (IsTurfLikeType((uint8_t)code)) ExpectValue(v, (uint8_t)code, 0xFFFF);
    else ExpectValue(v, 0, 0);
  }
  ExpectValue(MakeTurfValue(70000), kValTurf, 70000);
  ExpectValue(MakeNumberValue(0xFFFF), kValNumber, 0xFFFF);   // float bits are no id
  ExpectValue(MakeFloatValue(1.5f), kValNumber, 0x3FC00000);
  // The code alone decides: data left over in a null value does not make it anything else.
  EXPECT_TRUE(IsNullValue(Raw(0, 5)));
}

TEST(Value, ReadingIdsNumbersAndTurfs) {
  EXPECT_EQ(ValueIdOfType(kValObj, 12, kValObj), 12u);
  // Asking for the wrong type gives 0xFFFF, the same value that MakeValue takes for a missing id.
  EXPECT_EQ(ValueIdOfType(kValMob, 12, kValObj), 0xFFFFu);
  EXPECT_EQ(ValueIdOfType(MakeValue(3, kValText), kValText), 3u);
  // 4000000000 does not fit a signed 32-bit integer, so the index is returned in a wider type that
  // still leaves room for -1 as "not a turf".
  EXPECT_EQ(TurfIndexOfValue(kValTurf, 4000000000u), 4000000000);
  EXPECT_EQ(TurfIndexOfValue(kValTurfContents, 9), -1);
  EXPECT_EQ(ValueNumber(MakeFloatValue(-2.5f)), -2.5f);
  // The data are the bits of 1.5f, but under an object code they are not read as a number.
  EXPECT_EQ(ValueNumber(kValObj, 0x3FC00000), 0.0f);
  // Conversion cuts toward zero, so -7.9 gives -7. The unsigned form turns a negative number into
  // 0 instead of wrapping.
  EXPECT_EQ(ValueToInt(MakeFloatValue(-7.9f)), -7);
  EXPECT_EQ(ValueToUInt(MakeFloatValue(-7.9f)), 0u);
  EXPECT_EQ(ValueToInt(MakeValue(9, kValObj)), 0);
}

TEST(Value, PointersFindNoObjectUntilObjectsAreRegistered) {
  RefObject object{};   // never registered
  ExpectValue(MakePointerValue(nullptr, kValHeapObject), 0, 0);
  // An object that was never registered has no id to store, so its pointer becomes null just as
  // nullptr does.
  ExpectValue(MakePointerValue(&object, kValHeapObject), 0, 0);
  EXPECT_EQ(ValuePointerOfType(kValHeapObject, 1, kValHeapObject), nullptr);
  EXPECT_EQ(ValuePointerOfType(Raw(kValObj, 1), kValHeapObject), nullptr);
}

TEST(Value, TruthEquivalenceAndOrder) {
  // Id 0 is false only for text. Object, turf and file values with data 0 are true. Among numbers
  // both zeros are false and NaN is true.
  struct Truth {
    Value v;
    bool isTrue;
  } truths[] = {
      {kNullValue, false},           {Raw(0, 5), false},
      {Raw(kValErased, 3), false},   {MakeValue(0, kValText), false},
      {MakeValue(1, kValText), true}, {MakeFloatValue(0.0f), false},
      {MakeFloatValue(-0.0f), false}, {MakeFloatValue(kNaN), true},
      {MakeFloatValue(0.25f), true},  {MakeValue(0, kValObj), true},
      {MakeTurfValue(0), true},       {MakeValue(0, kValFile), true},
  };
  for (const Truth& t : truths) {
    EXPECT_EQ(ValueIsTrue(t.v), t.isTrue) << (int)t.v.type << ":" << t.v.data;
    EXPECT_EQ(ValueIsFalse(t.v.type, t.v.data), !t.isTrue);
  }

  EXPECT_TRUE(ValuesEquivalent(kNullValue, MakeFloatValue(0.0f)));
  EXPECT_TRUE(ValuesEquivalent(MakeFloatValue(0.0f), kNullValue));
  // Null is equivalent to the number whose bits are all zero. -0.0f has its sign bit set and does
  // not qualify, although it is false as well.
  EXPECT_FALSE(ValuesEquivalent(kNullValue, MakeFloatValue(-0.0f)));
  EXPECT_TRUE(ValuesEquivalent(kNullValue, kNullValue));
  EXPECT_FALSE(ValuesEquivalent(kNullValue, MakeValue(0, kValText)));
  EXPECT_FALSE(ValuesEqual(kNullValue, MakeFloatValue(0.0f)));

  // The code is compared before the data, so object 9 sorts before mob 1. Numbers compare as
  // floats: the bits of -1.0f, 0xBF800000, are larger than those of 0.5f, 0x3F000000, and would
  // reverse the order. NaN against 3 gives 0, so a result of 0 does not prove equality.
  struct Order {
    Value a, b;
    int result;
  } orders[] = {
      {MakeValue(9, kValObj), MakeValue(1, kValMob), -1},
      {MakeValue(1, kValMob), MakeValue(9, kValObj), 1},
      {MakeFloatValue(-1.0f), MakeFloatValue(0.5f), -1},     // by value, not by bits
      {MakeFloatValue(-0.0f), MakeFloatValue(0.0f), 0},
      {MakeFloatValue(kNaN), MakeFloatValue(3.0f), 0},
      {MakeValue(10, kValText), MakeValue(3, kValText), 1},
      {MakeTurfValue(0x80000000u), MakeTurfValue(1), 1},      // data unsigned
      {Raw(200, 0), MakeValue(1, kValObj), 1},                // code unsigned
      {MakeValue(4, kValArea), MakeValue(4, kValArea), 0},
  };
  for (const Order& o : orders) EXPECT_EQ(CompareValues(o.a, o.b), o.result) << (int)o.a.type << ":" << o.a.data;
}

TEST(Value, CompactWords) {
  uint16_t w0, w1, w2;
  EXPECT_EQ(SplitValueWords(kValObj, 0x012345, &w0, &w1, &w2), 2);
  // The first word carries the code in its low byte and bits 16 to 23 of the data in its high
  // byte: 0x01 and code 2 give 0x0102. The second word holds the low 16 bits.
  EXPECT_EQ(w0, 0x0102);
  EXPECT_EQ(w1, 0x2345);
  EXPECT_EQ(w2, 0);
  ExpectValue(ValueFromWords(w0, w1, w2), kValObj, 0x012345);

  SplitValueWords(kValObj, 0x01000005, &w0, &w1, &w2);   // bit 24 does not survive
  ExpectValue(ValueFromWords(w0, w1, w2), kValObj, 5);

  // A number needs all 32 bits, so it takes three words: the code alone, then the high and the low
  // half of the float.
  EXPECT_EQ(SplitValueWords(kValNumber, std::bit_cast<uint32_t>(1.5f), &w0, &w1, &w2), 3);
  EXPECT_EQ(w0, 42);
  EXPECT_EQ(w1, 0x3FC0);
  EXPECT_EQ(w2, 0x0000);

  // Every code and a spread of data words come back as MakeValue of the 24 kept bits.
  const uint32_t datas[] = {0, 5, 0xFFFF, 0x10000, 0x1FFFF, 0xFFFFFF, 0xABCDEF12, 0x3FC00000, 0x7FC00000};
  for (unsigned code = 0; code < 256; code++) {
    for (uint32_t data : datas) {
      SCOPED_TRACE(testing::Message() << code << ":" << data);
      uint16_t a, b, c;
      int n = SplitValueWords((uint8_t)code, data, &a, &b, &c);
      EXPECT_EQ(n, ValueWordCount((uint8_t)code));
      Value back = ValueFromWords(a, b, c);
      // Reading back applies MakeValue's rule again, so 0xFFFF returns as null for codes that are
      // not turf-like. Other data lose their top byte: 0xABCDEF12 returns as 0xCDEF12. Numbers are
      // exempt from both.
      Value want = code == kValNumber ? MakeNumberValue(data) : MakeValue(data & 0xFFFFFF, (uint8_t)code);
      ExpectValue(back, want.type, want.data);
    }
  }

  uint16_t high, low;
  SplitHalves(0xC0DEF00D, &high, &low);
  EXPECT_EQ(high, 0xC0DE);
  EXPECT_EQ(low, 0xF00D);
  EXPECT_EQ(JoinHalves(high, low), 0xC0DEF00Du);
  EXPECT_EQ(JoinFloatHalves(0x3FC0, 0), 1.5f);
}

// A straight move faces its own direction. A diagonal one keeps the old facing's part if it has
// one, so NORTHEAST to SOUTHEAST faces EAST. If it has none, it takes the part that does not turn
// about: EAST to NORTHWEST faces NORTH, not WEST. With no direction at all the result is SOUTH.
TEST(Value, CardinalFacing) {
  struct Row {
    uint8_t oldDir, newDir, faces;
  } rows[] = {
      {EAST, NORTHWEST, NORTH}, {EAST, SOUTHWEST, SOUTH},  {WEST, NORTHEAST, NORTH}, {WEST, SOUTHEAST, SOUTH},
      {NORTH, SOUTHEAST, EAST}, {NORTH, NORTHWEST, NORTH}, {SOUTH, SOUTHWEST, SOUTH}, {NORTHEAST, SOUTHEAST, EAST},
      {SOUTH, NORTH, NORTH},    {EAST, WEST, WEST},        {NORTH, NORTHEAST, NORTH}, {NORTHWEST, NORTHEAST, NORTH},
      {EAST, EAST, EAST},       {0, 0, SOUTH},
  };
  for (const Row& r : rows)
    EXPECT_EQ(CardinalFacing(r.oldDir, r.newDir), r.faces) << (int)r.oldDir << " -> " << (int)r.newDir;
}
