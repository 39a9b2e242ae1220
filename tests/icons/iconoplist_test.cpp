/*
 * Checks an icon operation list at byte level: the appenders build little-endian records in a
 * growing buffer, and NextIconId walks those records to pick out icon ids. Each test fills fresh
 * lists and compares raw bytes, lengths or returned ids. The last test covers the free functions
 * for operand counts and direction mapping.
 */
#include "libvorn/icons/iconoplist.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Passes the length because encoded operands can hold zero bytes, which would end a plain C string
// early.
std::string Bytes(const IconOpList& l) { return std::string(l.bytes, l.length); }

TEST(IconOpListTest, WritersGiveTheLittleEndianBytes) {
  struct Case {
    const char* name;
    void (*write)(IconOpList&);
    // Expected bytes carry an explicit length for the same reason; the text case splits its
    // literal so that "ab" is not read as part of the hex escape.
    std::string bytes;
  } cases[] = {
      {"icon", [](IconOpList& l) { l.AppendIcon(0x01020304, 8); }, std::string("\x01\x04\x03\x02\x01\x08", 6)},
      {"colour", [](IconOpList& l) { l.AppendColor(0x80FF0011); }, std::string("\x03\x11\x00\xFF\x80", 5)},
      {"number", [](IconOpList& l) { l.AppendNumber(1.0f); }, std::string("\x04\x00\x00\x80\x3F", 5)},
      {"text", [](IconOpList& l) { l.AppendText("ab"); }, std::string("\x05" "ab\0", 4)},
      {"empty text", [](IconOpList& l) { l.AppendText(""); }, std::string("\x05\0", 2)},
      {"dup and s16", [](IconOpList& l) { l.AppendDup(); l.AppendByte('K'); l.AppendS16(-2); l.AppendS16(4096); },
       std::string("\x06K\xFE\xFF\x00\x10", 6)},
  };
  for (const Case& c : cases) {
    IconOpList l;
    c.write(l);
    EXPECT_EQ(c.bytes, Bytes(l)) << c.name;
    // The terminating NUL sits just past length and is not counted in it.
    EXPECT_EQ(0, l.bytes[l.length]) << c.name;
  }
}

TEST(IconOpListTest, GrowthCopiesAndTheEvaluatedMark) {
  IconOpList l;
  EXPECT_EQ(50, l.capacity);
  EXPECT_FALSE(l.IsEvaluated());
  for (int i = 0; i < 49; ++i) l.AppendByte('D');
  EXPECT_EQ(50, l.capacity);
  l.AppendByte('D');  // 50 bytes need the NUL's room
  EXPECT_EQ(100, l.capacity);
  std::string big(300, 'x');
  l.AppendText(big.c_str());
  // 50 single bytes plus opcode, 300 characters and NUL: 50 + 302 = 352.
  EXPECT_EQ(352, l.length);
  EXPECT_GT(l.capacity, l.length);
  IconOpList copy(l);
  EXPECT_EQ(l.capacity, copy.capacity);
  EXPECT_EQ(Bytes(l), Bytes(copy));
  copy.MarkEvaluated();
  EXPECT_TRUE(copy.IsEvaluated());
  EXPECT_EQ("?", Bytes(copy));
  EXPECT_EQ(352, l.length);
}

TEST(IconOpListTest, NextIconIdSkipsOperandsAndStopsOnTruncation) {
  IconOpList l;
  l.AppendIcon(5, 8);
  l.AppendByte('J');
  l.AppendByte(25);  // 25 values claimed, 20 stored
  // Skipping 25 floats would need 20 more bytes, but only 16 follow, so id 7 would be lost.
  for (int i = 0; i < 20; ++i) l.AppendFloat(1);
  // This text byte equals the icon opcode and must not be taken for a record.
  l.AppendText("\x01");
  l.AppendByte(2);
  l.AppendIcon(7, 1);
  l.AppendIcon(5, 8);
  int cursor = 0;
  EXPECT_EQ(5, l.NextIconId(&cursor));
  EXPECT_EQ(7, l.NextIconId(&cursor));
  EXPECT_EQ(5, l.NextIconId(&cursor));
  EXPECT_EQ(-1, l.NextIconId(&cursor));
  IconOpList cut;
  cut.AppendByte('L');
  cut.AppendS16(1);
  cut.AppendIcon(9, 8);  // inside the crop's operands
  cursor = 0;
  EXPECT_EQ(-1, cut.NextIconId(&cursor));
  // Two id bytes where four are needed: the result is -1, not a partial id.
  IconOpList shortIcon;
  shortIcon.AppendByte(1);
  shortIcon.AppendS16(9);
  cursor = 0;
  EXPECT_EQ(-1, shortIcon.NextIconId(&cursor));
}

TEST(IconOpListTest, OperandCountsAndDirections) {
  EXPECT_EQ(0, IconOpOperandCount(1));
  EXPECT_EQ(0, IconOpOperandCount('?'));
  EXPECT_EQ(2, IconOpOperandCount('@'));
  EXPECT_EQ(2, IconOpOperandCount('M'));
  EXPECT_EQ(3, IconOpOperandCount('A'));
  EXPECT_EQ(3, IconOpOperandCount('H'));
  EXPECT_EQ(1, IconOpOperandCount('K'));
  EXPECT_EQ(1, IconOpOperandCount(90));
  const int dirs[] = {1, 2, 4, 5, 6, 8, 9, 10};
  const int index[] = {1, 0, 2, 6, 4, 3, 7, 5};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(index[i], DirToIconIndex(dirs[i]));
    EXPECT_EQ(dirs[i], IconIndexToDir(index[i]));
  }
  EXPECT_EQ(255, DirToIconIndex(0));
  EXPECT_EQ(255, DirToIconIndex(3));
  // 255 does not round-trip: it maps back to direction 2.
  EXPECT_EQ(2, IconIndexToDir(255));
}

}  // namespace
