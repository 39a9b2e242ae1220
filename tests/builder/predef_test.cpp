// The predefined-name table: fixed ids that compiler and server share, one text per id.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "libvorn/builder/predef.h"

// Walks the table of predefined names in two ways. The first test inserts each text into a set to
// find repeats, then compares chosen ids with their texts and numbers. The second looks at the
// first character of the two reserved entries.
TEST(PredefinedNames, TextsAreUniqueAndSitAtTheirIds) {
  std::set<std::string> seen;
  // insert reports false in second when the text is already in the set, so a repeat is named in
  // the failure message.
  for (const char* text : kPredefinedNames) EXPECT_TRUE(seen.insert(text).second) << "twice: " << text;

  struct Row {
    uint16_t id;
    const char* text;
  } rows[] = {
      {kPredefEmpty, ""},         {kPredefExit, "Exit"},        {kPredefEnter, "Enter"},
      {kPredefDel, "Del"},        {kPredefLogout, "Logout"},    {kPredefDot, "."},
      {kPredefTopic, "Topic"},    {kPredefIcon, "icon"},        {kPredefLayer, "layer"},
      {kPredefParentType, "parent_type"}, {kPredefObjPath, "/obj"}, {kPredefAtomMovablePath, "/atom/movable"},
      {kPredefDefault, "default"}, {kPredefMsWindows, "MS Windows"}, {kPredefIconProc, "Icon"},
      {kPredefRscFile, "RscFile"}, {kPredefGlideSize, "glide_size"},
  };
  for (const Row& r : rows) EXPECT_STREQ(kPredefinedNames[r.id], r.text) << "id " << r.id;
  // Literal numbers are needed as well: the rows above would still match if a constant and its
  // table entry moved together.
  EXPECT_EQ(kPredefExit, 1);
  EXPECT_EQ(kPredefDot, 34);
  EXPECT_EQ(kPredefTopic, 35);
  EXPECT_EQ(kPredefIcon, 43);
  EXPECT_EQ(kPredefLayer, 115);
  EXPECT_EQ(kPredefParentType, 130);
  EXPECT_EQ(kPredefDefault, 142);
  EXPECT_EQ(kPredefRscFile, 175);
  EXPECT_EQ(kPredefGlideSize, 235);
}

TEST(PredefinedNames, ReservedTextsAreNoNameAWorldCanDefine) {
  for (uint16_t id : {kPredefReserved140, kPredefReserved196}) {
    const char* text = kPredefinedNames[id];
    // An empty text would pass the next check without proving anything, since '\0' is neither a
    // letter, '_' nor '/'.
    ASSERT_NE(text[0], '\0');
    EXPECT_FALSE(isalpha((unsigned char)text[0]) || text[0] == '_' || text[0] == '/') << text;
  }
  EXPECT_EQ(kPredefReserved140, 140);
  EXPECT_EQ(kPredefReserved196, 196);
}
