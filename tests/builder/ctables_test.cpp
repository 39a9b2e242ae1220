// The compiled tables: interning answers held ids, appends where the rules say so, bad ids
// answer none, and ClearWorldTables (and a new builder) start again from empty tables.
#include "libvorn/builder/ctables.h"

#include <gtest/gtest.h>

#include <vector>

#include "libvorn/utils/worldrsc.h"
#include "tests/testlib/test_builder.h"

namespace {

class CompiledTablesTest : public ::testing::Test {
protected:
  void SetUp() override { ClearWorldTables(); }
  void TearDown() override { ClearWorldTables(); }
};

Value Num(float f) { return MakeFloatValue(f); }

TEST_F(CompiledTablesTest, VarValuesInternUnlessUnique) {
  uint16_t a = InternVarValue(kValNumber, 7, 43, false, false, nullptr);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(InternVarValue(kValNumber, 7, 43, false, false, nullptr), a);
  // Name, data, flag and uniqueness each make a new entry; a unique one is never answered.
  EXPECT_EQ(InternVarValue(kValNumber, 7, 44, false, false, nullptr), 1);
  EXPECT_EQ(InternVarValue(kValNumber, 8, 43, false, false, nullptr), 2);
  EXPECT_EQ(InternVarValue(kValNumber, 7, 43, false, true, nullptr), 3);
  EXPECT_EQ(InternVarValue(kValNumber, 7, 43, true, false, nullptr), 4);
  EXPECT_EQ(InternVarValue(kValNumber, 7, 43, true, false, nullptr), 5);
  EXPECT_EQ(AddVarValue(kValNumber, 7, 43, false, false, nullptr), 6);
  EXPECT_EQ(InternVarValue(kValNumber, 7, 43, false, false, nullptr), a);
  EXPECT_EQ(VarValueCount(), 7u);

  EXPECT_EQ(VarValueName(1), 44);
  EXPECT_EQ(VarValueFlag(3), kVarValueFlag);
  EXPECT_EQ(VarValueFlag(4), 0);
  EXPECT_TRUE(ValuesEqual(VarValueValue(2), Value{kValNumber, {0, 0, 0}, 8}));
  EXPECT_EQ(VarValueName(7), kNoTableId);
  EXPECT_TRUE(IsNullValue(VarValueValue(0xFFFF)));
  EXPECT_EQ(VarValueFlag(100), 0);
  EXPECT_EQ(VarValueDescriptor(0), nullptr);
}

TEST_F(CompiledTablesTest, DescriptorsCompareWithNullAsZero) {
  Value withNull[] = {Num(1), kNullValue};
  Value withZero[] = {Num(1), Num(0)};
  VarDescriptor d1{12, 0x1, 0, 5, withNull, 2};
  VarDescriptor d2{12, 0x1 | 0x8, 0, 5, withZero, 2};  // bit 8 takes no part
  VarDescriptor d3{12, 0x1 | 0x4, 0, 5, withZero, 2};  // bit 4 does
  VarDescriptor d4{12, 0x1, 0, 6, withZero, 2};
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
  EXPECT_EQ(ArgProcAt(2), kNoTableId);

  Value items[] = {Num(1), MakeValue(5, kValText)};
  ValueArray a{items, 2};
  ValueArray empty{nullptr, 0};
  EXPECT_EQ(InternArray(&a), 0);
  EXPECT_EQ(InternArray(&empty), 1);
  EXPECT_EQ(InternArray(&empty), 2);  // empty arrays always append
  EXPECT_EQ(InternArray(&a), 0);
  ValueArray shorter{items, 1};
  EXPECT_EQ(InternArray(&shorter), 3);
  EXPECT_EQ(ValueArrayCount(), 4u);
  ASSERT_NE(GetValueArray(0), nullptr);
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
    ValueArray a{const_cast<Value*>(c.items.data()), static_cast<uint16_t>(c.items.size())};
    EXPECT_EQ(ValueArrayLength(&a), c.length) << c.items.size() << " items";
  }
}

TEST_F(CompiledTablesTest, ClearingLeavesNothing) {
  Value v[] = {Num(1)};
  VarDescriptor d{1, 0, 0, 0, v, 1};
  InternVarValue(kValNumber, 1, 2, false, false, &d);
  InternArgProc(3);
  ValueArray a{v, 1};
  InternArray(&a);
  ClearWorldTables();
  EXPECT_EQ(VarValueCount(), 0u);
  EXPECT_EQ(ArgProcCount(), 0u);
  EXPECT_EQ(ValueArrayCount(), 0u);
  EXPECT_EQ(InternVarValue(kValNumber, 1, 2, false, false, &d), 0);
  EXPECT_EQ(InternArgProc(9), 0);
}

TEST(CompilerStateTest, ABuilderStartsFromEmptyTablesAndItsOwnWorld) {
  {
    TestBuilder b;
    ASSERT_NE(CompilerWorld(), nullptr);
    InternVarValue(kValNumber, 1, 2, false, false, nullptr);
    InternArgProc(3);
    EXPECT_EQ(VarValueCount(), 1u);
  }
  EXPECT_EQ(CompilerWorld(), nullptr);
  EXPECT_EQ(VarValueCount(), 0u);
  TestBuilder again;
  ASSERT_NE(CompilerWorld(), nullptr);
  EXPECT_EQ(VarValueCount(), 0u);
  EXPECT_EQ(ArgProcCount(), 0u);
}

}  // namespace
