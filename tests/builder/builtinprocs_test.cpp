// The built-in procs table against the instruction set: every row pushes what its instructions
// pop for every argument count it accepts, and the rows the code generator relies on by name.
#include "libvorn/builder/builtinprocs.h"

#include <gtest/gtest.h>

#include "libvorn/builder/opcodes.h"

namespace {

TEST(BuiltinProcs, EveryRowFitsItsInstructions) {
  char error[160] = "";
  EXPECT_TRUE(QZCheckBuiltinTable(error, sizeof error)) << error;
}

TEST(BuiltinProcs, InstructionAndPushesByArgumentCount) {
  struct Case {
    uint16_t word;
    uint32_t args;
    uint16_t op;
    uint32_t pushed;
  } const cases[] = {
      {qzw::kRound, 0, 67, 1},        {qzw::kRound, 2, 68, 2},
      {qzw::kStep, 2, 134, 2},        {qzw::kStep, 3, 286, 3},
      {qzw::kStepTo, 2, 135, 3},      {qzw::kStepTo, 4, 287, 4},
      {qzw::kWalkRand, 1, 143, 2},    {qzw::kWalkRand, 3, 295, 3},
      {qzw::kShell, 0, 217, 0},       {qzw::kShell, 1, 152, 1},
      {qzw::kFindtext, 2, 111, 4},    {qzw::kAlert, 1, 24, 6},
      {qzw::kTypesof, 3, 167, 3},     {qzw::kQzNewIcon, 2, 222, 5},
      {qzw::kQzIconInsert, 2, 262, 7}, {qzw::kQzIconGetpixel, 3, 277, 7},
      {qzw::kQzIconScale, 3, 273, 3}, {qzw::kQzIconIntensity, 2, 225, 3},
      {qzw::kQzIconSize, 1, 282, 2},  {qzw::kWinexists, 2, 280, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "word " << c.word << " with " << c.args);
    const QZBuiltinProc* row = QZFindBuiltin(c.word);
    ASSERT_TRUE(row);
    EXPECT_EQ(QZBuiltinOp(*row, c.args), c.op);
    EXPECT_EQ(QZBuiltinPushes(*row, c.args), c.pushed);
  }
  // The icon insertion changes its icon in place and leaves nothing.
  EXPECT_EQ(QZFindBuiltin(qzw::kQzIconInsert)->result, QZBuiltinResult::kStatement);
  EXPECT_EQ(QZOp(262).pushes, 0);
  // A computed weighted pick pushes a weight and a value per option and leaves the choice.
  EXPECT_EQ(QZOp(177).rule, QZStackRule::kScaled2);
  EXPECT_EQ(QZOp(177).pushes, 1);
}

TEST(BuiltinProcs, LookupsAndDeprecatedNames) {
  EXPECT_EQ(QZFindBuiltin(qzw::kIf), nullptr);
  EXPECT_EQ(QZFindBuiltin(0xFFFF), nullptr);
  EXPECT_EQ(QZFindBuiltin(qzw::kFindText), nullptr);
  EXPECT_EQ(QZDeprecatedBuiltin(qzw::kFindText), qzw::kFindtextEx);
  EXPECT_EQ(QZDeprecatedBuiltin(qzw::kCmpText), qzw::kCmptextEx);
  EXPECT_EQ(QZDeprecatedBuiltin(qzw::kSortText), qzw::kSorttextEx);
  EXPECT_EQ(QZDeprecatedBuiltin(qzw::kCKey), qzw::kCkeyEx);
  EXPECT_EQ(QZDeprecatedBuiltin(qzw::kFindtext), 0);
  const QZBuiltinProc* sleep = QZFindBuiltin(qzw::kSleep);
  ASSERT_TRUE(sleep);
  EXPECT_EQ(sleep->defaults, 1);
  EXPECT_EQ(sleep->defaultValue, 0.0f);
  EXPECT_EQ(QZFindBuiltin(qzw::kQzIconIntensity)->defaultValue, -1.0f);
}

}  // namespace
