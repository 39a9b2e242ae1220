/*
 * Exercises icon files in both directions: the metadata text, the PNG that carries it, and the
 * sheet that joins an icon's frames into one image. Going out, PackIconSheet builds the sheet and
 * WriteIconPng stores it with the metadata. Coming back, ReadIconPng makes the states from the
 * text and CutIconSheet then fills their pixels, so the cut has to follow the read. Many inputs
 * and checks go through the vorntest PNG helpers, so a mistake shared by reader and writer does
 * not cancel itself out.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/icons/icon.h"
#include "libvorn/icons/iconfile.h"
#include "tests/testlib/icondefaults.h"
#include "tests/testlib/plainimages.h"

namespace {

using vorntest::PlainPng;

// Packs a pixel with red in the lowest byte and alpha in the highest: P(1, 2, 3, 255) is
// 0xFF030201. Tests rely on this when they take alpha as v >> 24 or split a pixel into R, G, B, A
// bytes.
uint32_t P(int r, int g, int b, int a) {
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// Tests below change the process-wide icon size and tiling defaults without putting them back, so
// the state each one starts in rests on this base class.
class IconFileTest : public vorntest::IconDefaultsTest {};

// Rewinds first, so a file can be read straight after it was written or read again later. The
// pixels are copied into a vector and the reader's buffer is released with free, which spares
// callers the ownership. A failed read is recorded but does not stop the test; with no buffer the
// result is empty.
std::vector<uint32_t> ReadAll(FILE* f, int* w, int* h, Icon* icon = nullptr) {
  rewind(f);
  uint32_t* px = nullptr;
  *w = *h = 0;
  EXPECT_TRUE(ReadIconPng(f, &px, w, h, icon));
  std::vector<uint32_t> out;
  if (px) out.assign(px, px + size_t(*w) * size_t(*h));
  free(px);
  return out;
}

TEST_F(IconFileTest, MetadataGoldenText) {
  Icon icon;
  icon.width = 2;
  icon.height = 3;
  IconState* walk = new IconState(2, 3, kIconStateRewind | kIconStateMovement, 3);
  walk->SetName("walk");
  // The constructor is not told the icon's size, so the cells are brought to 2 x 3 here, before
  // their delays and hotspot are set.
  for (IconFrame* cell : walk->cells) cell->Reset(2, 3);
  walk->Cell(0, 1)->delay = 0.25f;
  walk->Cell(1, 1)->delay = 7;  // only the first direction's delays are written
  walk->Cell(0, 2)->delay = 2;
  // A hotspot is one index, x + y * width. With width 2, x = 1 and y = 2 give 5. The file line is
  // "1,2,2": x, y and the cell number counted from 1. Directions vary fastest, so direction 1 of
  // frame 0 is the second cell.
  walk->Cell(1, 0)->hotspot = 1 + 2 * 2;
  icon.AddState(walk, -1);
  IconState* quoted = new IconState(1, 2, 0, 0);
  quoted->SetName("a\"b\\c");
  quoted->cells[1]->delay = 1.5f;
  icon.AddState(quoted, -1);
  icon.AddState(new IconState(1, 1, 0, 0), -1);
  // Tile states are derived from whole images and stay out of the text, which is why four states
  // go in and three come back.
  IconState* tile = new IconState(1, 1, kIconStateTile, 0);
  tile->SetName("walk 0,0");
  icon.AddState(tile, -1);
  // Starting from 0 makes the later check for 1 prove that writing the metadata sets the type.
  icon.type = 0;
  char* text = nullptr;
  ASSERT_TRUE(WriteIconMetadata(&icon, &text));
  EXPECT_EQ(1u, icon.type);
  EXPECT_STREQ(
      "# BEGIN QZI\n"
      "version = 4.0\n"
      "\twidth = 2\n"
      "\theight = 3\n"
      "state = \"walk\"\n"
      "\tdirs = 2\n"
      "\tframes = 3\n"
      "\tdelay = 1,0.25,2\n"
      "\tloop = 3\n"
      "\trewind = 1\n"
      "\tmovement = 1\n"
      "\thotspot = 1,2,2\n"
      "state = \"a\\\"b\\\\c\"\n"
      "\tdirs = 1\n"
      "\tframes = 2\n"
      "\tdelay = 1,1.5\n"
      "state = \"\"\n"
      "\tdirs = 1\n"
      "\tframes = 1\n"
      "# END QZI\n",
      text);

  // Read back: the same states, names, delays, flags and hotspot.
  Icon back;
  EXPECT_TRUE(ParseIconMetadata(text, &back));
  free(text);
  ASSERT_EQ(3, back.Count());
  EXPECT_STREQ("walk", back.states[0]->name);
  EXPECT_STREQ("a\"b\\c", back.states[1]->name);
  EXPECT_STREQ("", back.states[2]->name);
  EXPECT_EQ(kIconStateRewind | kIconStateMovement, back.states[0]->flags);
  EXPECT_EQ(3, back.states[0]->loop);
  // Direction 1 had a delay of 7, but the text holds a single list taken from direction 0 and the
  // parser applies it to every direction, so 0.25 comes back.
  EXPECT_EQ(0.25f, back.states[0]->Cell(1, 1)->delay);
  EXPECT_EQ(2.0f, back.states[0]->Cell(0, 2)->delay);
  EXPECT_EQ(5, back.states[0]->Cell(1, 0)->hotspot);
  EXPECT_EQ(1.5f, back.states[1]->Cell(0, 1)->delay);

  // A plain PNG type has no metadata to write. The call fails and also clears the output pointer,
  // which still held the text freed above.
  Icon plain;
  plain.type = kImagePng;
  EXPECT_FALSE(WriteIconMetadata(&plain, &text));
  EXPECT_EQ(nullptr, text);
  EXPECT_FALSE(WriteIconMetadata(nullptr, &text));
}

TEST_F(IconFileTest, MetadataKeysMatchOnLettersAndDigits) {
  // Only the sign of the result counts, as with strcmp. Case, spaces and punctuation are ignored,
  // so "" equals "--". Null sorts before any string and equals another null.
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"# BEGIN QZI", "#begin qzi", 0}, {"BEGIN-QZI", "# BEGIN QZI", 0}, {" WIDTH ", "width", 0},
      {"widths", "width", 1},           {"a", "b", -1},                  {nullptr, "a", -1},
      {"a", nullptr, 1},                {nullptr, nullptr, 0},            {"", "--", 0},
  };
  for (const Case& c : cases) {
    int r = MatchMetadataKey(c.a, c.b);
    EXPECT_EQ(c.sign, (r > 0) - (r < 0)) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
  }
}

TEST_F(IconFileTest, MetadataParserSkipsImpossibleAndHostileValues) {
  // Lines outside the begin and end markers are ignored, so "before" and "after" make no states. A
  // bad value is dropped on its own line and leaves the earlier value standing; parsing goes on
  // and still reports success.
  const char* text =
      "state = \"before\"\n"
      "#begin qzi\n"
      "dirs = 4\n"                       // before any state: ignored
      "WIDTH=40\n"
      " Height = 8\n"
      "state = \"a\"\n"
      "\tdirs = 0\n"                     // impossible: skipped
      "\tframes = 3\n"
      "\tdelay = 2\n"                    // short list: the rest take the first number
      "\thotspot = 1,2\n"                // two numbers: ignored
      "\thotspot = 1,2,0\n"              // cell 0: ignored
      "\thotspot = 40,2,1\n"             // x past the width: ignored
      "\thotspot = 39,7,3\n"
      "\tloop =\n"
      "\trewind = 1\n"
      "\trewind = 0\n"
      "\tmovement = 7\n"
      "no equals sign\n"
      "version = 9.9\n"
      "state = \"b\"\n"
      "\tframes = 1000000000\n"          // far too many cells: skipped
      "\tdirs = 100000\n"                // so is this
      "\tframes = 2\n"
      "\tdelay = -2,.5\n"               // '-' and '.' are not part of a number
      "state = open \"quote\n"
      "state =  bare name  \n"
      "state =\n"
      "# END QZI\n"
      "state = \"after\"\n";
  Icon icon;
  EXPECT_TRUE(ParseIconMetadata(text, &icon));
  EXPECT_EQ(40, icon.width);
  EXPECT_EQ(8, icon.height);
  ASSERT_EQ(5, icon.Count());
  const IconState* a = icon.states[0];
  EXPECT_STREQ("a", a->name);
  EXPECT_EQ(1, a->dirs);
  EXPECT_EQ(3, a->frames);
  for (const IconFrame* cell : a->cells) EXPECT_EQ(2.0f, cell->delay);
  EXPECT_EQ(-1, a->cells[0]->hotspot);
  EXPECT_EQ(-1, a->cells[1]->hotspot);
  // Of the four hotspot lines only "39,7,3" is usable: x may run from 0 to 39 at width 40, and
  // cell number 3 is cells[2]. The stored index is 39 + 7 * 40 = 319.
  EXPECT_EQ(39 + 7 * 40, a->cells[2]->hotspot);
  EXPECT_EQ(0, a->loop);
  // The later "rewind = 0" clears the flag set one line before, while "movement = 7" sets its flag
  // because any nonzero number does.
  EXPECT_EQ(kIconStateMovement, a->flags);
  const IconState* b = icon.states[1];
  EXPECT_EQ(1, b->dirs);
  // Both oversized counts were skipped one by one, so the state kept its single direction and the
  // later "frames = 2" still applied.
  EXPECT_EQ(2, b->frames);
  EXPECT_EQ(2.0f, b->Cell(0, 0)->delay);
  // Only digits start a number here: "-2,.5" gives 2 and then 5, not -2 and 0.5.
  EXPECT_EQ(5.0f, b->Cell(0, 1)->delay);
  EXPECT_STREQ("open \"quote", icon.states[2]->name);
  EXPECT_STREQ("bare name", icon.states[3]->name);
  EXPECT_STREQ("", icon.states[4]->name);

  Icon none;
  // Without a begin line the text is not metadata at all, so the parse fails and adds no state.
  EXPECT_FALSE(ParseIconMetadata("state = \"x\"\n", &none));
  EXPECT_EQ(0, none.Count());
}

// Every colour type reads as RGBA.
TEST_F(IconFileTest, ReadsEveryColourType) {
  // Shared by the 8-bit and 2-bit grey cases. Two-bit samples are stretched by 85, so 0, 3, 1, 2
  // become 0, 255, 85, 170.
  std::vector<uint32_t> want = {P(0, 0, 0, 255), P(255, 255, 255, 255), P(85, 85, 85, 255),
                                P(170, 170, 170, 255)};
  struct Case {
    const char* name;
    PlainPng png;
    std::vector<uint32_t> expect;
  };
  std::vector<Case> cases;
  {
    PlainPng p;
    p.width = 4;
    p.colorType = PNG_COLOR_TYPE_GRAY;
    p.rows = {{0, 255, 85, 170}};
    cases.push_back({"grey 8", p, want});
  }
  {
    PlainPng p;
    p.width = 4;
    p.colorType = PNG_COLOR_TYPE_GRAY;
    p.depth = 2;
    p.rows = {{0x00 | 0x30 | 0x04 | 0x02}};  // 0, 3, 1, 2
    cases.push_back({"grey 2", p, want});
  }
  {
    PlainPng p;
    p.width = 2;
    p.colorType = PNG_COLOR_TYPE_GRAY;
    p.depth = 1;
    // The top two bits, 01, are the two pixels: black, then white.
    p.rows = {{0x40}};
    cases.push_back({"grey 1", p, {P(0, 0, 0, 255), P(255, 255, 255, 255)}});
  }
  {
    PlainPng p;
    p.width = 2;
    p.colorType = PNG_COLOR_TYPE_GRAY;
    p.depth = 4;
    // Four-bit samples are stretched by 17: 5 becomes 85 and 15 becomes 255.
    p.rows = {{0x5F}};
    cases.push_back({"grey 4", p, {P(85, 85, 85, 255), P(255, 255, 255, 255)}});
  }
  {
    PlainPng p;
    p.width = 2;
    p.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    p.rows = {{10, 0, 200, 128}};
    cases.push_back({"grey alpha", p, {P(10, 10, 10, 0), P(200, 200, 200, 128)}});
  }
  {
    PlainPng p;
    p.width = 1;
    p.colorType = PNG_COLOR_TYPE_RGB;
    p.depth = 16;
    // Samples are big-endian and the high byte is kept. The last one, 0xFF00, tells this apart
    // from rounding to the nearest 8-bit value, which would give 254 instead of 255.
    p.rows = {{0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x00}};
    cases.push_back({"rgb 16", p, {P(0x12, 0xAB, 0xFF, 255)}});
  }
  {
    PlainPng p;
    p.width = 3;
    p.colorType = PNG_COLOR_TYPE_PALETTE;
    p.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    // The transparency list may be shorter than the palette; entries past its end, here the third,
    // are opaque.
    p.trns = {0, 100};
    p.rows = {{0, 1, 2}};
    cases.push_back({"palette trns", p, {P(1, 2, 3, 0), P(4, 5, 6, 100), P(7, 8, 9, 255)}});
  }
  {
    PlainPng p;
    // 5 x 5 is the smallest size at which all seven interlace passes hold at least one pixel. Red
    // and green encode column and row, so a pixel put in the wrong place shows up.
    p.width = 5;
    p.height = 5;
    p.interlace = true;
    std::vector<uint32_t> px;
    for (int y = 0; y < 5; ++y) {
      std::vector<uint8_t> row;
      for (int x = 0; x < 5; ++x) {
        uint32_t v = P(x * 40, y * 40, x + y, 255 - x);
        px.push_back(v);
        for (int k = 0; k < 4; ++k) row.push_back(uint8_t(v >> (8 * k)));
      }
      p.rows.push_back(row);
    }
    cases.push_back({"interlaced rgba", p, px});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FILE* f = vorntest::WritePlainPng(c.png);
    int w = 0, h = 0;
    EXPECT_EQ(c.expect, ReadAll(f, &w, &h));
    EXPECT_EQ(c.png.width, w);
    EXPECT_EQ(c.png.height, h);
    fclose(f);
  }
}

TEST_F(IconFileTest, TextChunksDecideTheType) {
  PlainPng p;
  p.rows = {{1, 2, 3, 255}};
  int w, h;
  // No text: pixels only, the type and states are kept.
  FILE* f = vorntest::WritePlainPng(p);
  Icon icon;
  // The same icon goes through all the steps below. Its type and one state must first survive a
  // file without text, and are then there to be cleared by the description.
  icon.type = kImageGif;
  icon.AddState(new IconState(1, 1, 0, 0), -1);
  ReadAll(f, &w, &h, &icon);
  EXPECT_EQ(uint32_t(kImageGif), icon.type);
  EXPECT_EQ(1, icon.Count());
  fclose(f);
  // A description without the begin line: a cleared icon of type 3.
  p.key = "Description";
  // The state line is there on purpose: with no begin line it must not produce a state.
  p.text = "made by hand\nstate = \"x\"\n";
  f = vorntest::WritePlainPng(p);
  ReadAll(f, &w, &h, &icon);
  EXPECT_EQ(uint32_t(kImagePng), icon.type);
  EXPECT_EQ(0, icon.Count());
  fclose(f);
  // A comment with metadata: type 1 with its states.
  p.key = "Comment";
  p.text = "# BEGIN QZI\nstate = \"x\"\n\tdirs = 4\n# END QZI\n";
  f = vorntest::WritePlainPng(p);
  ReadAll(f, &w, &h, &icon);
  EXPECT_EQ(uint32_t(kImageIconFile), icon.type);
  ASSERT_EQ(1, icon.Count());
  EXPECT_EQ(4, icon.states[0]->dirs);
  // Without pixel output the size alone comes back.
  rewind(f);
  // Zeroed again so that the width check sees what this call wrote and not the previous result.
  w = h = 0;
  EXPECT_TRUE(ReadIconPng(f, nullptr, &w, &h, nullptr));
  EXPECT_EQ(1, w);
  fclose(f);
}

// A PNG header announcing 100,000 x 100,000 pixels is refused from the header alone.
TEST_F(IconFileTest, OversizedHeaderIsRefused) {
  std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Chunk type and data together, since the CRC covers both. Width and height are big-endian:
  // 0x000186A0 is 100,000. The CRC is valid, so the header is not turned down as damaged.
  uint8_t ihdr[17] = {'I', 'H', 'D', 'R', 0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 8, 6, 0, 0, 0};
  uint32_t crc = uint32_t(crc32(0, ihdr, 17));
  for (uint8_t b : {0, 0, 0, 13}) bytes.push_back(b);
  bytes.insert(bytes.end(), ihdr, ihdr + 17);
  for (int k = 3; k >= 0; --k) bytes.push_back(uint8_t(crc >> (8 * k)));
  for (int side : {100000, 20000}) {
    ihdr[4] = uint8_t(side >> 24);
    FILE* f = tmpfile();
    // The second round patches the header to 20,000 = 0x4E20 a side. That is 400,000,000 pixels,
    // or 1.6 GB at 4 bytes each, which still fits in 32 bits, unlike the 10,000,000,000 pixels of
    // the first round. In the file the chunk type starts at byte 12 and the CRC at byte 29, so
    // both must be rewritten together.
    if (side == 20000) {
      for (int k : {4, 8}) {
        ihdr[k] = 0;
        ihdr[k + 1] = 0;
        ihdr[k + 2] = uint8_t(side >> 8);
        ihdr[k + 3] = uint8_t(side);
      }
      crc = uint32_t(crc32(0, ihdr, 17));
      memcpy(bytes.data() + 12, ihdr, 17);
      for (int k = 3; k >= 0; --k) bytes[size_t(29 + 3 - k)] = uint8_t(crc >> (8 * k));
    }
    fwrite(bytes.data(), 1, bytes.size(), f);
    rewind(f);
    // A non-null start value shows that a refused read sets the pointer to null, so a caller never
    // frees garbage.
    uint32_t* px = reinterpret_cast<uint32_t*>(1);
    int w = -1, h = -1;
    EXPECT_FALSE(ReadIconPng(f, &px, &w, &h, nullptr)) << side;
    EXPECT_EQ(nullptr, px);
    rewind(f);
    EXPECT_FALSE(ReadIconPng(f, nullptr, &w, &h, nullptr)) << side;
    fclose(f);
  }
  FILE* f = tmpfile();
  fputs("not a png at all", f);
  rewind(f);
  EXPECT_FALSE(IsPngFile(f));
  // The signature check has to leave the file position where it was, so that a read can follow
  // directly.
  EXPECT_EQ(0, ftell(f));
  EXPECT_FALSE(ReadIconPng(f, nullptr, nullptr, nullptr, nullptr));
  fclose(f);
}

// Palette depths, checked by the independent reader.
TEST_F(IconFileTest, PaletteDepthsAndTransparency) {
  // Two colours fit 1 bit and four fit 2 bits, 4 bits serve up to 15, and 16 already take 8. Five
  // opaque colours plus one shared transparent entry make six, hence 4 bits. A 257th colour, or
  // any partly transparent pixel, switches the file to RGBA.
  struct Case {
    int colours;
    bool transparent;
    bool halfAlpha;
    int depth, colorType;
  } cases[] = {
      {2, false, false, 1, PNG_COLOR_TYPE_PALETTE},  {4, false, false, 2, PNG_COLOR_TYPE_PALETTE},
      {15, false, false, 4, PNG_COLOR_TYPE_PALETTE}, {16, false, false, 8, PNG_COLOR_TYPE_PALETTE},
      {5, true, false, 4, PNG_COLOR_TYPE_PALETTE},   {256, false, false, 8, PNG_COLOR_TYPE_PALETTE},
      {257, false, false, 8, PNG_COLOR_TYPE_RGB_ALPHA}, {3, false, true, 8, PNG_COLOR_TYPE_RGB_ALPHA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.colours << " colours");
    std::vector<uint32_t> px;
    // Red carries the low byte of i and green the rest, so all colours differ even at 257: i = 256
    // gives P(0, 1, 7, 255).
    for (int i = 0; i < c.colours; ++i) px.push_back(P(i % 256, i / 256, 7, 255));
    if (c.transparent) {
      // Two different transparent colours after an opaque one: both become index 0.
      px.push_back(P(1, 1, 1, 0));
      px.push_back(P(2, 2, 2, 0));
    }
    if (c.halfAlpha) px.push_back(P(9, 9, 9, 128));
    FILE* f = tmpfile();
    ASSERT_TRUE(WriteIconPng(f, px.data(), int(px.size()), 1, nullptr));
    vorntest::PngHeader h = vorntest::ReadPlainPngHeader(f);
    EXPECT_EQ(c.depth, h.depth);
    EXPECT_EQ(c.colorType, h.colorType);
    EXPECT_EQ(c.transparent ? 1 : 0, h.trns);
    int w, hh;
    std::vector<uint32_t> back = ReadAll(f, &w, &hh);
    ASSERT_EQ(px.size(), back.size());
    for (size_t i = 0; i < px.size(); ++i) {
      // Transparent pixels share one palette entry and lose their own colour, so only their alpha
      // can be compared.
      if ((px[i] >> 24) == 0)
        EXPECT_EQ(0u, back[i] >> 24) << i;
      else
        EXPECT_EQ(px[i], back[i]) << i;
    }
    fclose(f);
  }
}

// An icon of 3 frames of 32 x 32 in one state: a 64 x 64 sheet, delays 1,1,1, and a full round
// trip through the icon file.
TEST_F(IconFileTest, IconFileRoundTrip) {
  Icon icon;
  IconState* s = new IconState(1, 3, 0, 0);
  s->SetName("q\"\\");
  // Red tells the frames apart (0, 50, 100), and green with blue count the pixel's index, so a
  // swapped frame or a shifted pixel fails the comparison.
  for (IconFrame* cell : s->cells)
    for (int i = 0; i < cell->count; ++i) cell->pixels[i] = P(cell->frame * 50, i % 256, i / 256, 255);
  s->cells[2]->hotspot = 33;
  icon.AddState(s, -1);
  icon.AddState(new IconState(4, 1, kIconStateMovement, 2), -1);
  uint32_t* sheet = nullptr;
  int w = 0, h = 0;
  // The last argument asks for a near-square grid; false lays all images in one row. Here 3 frames
  // plus 4 directions make 7 images.
  ASSERT_TRUE(PackIconSheet(&icon, &sheet, &w, &h, true));
  EXPECT_EQ(96, w);  // 7 images: 3 x 3 grid
  EXPECT_EQ(96, h);
  FILE* f = tmpfile();
  ASSERT_TRUE(WriteIconPng(f, sheet, w, h, &icon));
  free(sheet);
  vorntest::PngHeader header = vorntest::ReadPlainPngHeader(f);
  EXPECT_NE(std::string::npos, header.description.find("\tdelay = 1,1,1\n"));
  EXPECT_NE(std::string::npos, header.description.find("state = \"q\\\"\\\\\"\n"));

  Icon back;
  // The read creates the states from the description but leaves the pixels in the sheet; the cut
  // after it moves them into the cells.
  std::vector<uint32_t> px = ReadAll(f, &w, &h, &back);
  EXPECT_EQ(1, CutIconSheet(px.data(), w, h, &back));
  ASSERT_EQ(2, back.Count());
  EXPECT_EQ(32, back.width);
  EXPECT_STREQ("q\"\\", back.states[0]->name);
  EXPECT_EQ(33, back.states[0]->cells[2]->hotspot);
  EXPECT_EQ(4, back.states[1]->dirs);
  EXPECT_EQ(2, back.states[1]->loop);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(0, memcmp(icon.states[0]->cells[size_t(i)]->pixels,
                        back.states[0]->cells[size_t(i)]->pixels, 32 * 32 * 4))
        << i;
  fclose(f);

  // One state of 3 frames: a 2 x 2 grid with the fourth cell transparent.
  Icon three;
  IconState* t = new IconState(1, 3, 0, 0);
  for (IconFrame* cell : t->cells) cell->pixels[0] = P(1, 1, 1, 255);
  three.AddState(t, -1);
  ASSERT_TRUE(PackIconSheet(&three, &sheet, &w, &h, true));
  EXPECT_EQ(64, w);
  EXPECT_EQ(64, h);
  // Row 32, column 0 of the 64-wide sheet is the corner of the third cell, so the grid fills left
  // to right and then down. Column 32 of the same row is the unused fourth cell.
  EXPECT_EQ(P(1, 1, 1, 255), sheet[32 * 64 + 0]);
  EXPECT_EQ(0u, sheet[32 * 64 + 32]);
  free(sheet);
  ASSERT_TRUE(PackIconSheet(&three, &sheet, &w, &h, false));
  EXPECT_EQ(96, w);
  EXPECT_EQ(32, h);

  // Type 3: no metadata, and of a sheet of several images only the top-left one.
  three.type = kImagePng;
  f = tmpfile();
  // The 96 x 32 sheet is passed whole; the writer crops it to the icon's own 32 x 32.
  ASSERT_TRUE(WriteIconPng(f, sheet, w, h, &three));
  free(sheet);
  header = vorntest::ReadPlainPngHeader(f);
  EXPECT_EQ("", header.description);
  EXPECT_EQ(32u, header.width);
  EXPECT_EQ(32u, header.height);
  fclose(f);
}

TEST_F(IconFileTest, PackAndCutTiledIcons) {
  // With tiling on, the default size is the tile size: a wider image is padded up to a multiple of
  // it and split into tile states.
  SetDefaultIconSize(4, 4);
  SetDefaultIconUntiled(false);
  // A 6 x 4 image (padded 8 x 4, two tiles) of 2 frames, cut from a sheet of one row.
  Icon icon;
  ASSERT_TRUE(ParseIconMetadata("# BEGIN QZI\nwidth = 6\nheight = 4\nstate = \"w\"\nframes = 2\n"
                                "# END QZI\n", &icon));
  EXPECT_FALSE(icon.untiled);
  // Two 6-pixel images side by side. Red holds the sheet column and green the row, so each pixel
  // tells where it was cut from.
  std::vector<uint32_t> sheet(12 * 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 12; ++x) sheet[size_t(y * 12 + x)] = P(x, y, 0, 255);
  EXPECT_EQ(1, CutIconSheet(sheet.data(), 12, 4, &icon));
  // The cut changes the icon's width from 6 to the padded 8. The whole-image state stays first and
  // its tile states follow it.
  EXPECT_EQ(8, icon.width);
  ASSERT_EQ(3, icon.Count());
  EXPECT_STREQ("w 1,0", icon.states[2]->name);
  EXPECT_TRUE(icon.states[2]->IsTile());
  // Frame 1's image starts at column 6 of the sheet; its right tile holds columns 10-11 and
  // the padding beyond.
  const IconFrame* right = icon.states[2]->cells[1];
  // Column 10 is 6 for the start of frame 1 plus 4 for the left tile. Tile pixels are indexed row
  // * 4 + column.
  EXPECT_EQ(P(10, 0, 0, 255), right->pixels[0]);
  EXPECT_EQ(P(11, 3, 0, 255), right->pixels[3 * 4 + 1]);
  EXPECT_EQ(0u, right->pixels[2]);
  // Pack gives the padded cells back; cutting that sheet again gives the same tiles.
  uint32_t* packed = nullptr;
  int w, h;
  ASSERT_TRUE(PackIconSheet(&icon, &packed, &w, &h, false));
  EXPECT_EQ(16, w);
  EXPECT_EQ(4, h);
  // Frame 1 now starts at column 8, after the padding of frame 0, and holds what was column 6 of
  // the first sheet.
  EXPECT_EQ(P(6, 0, 0, 255), packed[8]);
  Icon again;
  // The width must be given as 8 this time, because the packed sheet holds padded images; with 6,
  // frame 1 would be cut from column 6, inside the padding.
  ASSERT_TRUE(ParseIconMetadata("# BEGIN QZI\nwidth = 8\nheight = 4\nstate = \"w\"\nframes = 2\n"
                                "# END QZI\n", &again));
  EXPECT_EQ(1, CutIconSheet(packed, w, h, &again));
  free(packed);
  ASSERT_EQ(3, again.Count());
  for (int t = 1; t <= 2; ++t)
    for (int f = 0; f < 2; ++f)
      EXPECT_EQ(0, memcmp(icon.states[size_t(t)]->cells[size_t(f)]->pixels,
                          again.states[size_t(t)]->cells[size_t(f)]->pixels, 64))
          << t << " " << f;
  // A group that starts with a tile state is refused.
  std::swap(again.states[0], again.states[1]);
  // A tile state needs its whole-image state in front of it. The pointer still holds the buffer
  // freed above, so the null check proves that a refused pack overwrites it.
  EXPECT_FALSE(PackIconSheet(&again, &packed, &w, &h, false));
  EXPECT_EQ(nullptr, packed);
}

TEST_F(IconFileTest, CutUntiledSheets) {
  // No states: one state per whole image of the sheet.
  Icon icon;
  icon.width = 2;
  icon.height = 2;
  std::vector<uint32_t> sheet(6 * 2, P(5, 5, 5, 255));
  EXPECT_EQ(1, CutIconSheet(sheet.data(), 6, 2, &icon));
  EXPECT_EQ(3, icon.Count());
  // A sheet narrower than its grid leaves the missing cells' frames blank.
  Icon narrow;
  ParseIconMetadata("# BEGIN QZI\nwidth = 2\nheight = 2\nstate = \"\"\nframes = 4\n# END QZI\n",
                    &narrow);
  // Passed as 4 pixels wide, the sheet holds two of the four 2 x 2 frames. The cut still succeeds,
  // and cells 2 and 3 stay transparent.
  EXPECT_EQ(1, CutIconSheet(sheet.data(), 4, 2, &narrow));
  const IconState* s = narrow.states[0];
  EXPECT_EQ(P(5, 5, 5, 255), s->cells[1]->pixels[3]);
  EXPECT_EQ(0u, s->cells[2]->pixels[0]);
  EXPECT_EQ(0u, s->cells[3]->pixels[0]);
  // The size comes from the sheet when the icon has none.
  Icon sized;
  // Three frames across 6 columns give cells 2 wide, and the single row gives the height of 2.
  ParseIconMetadata("# BEGIN QZI\nstate = \"\"\nframes = 3\n# END QZI\n", &sized);
  EXPECT_EQ(1, CutIconSheet(sheet.data(), 6, 2, &sized));
  EXPECT_EQ(2, sized.width);
  EXPECT_EQ(2, sized.height);
  // A cut that would pass the icon pixel limit is refused.
  Icon huge;
  // One such frame is 268,435,456 pixels, 1 GiB at 4 bytes each.
  ParseIconMetadata("# BEGIN QZI\nwidth = 16384\nheight = 16384\nstate = \"\"\n# END QZI\n", &huge);
  EXPECT_EQ(0, CutIconSheet(sheet.data(), 6, 2, &huge));
  // So would a tiled one whose tile states multiply its frames.
  SetDefaultIconUntiled(false);
  Icon tiles;
  ParseIconMetadata("# BEGIN QZI\nwidth = 16384\nheight = 16384\nstate = \"\"\n# END QZI\n", &tiles);
  EXPECT_EQ(0, CutIconSheet(sheet.data(), 6, 2, &tiles));
}

// A 1 x 1 PNG whose ~100-byte text asks for four 4,096 x 4,096 frames (256 MiB of blank pixels,
// within the icon pixel limit): the frames may take only a few times what the sheet holds, and
// the cut is refused before anything is allocated. The same frames over a sheet that holds
// them, and a few blank frames past a small sheet, still cut.
TEST_F(IconFileTest, BlankFramesAreBoundedByTheSheet) {
  // The first case wants 67,108,864 pixels from a 1-pixel sheet. The second wants 819,200 from the
  // same sheet and passes, so small totals are allowed whatever the ratio. The third wants 16
  // frames where the sheet holds 4, which is four times its pixels and still accepted.
  struct Case {
    int side;        // of the square sheet
    const char* text;
    int result;
  } const cases[] = {
      {1, "# BEGIN QZI\nversion = 4.0\n\twidth = 4096\n\theight = 4096\nstate = \"a\"\n"
          "\tframes = 4\n# END QZI\n", 0},
      {1, "# BEGIN QZI\nversion = 4.0\n\twidth = 64\n\theight = 64\nstate = \"a\"\n"
          "\tframes = 200\n# END QZI\n", 1},
      {64, "# BEGIN QZI\nversion = 4.0\n\twidth = 32\n\theight = 32\nstate = \"a\"\n"
           "\tframes = 16\n# END QZI\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PlainPng p;
    p.width = p.height = c.side;
    p.rows.assign(size_t(c.side), std::vector<uint8_t>(size_t(c.side) * 4, 200));
    p.key = "Description";
    p.text = c.text;
    FILE* f = vorntest::WritePlainPng(p);
    ASSERT_TRUE(f);
    Icon icon;
    icon.untiled = true;
    int w, h;
    std::vector<uint32_t> px = ReadAll(f, &w, &h, &icon);
    fclose(f);
    // Makes sure the text was taken as metadata, so that a refusal below comes from the cut and
    // not from a failed parse.
    ASSERT_EQ(uint32_t(kImageIconFile), icon.type);
    EXPECT_EQ(c.result, CutIconSheet(px.data(), w, h, &icon));
  }
}

TEST_F(IconFileTest, WritesToAFullDeviceFail) {
  // On Linux this device opens normally, but every write to it fails as if the disk were full.
  FILE* full = fopen("/dev/full", "wb");
  ASSERT_NE(nullptr, full);
  std::vector<uint32_t> px(64 * 64, P(1, 2, 3, 255));
  // Multiplying by an odd constant gives 4,096 different opaque colours, too many for a palette
  // and hard to compress. A tiny file could sit in the stdio buffer, where writes seem to succeed
  // until it is flushed.
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint32_t(i * 2654435761u) | 0xFF000000u;
  EXPECT_FALSE(WriteIconPng(full, px.data(), 64, 64, nullptr));
  fclose(full);
}

}  // namespace
