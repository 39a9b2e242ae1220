/*
 * Checks how text with formatting becomes a TextMovie, a run-length list of styled cells, and how
 * single cells are merged and compared. Cells builds a movie from text and flattens it to one
 * string, so a table row can state character, count, flags and colours together.
 */
#include "libvorn/utils/cellprn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "libvorn/builder/textmacros.h"

namespace {

// Cells written as char*count:flags:fg/bg.
std::string Cells(const std::string& text) {
  TextMovie* movie = MakeTextMovie(text.c_str());
  if (!movie) return "(none)";
  std::string out;
  for (int i = 0; i < movie->count; ++i) {
    const TextCell& c = movie->cells[i];
    char buf[96];
    snprintf(buf, sizeof buf, "%s%c*%d:%d:%d,%d,%d/%d,%d,%d", i ? " " : "", c.character, c.count,
             c.flags, c.fgRed, c.fgGreen, c.fgBlue, c.bgRed, c.bgGreen, c.bgBlue);
    out += buf;
  }
  EXPECT_EQ(0, movie->currentCell);
  EXPECT_EQ(0, movie->tickCounter);
  // Releases the cells only; the movie struct is a separate allocation and needs its own free.
  FreeTextMovie(movie);
  free(movie);
  return out;
}

// Neighbouring equal characters share a cell of at most 255, so 300 letters split into 255 and 45.
// Control codes and the matching tags must give the same cell. In the row with a blank, the first
// space is the separator and the second the character.
TEST(TextMovieTest, CellsTable) {
  const std::string bold = std::string("\xFF") + static_cast<char>(kFmtBold);
  const std::string red = std::string("\xFF") + static_cast<char>(kFmtRed);
  struct Case {
    std::string text;
    std::string cells;
  } cases[] = {
      {"a", "a*1:0:192,192,192/0,0,0"},
      {"aaa", "a*3:0:192,192,192/0,0,0"},
      {"a b", "a*1:0:192,192,192/0,0,0  *1:0:192,192,192/0,0,0 b*1:0:192,192,192/0,0,0"},
      {red + bold + "@", "@*1:1:255,0,0/0,0,0"},
      {"<font color=red><b>@</b></font>", "@*1:1:255,0,0/0,0,0"},
      {"<font bgcolor=#000010>#</font>", "#*1:32:192,192,192/0,0,16"},
      {"<i><u><s>x", "x*1:14:192,192,192/0,0,0"},
      {"", ""},
      {std::string(300, 'z'), "z*255:0:192,192,192/0,0,0 z*45:0:192,192,192/0,0,0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.cells, Cells(c.text)) << c.text;
}

TEST(TextMovieTest, MergeAndEquality) {
  TextCell source, target;
  InitTextCell(&target);
  EXPECT_EQ(255, target.character);
  EXPECT_EQ(1, target.count);
  EXPECT_EQ(192, target.fgGreen);
  EXPECT_EQ(-1.0f, target.bgLayer);

  // Character 255 means no letter, and flag 32 means that the cell has a background. Letter and
  // background are decided apart: in the fifth row the source's letter loses with layer 2 against
  // 3, but its background is taken despite layer 2 against 5, because the target has none.
  struct Case {
    int srcChar, srcFlags;
    float srcFg, srcBg;
    int dstChar, dstFlags;
    float dstFg, dstBg;
    int wantChar, wantFlags, wantBgRed;
  } cases[] = {
      {'s', 0, 2, -1, 't', 0, 3, -1, 't', 0, 0},          // lower layer: the target keeps its letter
      {'s', 1, 3, -1, 't', 0, 3, -1, 's', 1, 0},          // equal layers: the source wins
      {'s', 0, 2, -1, 255, 0, 3, -1, 's', 0, 0},          // the target has no letter
      {255, 0, 9, -1, 't', 0, 3, -1, 't', 0, 0},          // the source has none
      {'s', 32, 2, 2, 't', 0, 3, 5, 't', 32, 9},          // no background yet: taken
      {'s', 32, 2, 2, 't', 32, 3, 5, 't', 32, 0},         // lower background layer: kept
      {'s', 32, 5, 5, 't', 32, 3, 5, 's', 32, 9},         // flags copied, background taken
  };
  for (const Case& c : cases) {
    InitTextCell(&source);
    InitTextCell(&target);
    source.character = static_cast<uint8_t>(c.srcChar);
    source.flags = static_cast<uint8_t>(c.srcFlags);
    source.fgLayer = c.srcFg;
    source.bgLayer = c.srcBg;
    // The target starts with 0 here, so a 9 afterwards shows that the source's background was
    // copied.
    source.bgRed = 9;
    target.character = static_cast<uint8_t>(c.dstChar);
    target.flags = static_cast<uint8_t>(c.dstFlags);
    target.fgLayer = c.dstFg;
    target.bgLayer = c.dstBg;
    MergeTextCell(&source, &target);
    EXPECT_EQ(c.wantChar, target.character) << c.srcChar << " over " << c.dstChar;
    EXPECT_EQ(c.wantFlags, target.flags) << c.srcChar << " over " << c.dstChar;
    EXPECT_EQ(c.wantBgRed, target.bgRed) << c.srcChar << " over " << c.dstChar;
  }

  InitTextCell(&source);
  InitTextCell(&target);
  // Count and layer differ and the cells still compare equal, while a changed colour makes them
  // unequal.
  source.count = 7;
  source.fgLayer = 4;
  EXPECT_TRUE(TextCellsEqual(&source, &target));
  target.fgBlue = 1;
  EXPECT_FALSE(TextCellsEqual(&source, &target));
  EXPECT_TRUE(TextCellsEqual(nullptr, nullptr));
  EXPECT_FALSE(TextCellsEqual(&source, nullptr));
}

TEST(TextMovieTest, NewTextMovie) {
  EXPECT_EQ(nullptr, NewTextMovie(nullptr));
  uint16_t n = 4;
  TextMovie* movie = NewTextMovie(&n);
  ASSERT_NE(nullptr, movie);
  EXPECT_EQ(4, movie->count);
  EXPECT_EQ(0, movie->currentCell);
  EXPECT_EQ(0, movie->tickCounter);
  for (int i = 0; i < 4; ++i) InitTextCell(&movie->cells[i]);
  FreeTextMovie(movie);
  EXPECT_EQ(nullptr, movie->cells);
  free(movie);
}

}  // namespace
