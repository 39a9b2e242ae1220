/*
 * Checks how images are recognised, read and written by building most inputs as byte arrays in
 * memory, putting them in temporary files and comparing the decoded pixels. The helpers come
 * first: they write little-endian numbers, BMP files, legacy icon files and PNG sheets, and the
 * tests vary one field at a time to reach a given branch. Later tests go through the general entry
 * points, which detect the type and then load, save or pick one frame. The world version and the
 * default icon size are shared settings that change how files are read, so the fixture sets the
 * version back to 0 around each test. File positions matter throughout: queries put them back,
 * while full reads move them and need a rewind before the next one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/icons/gifjpeg.h"
#include "libvorn/icons/icon.h"
#include "libvorn/icons/iconfile.h"
#include "libvorn/icons/iconstream.h"
#include "libvorn/icons/imageload.h"
#include "tests/testlib/icondefaults.h"
#include "tests/testlib/plainimages.h"

namespace {

using vorntest::Rgba;

class ImageLoadTest : public vorntest::IconDefaultsTest {
 protected:
  void SetUp() override {
    IconDefaultsTest::SetUp();
    SetIconWorldVersion(0);
  }
  void TearDown() override {
    IconDefaultsTest::TearDown();
    SetIconWorldVersion(0);
  }
};

typedef std::vector<uint8_t> Bytes;

// The data starts after prefix filler bytes and the file is left positioned there, so a reader
// that assumes offset 0 is caught. The caller closes the file, which also deletes it.
FILE* FromBytes(const Bytes& bytes, size_t prefix = 0) {
  FILE* f = tmpfile();
  for (size_t i = 0; i < prefix; ++i) fputc('x', f);
  // The data pointer of an empty vector may be null, so it is not handed to fwrite.
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fseek(f, long(prefix), SEEK_SET);
  return f;
}

// Reads the whole file whatever the current position is, and leaves it at the start.
Bytes FileBytes(FILE* f) {
  Bytes out;
  rewind(f);
  // An int, so that a byte of 0xFF is not mistaken for EOF.
  int c;
  while ((c = fgetc(f)) != EOF) out.push_back(uint8_t(c));
  rewind(f);
  return out;
}

// Low byte first, and bits above the lowest 16 are dropped: 0x1234 becomes 34 12.
void U16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void U32(Bytes& b, uint32_t v) {
  U16(b, v & 0xFFFF);
  U16(b, v >> 16);
}

// ---- BMP byte arrays

struct Bmp {
  uint32_t header = 40;
  // A negative height is written as its two's complement bits and marks rows stored top-down.
  int32_t width = 1, height = 1;
  // With colours at 0 the palette holds the full 2^bits entries, as in the 1 bit case with its 2
  // entries.
  uint32_t planes = 1, bits = 24, compression = 0, colours = 0;
  Bytes palette;  // 4 bytes per entry (3 after a 12-byte header)
  Bytes data;
  int64_t dataOffset = -1;  // computed when negative
};

// Lays out the file header, info header, palette and pixel data without checking that the fields
// agree, which lets the cases describe broken files. The file size field stays 0, so a reader that
// relied on it would fail on the valid cases too.
Bytes MakeBmp(const Bmp& b) {
  Bytes out = {'B', 'M'};
  U32(out, 0);
  U16(out, 0);
  U16(out, 0);
  // The computed offset is the end of the palette: 14 + 40 + 8 = 62 for a 40-byte header and two
  // 4-byte entries.
  uint32_t offset = uint32_t(b.dataOffset >= 0 ? b.dataOffset : 14 + b.header + b.palette.size());
  U32(out, offset);
  U32(out, b.header);
  // The 12-byte header has 16-bit sizes and no room for a compression or a colour count, so those
  // two fields are ignored here.
  if (b.header == 12) {
    U16(out, uint32_t(b.width));
    U16(out, uint32_t(b.height));
    U16(out, b.planes);
    U16(out, b.bits);
  } else {
    U32(out, uint32_t(b.width));
    U32(out, uint32_t(b.height));
    U16(out, b.planes);
    U16(out, b.bits);
    U32(out, b.compression);
    U32(out, 0);
    U32(out, 0);
    U32(out, 0);
    U32(out, b.colours);
    U32(out, 0);
    // Longer headers are padded with zeros, 24 of them for a 64-byte header. A header size other
    // than 12 must be at least 40, or the unsigned subtraction wraps to a huge count.
    out.resize(out.size() + (b.header - 40), 0);
  }
  out.insert(out.end(), b.palette.begin(), b.palette.end());
  out.insert(out.end(), b.data.begin(), b.data.end());
  return out;
}

// A palette of BGRx entries for the given colours.
Bytes Palette(const std::vector<uint32_t>& colours, bool core = false) {
  Bytes out;
  for (uint32_t c : colours) {
    // Red sits in the lowest byte of a packed colour, so shifting by 16 yields blue, the first
    // byte of a BMP entry.
    out.push_back(uint8_t(c >> 16));
    out.push_back(uint8_t(c >> 8));
    out.push_back(uint8_t(c));
    if (!core) out.push_back(0);
  }
  return out;
}

// Packed with red in bits 0 to 7 and alpha in bits 24 to 31; a pixel value of 0 is therefore fully
// transparent.
const uint32_t kRed = Rgba(255, 0, 0, 255), kGreen = Rgba(0, 255, 0, 255),
               kBlue = Rgba(0, 0, 255, 255), kWhite = Rgba(255, 255, 255, 255);

TEST_F(ImageLoadTest, ReadBmpVariants) {
  const Bytes pal4 = Palette({kRed, kGreen, kBlue, kWhite});
  struct Case {
    const char* name;
    Bmp bmp;
    bool ok;
    int w, h;
    std::vector<uint32_t> pixels;  // top row first
  };
  std::vector<Case> cases;
  // Takes the Bmp by value, so the caller can go on changing b for the next case without touching
  // the ones already added.
  auto add = [&](const char* name, Bmp b, bool ok, int w, int h, std::vector<uint32_t> px) {
    cases.push_back({name, b, ok, w, h, px});
  };
  Bmp b;
  b.data = {1, 2, 3, 0};  // one pixel and its pad byte
  add("1x1 at 24 bits", b, true, 1, 1, {Rgba(3, 2, 1, 255)});
  b = Bmp();
  b.width = 2;
  b.height = 2;
  // Rows are padded to a multiple of 4 bytes: two pixels take 6 bytes and 2 of padding. The row
  // stored first is the bottom one, which is why the expected pixels begin with blue and white.
  b.data = {0, 0, 255, 0, 255, 0, 0, 0, /* top row */ 255, 0, 0, 255, 255, 255, 0, 0};
  add("bottom-up rows", b, true, 2, 2, {kBlue, kWhite, kRed, kGreen});
  // The same bytes now read in the order stored, so red and green come first.
  b.height = -2;
  add("negative height is top-down", b, true, 2, 2, {kRed, kGreen, kBlue, kWhite});
  b = Bmp();
  b.bits = 1;
  b.width = 3;
  b.palette = Palette({kRed, kGreen});
  // Indices are taken from the highest bit down: 0xA0 is 1010 0000.
  b.data = {0xA0, 0, 0, 0};  // 1 0 1
  add("1 bit", b, true, 3, 1, {kGreen, kRed, kGreen});
  b = Bmp();
  b.bits = 4;
  b.width = 3;
  b.colours = 3;
  b.palette = Palette({kRed, kGreen, kBlue});
  b.data = {0x21, 0x50, 0, 0};  // 2 1 5: index 5 is past the 3 colours
  // An index without a palette entry gives a transparent 0 and does not fail the read, unlike in
  // legacy icons.
  add("4 bits, index past the palette", b, true, 3, 1, {kBlue, kGreen, 0});
  b = Bmp();
  b.bits = 8;
  b.width = 2;
  b.height = 2;
  b.palette = Palette({kRed, kGreen, kBlue, kWhite});
  b.colours = 4;
  b.data = {0, 1, 0, 0, 2, 3, 0, 0};
  add("8 bits", b, true, 2, 2, {kBlue, kWhite, kRed, kGreen});
  b = Bmp();
  b.bits = 8;
  b.compression = 1;
  b.width = 4;
  b.height = 3;
  b.colours = 4;
  b.palette = pal4;
  // Line 0: three of 1, end of line; move right 1 and up 1 (to line 2); three absolute
  // indices (padded to an even count); end of bitmap.
  b.data = {3, 1, 0, 0, 0, 2, 1, 1, 0, 3, 2, 3, 0, 0, 0, 1};
  // Pixels that no run or move reaches stay 0. They do not take palette entry 0, which is red here
  // and shows up at the end of the top row.
  add("run-length 8", b, true, 4, 3, {0, kBlue, kWhite, kRed, 0, 0, 0, 0, kGreen, kGreen, kGreen, 0});
  // A move past the right edge and runs there are dropped; an overlong run is cut at the
  // edge; a move up past the last line ends the bitmap.
  b.data = {0, 2, 200, 0, 2, 1, 0, 0, 255, 2, 0, 0, 0, 2, 0, 9, 1, 3};
  // Only the middle line is drawn: its run of 255 is cut to 4 pixels. The last pair, 1 3, comes
  // after the move that ended the bitmap and is never drawn, and the read succeeds without an end
  // code.
  add("run-length moves and runs past the edge", b, true, 4, 3, {0, 0, 0, 0, kBlue, kBlue, kBlue, kBlue, 0, 0, 0, 0});
  b = Bmp();
  b.bits = 4;
  b.compression = 2;
  b.width = 5;
  b.height = 2;
  b.colours = 4;
  b.palette = pal4;
  // A 4-bit run alternates the two halves of its byte, so 5 times 0x12 gives 1 2 1 2 1 for the
  // bottom line. The three absolute indices 3, 0, 2 fill two bytes, already an even count, so no
  // pad byte follows.
  b.data = {5, 0x12, 0, 0, 0, 3, 0x30, 0x20, 0, 1};
  add("run-length 4", b, true, 5, 2, {kWhite, kRed, kBlue, 0, 0, kGreen, kBlue, kGreen, kBlue, kGreen});
  // The first line is complete, but the data stops with neither an end code nor a second line, and
  // no partial picture is returned.
  b.data = {5, 0x12};
  add("run-length cut short", b, false, 0, 0, {});
  b = Bmp();
  b.header = 12;
  b.bits = 8;
  b.width = 2;
  b.palette = Palette({kRed, kGreen}, true);
  // This header cannot state a colour count, so the reader expects all 256 entries of 3 bytes and
  // the pixels must come after them.
  b.palette.resize(256 * 3, 0);
  b.data = {1, 0, 0, 0};
  add("12-byte header", b, true, 2, 1, {kGreen, kRed});
  b = Bmp();
  b.header = 64;
  b.data = {9, 8, 7, 0};
  add("64-byte header", b, true, 1, 1, {Rgba(7, 8, 9, 255)});
  b = Bmp();
  // Compression 1 belongs to 8 bits and 2 to 4 bits; this case and the next swap them.
  b.bits = 4;
  b.compression = 1;
  add("4 bits with compression 1", b, false, 0, 0, {});
  b.bits = 8;
  b.compression = 2;
  add("8 bits with compression 2", b, false, 0, 0, {});
  b = Bmp();
  b.planes = 2;
  add("2 planes", b, false, 0, 0, {});
  b = Bmp();
  b.bits = 16;
  add("16 bits", b, false, 0, 0, {});
  b = Bmp();
  b.height = 0;
  add("height 0", b, false, 0, 0, {});
  b = Bmp();
  b.width = 100000;
  add("width past the limit", b, false, 0, 0, {});
  b = Bmp();
  b.bits = 1;
  b.colours = 3;
  b.palette = Palette({kRed, kGreen, kBlue});
  // One bit can address 2 colours, so a count of 3 is refused even though the palette really holds
  // 3 entries.
  b.data = {0, 0, 0, 0};
  add("more colours than 2^bits", b, false, 0, 0, {});
  b = Bmp();
  // Headers take 14 + 40 = 54 bytes, so pixel data cannot begin at 20.
  b.dataOffset = 20;
  b.data = {1, 2, 3, 0};
  add("data offset inside the header", b, false, 0, 0, {});
  b = Bmp();
  b.width = 2;
  // Two pixels need 6 bytes, and 8 with the padding; only 3 are there.
  b.data = {1, 2, 3};
  add("pixels cut short", b, false, 0, 0, {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FILE* f = FromBytes(MakeBmp(c.bmp));
    // Holds for the broken cases as well, so it says nothing about whether the rest can be read.
    // It must not disturb the position either, since ReadBmp follows without a rewind.
    EXPECT_TRUE(IsBmpFile(f));
    // A marker that is not null: a failing read has to store null itself, or the check below and
    // the free would see this value.
    uint32_t* px = reinterpret_cast<uint32_t*>(1);
    int w = 0, h = 0;
    ASSERT_EQ(c.ok, ReadBmp(f, &px, &w, &h));
    if (c.ok) {
      EXPECT_EQ(c.w, w);
      EXPECT_EQ(c.h, h);
      EXPECT_EQ(c.pixels, std::vector<uint32_t>(px, px + size_t(w * h)));
    } else {
      EXPECT_EQ(nullptr, px);
    }
    // The pixel buffer belongs to the caller; after a failure this frees null, which does nothing.
    free(px);
    fclose(f);
  }
}

// BMP has no alpha here, so a fully transparent pixel is written as grey 192, 192, 192, and the
// partly transparent one keeps its colour and loses its alpha of 77.
TEST_F(ImageLoadTest, WriteBmpAndTheGreyRule) {
  const std::vector<uint32_t> px = {Rgba(1, 2, 3, 0), Rgba(10, 20, 30, 77), kRed, kGreen};
  FILE* f = tmpfile();
  ASSERT_TRUE(WriteBmp(f, px.data(), 2, 2, nullptr));
  Bytes bytes = FileBytes(f);
  // Each row is 2 x 3 = 6 bytes padded to 8, so two rows take 16 bytes after the 54 bytes of
  // headers.
  ASSERT_EQ(54u + 16u, bytes.size());
  EXPECT_EQ('B', bytes[0]);
  EXPECT_EQ(70, bytes[2]);     // file size
  EXPECT_EQ(54, bytes[10]);    // data offset
  EXPECT_EQ(40, bytes[14]);
  EXPECT_EQ(24, bytes[28]);
  EXPECT_EQ(16, bytes[34]);    // image size
  // The two bytes together are 0x0B6D, which is 2925.
  EXPECT_EQ(0x6D, bytes[38]);  // 2925 pixels per metre
  EXPECT_EQ(0x0B, bytes[39]);
  // The bottom row first: red, green as blue, green, red, then a pad of two bytes.
  EXPECT_EQ(Bytes({0, 0, 255, 0, 255, 0, 0, 0, 192, 192, 192, 30, 20, 10, 0, 0}),
            Bytes(bytes.begin() + 54, bytes.end()));
  // Reading it back: the transparent pixel became grey, and is transparent again only for a
  // world of a version below 360.
  struct Case {
    // Version 0 does not count as an old world: the grey stays opaque there, as it does from 360
    // on.
    int version;
    uint32_t first;
  } cases[] = {{0, Rgba(192, 192, 192, 255)}, {359, Rgba(192, 192, 192, 0)},
               {360, Rgba(192, 192, 192, 255)}};
  for (const Case& c : cases) {
    SetIconWorldVersion(c.version);
    rewind(f);
    uint32_t* back = nullptr;
    int w, h;
    ASSERT_TRUE(ReadBmp(f, &back, &w, &h));
    EXPECT_EQ(c.first, back[0]) << c.version;
    EXPECT_EQ(Rgba(10, 20, 30, 255), back[1]);
    free(back);
  }
  // A palette grey follows the same rule.
  SetIconWorldVersion(359);
  Bmp b;
  b.bits = 8;
  b.colours = 1;
  // The colour is opaque in the palette, so the transparency expected below can come only from the
  // world version.
  b.palette = Palette({Rgba(192, 192, 192, 255)});
  b.data = {0, 0, 0, 0};
  FILE* g = FromBytes(MakeBmp(b));
  uint32_t* back = nullptr;
  int w, h;
  ASSERT_TRUE(ReadBmp(g, &back, &w, &h));
  EXPECT_EQ(Rgba(192, 192, 192, 0), back[0]);
  free(back);
  fclose(g);
  fclose(f);

  // With an icon, only its padded size from the top-left.
  Icon icon;
  icon.width = 1;
  icon.height = 1;
  f = tmpfile();
  ASSERT_TRUE(WriteBmp(f, px.data(), 2, 2, &icon));
  // One pixel of 3 bytes padded to 4, although the buffer passed in is 2 pixels wide and high.
  EXPECT_EQ(54u + 4u, FileBytes(f).size());
  fclose(f);
  // On Linux each write to this device fails for lack of space. The 70 bytes fit in the stdio
  // buffer, so the error appears only on a flush, and WriteBmp has to notice it before it returns.
  FILE* full = fopen("/dev/full", "wb");
  EXPECT_FALSE(WriteBmp(full, px.data(), 2, 2, nullptr));
  fclose(full);
}

// ---- Legacy icon byte arrays

struct LegacyFrame {
  // In these tests the bits above the low byte select the kind: 0x100 shows an earlier image as it
  // is, 0x200 mirrors it left to right and 0x400 flips it top to bottom. The low byte is then the
  // number of that image.
  uint32_t link = 0;
  Bytes data;  // the pixel data after the link (kind 0 only)
};
struct LegacyState {
  // A well-formed state has dirs x frames entries in frameList, all directions of frame 0 first,
  // then those of frame 1. Nothing here enforces that, and the case with 65535 of each relies on
  // it.
  uint32_t dirs = 1, frames = 1, delay = 0, flags = 0;
  Bytes name;  // with or without its NUL
  std::vector<LegacyFrame> frameList;
};

// Writes a legacy icon of the given version. The version changes the layout in two places, the
// directions byte and the width of the links; tail is put after the last state and carries the
// hotspots of version 4.
Bytes MakeLegacy(int version, uint8_t dirsByte, const std::vector<uint32_t>& palette,
                 const std::vector<LegacyState>& states, const Bytes& tail = {}) {
  Bytes out = {uint8_t(version), 'Q', 'Z', 'I'};
  // Version 2 has no directions byte, so dirsByte is ignored for it.
  if (version != 2) out.push_back(dirsByte);
  U16(out, uint32_t(palette.size()));
  for (uint32_t c : palette) {
    // Alpha is not stored. The reader treats index 0 as transparent whatever its colour is.
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 16));  // blue before green
    out.push_back(uint8_t(c >> 8));
  }
  U16(out, uint32_t(states.size()));
  for (const LegacyState& s : states) {
    U16(out, s.dirs);
    U16(out, s.frames);
    U16(out, s.delay);
    out.push_back(uint8_t(s.flags));
    U16(out, uint32_t(s.name.size()));
    out.insert(out.end(), s.name.begin(), s.name.end());
    for (const LegacyFrame& f : s.frameList) {
      // Links are 32 bits wide in version 4 and 16 bits in the others.
      if (version == 4)
        U32(out, f.link);
      else
        U16(out, f.link);
      out.insert(out.end(), f.data.begin(), f.data.end());
    }
  }
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Raw frame data: R = 0 and 1,024 indices of m bits, packed least significant bit first.
Bytes RawIndices(const std::vector<int>& indices, int m) {
  // Indices not given become 0, so the block is always complete. 1,024 x m bits is a whole number
  // of bytes, 384 for m = 3, and nothing is left in acc at the end.
  Bytes out = {0, 0};
  uint32_t acc = 0;
  int bits = 0;
  for (int i = 0; i < 1024; ++i) {
    uint32_t v = i < int(indices.size()) ? uint32_t(indices[size_t(i)]) : 0;
    // Fewer than 8 bits are waiting at this point, so adding up to 8 more cannot overflow the
    // accumulator.
    acc |= v << bits;
    bits += m;
    while (bits >= 8) {
      out.push_back(uint8_t(acc));
      acc >>= 8;
      bits -= 8;
    }
  }
  return out;
}

std::vector<int> Pattern() {
  std::vector<int> v(1024);
  // Column 20 of row 3 lies in the right half and the top half: 1 + 1 + 0 = 2. All four quadrants
  // differ, so a mirror and a flip can be told apart from their corners.
  for (int i = 0; i < 1024; ++i) v[size_t(i)] = 1 + (i % 32 < 16 ? 0 : 1) + (i / 32 < 16 ? 0 : 2);
  return v;  // quadrants 1 2 / 3 4
}

TEST_F(ImageLoadTest, LegacyIcons) {
  const std::vector<uint32_t> pal = {Rgba(9, 9, 9, 0), kRed, kGreen, kBlue, kWhite};
  // Palette of 5: m = 3. Frame 0 raw quadrants; frame 1 mirrors image 0 left to right; frame
  // 2 runs R = 3 (3 run bytes, 8 indices in 3 bytes); frame 3 flips image 0 top to bottom.
  LegacyState s;
  s.dirs = 2;
  s.frames = 2;
  s.delay = 3;
  s.flags = 0xFF;
  s.name = {'w', 'a', 'l', 'k', 0};
  s.frameList.push_back({0x000, RawIndices(Pattern(), 3)});
  s.frameList.push_back({0x200, {}});
  // The run count 3 takes two bytes, low byte first, and the lengths 255, 255 and 200 cover 710 of
  // the 1,024 pixels.
  Bytes runs = {3, 0, 255, 255, 200};
  // indices 4, 3, 2 then padding zeros: 3 bits each.
  uint32_t packed = 4 | 3 << 3 | 2 << 6;
  runs.insert(runs.end(), {uint8_t(packed), uint8_t(packed >> 8), uint8_t(packed >> 16)});
  s.frameList.push_back({0x001, runs});
  s.frameList.push_back({0x400, {}});
  LegacyState unnamed;
  unnamed.frameList.push_back({0x100, {}});  // shows image 0 plainly
  FILE* f = FromBytes(MakeLegacy(3, 8, pal, {s, unnamed}));
  Icon icon;
  ASSERT_TRUE(ReadLegacyIcon(f, &icon));
  ASSERT_EQ(2, icon.Count());
  EXPECT_EQ(32, icon.width);
  const IconState* a = icon.states[0];
  EXPECT_STREQ("walk", a->name);
  // All 8 bits were set in the file, and only the two that have a meaning may come through.
  EXPECT_EQ(kIconStateRewind | kIconStateMovement, a->flags);
  EXPECT_EQ(3.0f, a->cells[0]->delay);
  // Cells run through the directions first: cell 1 is direction 1 of frame 0, and cell 2 starts
  // frame 1.
  EXPECT_EQ(1, a->cells[1]->dir);
  EXPECT_EQ(1, a->cells[2]->frame);
  const uint32_t* raw = a->cells[0]->pixels;
  EXPECT_EQ(kRed, raw[0]);
  EXPECT_EQ(kGreen, raw[31]);
  EXPECT_EQ(kBlue, raw[31 * 32]);
  const uint32_t* mirrored = a->cells[1]->pixels;
  EXPECT_EQ(kGreen, mirrored[0]);
  EXPECT_EQ(kRed, mirrored[31]);
  const uint32_t* run = a->cells[2]->pixels;
  EXPECT_EQ(kWhite, run[0]);
  EXPECT_EQ(kWhite, run[254]);
  EXPECT_EQ(kBlue, run[255]);
  // The second run covers pixels 255 to 509 and the third 510 to 709; the rest, which no run
  // reaches, stay transparent.
  EXPECT_EQ(kBlue, run[255 + 254]);
  EXPECT_EQ(kGreen, run[510]);
  EXPECT_EQ(kGreen, run[709]);
  EXPECT_EQ(0u, run[710]);
  const uint32_t* flipped = a->cells[3]->pixels;
  // The top left corner of the flipped frame is the bottom left quadrant of image 0, index 3.
  EXPECT_EQ(kBlue, flipped[0]);
  EXPECT_EQ(0, memcmp(raw, icon.states[1]->cells[0]->pixels, 4096));
  // Image ids: a mirrored frame is a new image; the plain copy keeps the id of image 0.
  EXPECT_EQ(0u, a->cells[0]->imageId);
  EXPECT_EQ(1u, a->cells[1]->imageId);
  EXPECT_EQ(icon.states[1]->cells[0]->imageId, a->cells[0]->imageId);
  int dirs = 0;
  rewind(f);
  EXPECT_TRUE(ReadLegacyIconDirs(f, &dirs));
  // The 8 comes from the directions byte of the header, not from the states, which have 2 and 1.
  EXPECT_EQ(8, dirs);
  EXPECT_EQ(0, ftell(f));

  // One frame by name, and the sheet of all of them.
  uint32_t* px = nullptr;
  int w, h;
  // Direction 1 of frame 1 is the flipped cell, hence blue in the first pixel. The position is
  // still 0 after the query above; the reads that follow need a rewind.
  ASSERT_TRUE(ReadLegacyIconFrame(f, &px, &w, &h, "walk", 1, 1, 0));
  EXPECT_EQ(32, w);
  EXPECT_EQ(kBlue, px[0]);
  free(px);
  rewind(f);
  ASSERT_TRUE(ReadLegacyIconFrame(f, &px, &w, &h, "", 9, -1, 0));  // no unnamed match: fine
  free(px);
  rewind(f);
  // A null name asks for the whole sheet, while an unknown name such as "run" fails.
  ASSERT_TRUE(ReadLegacyIconFrame(f, &px, &w, &h, nullptr, 0, 0, 0));
  EXPECT_EQ(96, w);  // five images: a 3 x 2 grid
  free(px);
  rewind(f);
  EXPECT_FALSE(ReadLegacyIconFrame(f, &px, &w, &h, "run", 0, 0, 0));
  fclose(f);
}

TEST_F(ImageLoadTest, LegacyIconEdgeCases) {
  // A palette of 1 entry: m = 0, no index bytes; the next frame starts right after R.
  LegacyState one;
  one.frames = 2;
  one.frameList = {{0, {0, 0}}, {0, {0, 0}}};
  LegacyState hot;
  hot.frameList = {{0, {0, 0}}};
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
  };
  std::vector<Case> cases;
  cases.push_back({"palette of 1", MakeLegacy(2, 0, {kRed}, {one}), true});
  cases.push_back({"version 5", MakeLegacy(4, 1, {kRed}, {one}), false});
  // Built as version 4 and patched afterwards, so the version byte is the only thing wrong with
  // it.
  cases.back().bytes[0] = 5;
  cases.push_back({"palette over 256", MakeLegacy(3, 1, std::vector<uint32_t>(257, kRed), {}), false});
  LegacyState badIndex;
  // Three colours need 2 bits, which can also hold a 3; the reader has to check each index against
  // the palette size.
  badIndex.frameList = {{0, RawIndices({3}, 2)}};
  cases.push_back({"index past the palette", MakeLegacy(3, 1, {0, kRed, kGreen}, {badIndex}), false});
  LegacyState manyRuns;
  manyRuns.frameList = {{0, {0x01, 0x04}}};  // R = 1025
  cases.push_back({"run count over 1024", MakeLegacy(3, 1, {0, kRed}, {manyRuns}), false});
  LegacyState longRuns;
  // Five runs of 255 make 1,275 pixels; the excess must be dropped and not written past the frame.
  Bytes overlong = {5, 0, 255, 255, 255, 255, 255, 0xFF};  // 1,275 pixels of index 1
  longRuns.frames = 2;
  // The second frame is there to show that reading goes on at the right byte after an overlong
  // one.
  longRuns.frameList = {{0, overlong}, {0, RawIndices({}, 1)}};
  cases.push_back({"runs past 1024 pixels", MakeLegacy(3, 1, {0, kRed}, {longRuns}), true});
  LegacyState noNul;
  noNul.name = {'a', 'b'};
  noNul.frameList = {{0, {0, 0}}};
  cases.push_back({"name without NUL", MakeLegacy(3, 1, {kRed}, {noNul}), true});
  LegacyState huge;
  // 65535 x 65535 is about 4.29 billion cells, beyond a signed 32-bit int, so the limit check must
  // not overflow.
  huge.dirs = 65535;
  huge.frames = 65535;
  cases.push_back({"cells past the limit", MakeLegacy(3, 1, {kRed}, {huge}), false});
  cases.push_back({"truncated", MakeLegacy(3, 1, {kRed}, {one}), false});
  // Drops half of the last frame's two-byte run count.
  cases.back().bytes.resize(cases.back().bytes.size() - 1);
  // Version 4: 32-bit links and hotspots (x 3, y 2 valid; x 31, y 40 past the frame).
  LegacyState hot4;
  hot4.frames = 2;
  hot4.frameList = {{0, {0, 0}}, {0, {0, 0}}};
  Bytes hotspots = {1};
  // x takes the low 5 bits and y the bits above: 3 + 2 x 32 = 67. This equals the pixel offset in
  // a 32-wide frame, the form in which the hotspot is kept.
  U16(hotspots, 3 | 2 << 5);
  hotspots.push_back(0);
  U16(hotspots, 31 | 40 << 5);
  hotspots.push_back(0);
  cases.push_back({"version 4 hotspots", MakeLegacy(4, 1, {kRed}, {hot4}, hotspots), true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FILE* f = FromBytes(c.bytes);
    Icon icon;
    EXPECT_EQ(c.ok, ReadLegacyIcon(f, &icon));
    if (!c.ok) {
      // A failed read must not leave the states it had already parsed in the icon.
      EXPECT_EQ(0, icon.Count());
    }
    // These extra checks are found by the case's name, so renaming a case without changing them
    // here silently drops them.
    if (c.ok && std::string(c.name) == "palette of 1") {
      ASSERT_EQ(2, icon.states[0]->Length());
      // The only palette colour is opaque red, but it is entry 0 and therefore transparent.
      for (int i : {0, 1023}) EXPECT_EQ(0u, icon.states[0]->cells[1]->pixels[i] >> 24);
    }
    if (c.ok && std::string(c.name) == "runs past 1024 pixels") {
      EXPECT_EQ(kRed, icon.states[0]->cells[0]->pixels[1023]);
      EXPECT_EQ(2, icon.states[0]->Length());
    }
    if (c.ok && std::string(c.name) == "name without NUL") {
      EXPECT_STREQ("ab", icon.states[0]->name);
    }
    if (c.ok && std::string(c.name) == "version 4 hotspots") {
      EXPECT_EQ(3 + 2 * 32, icon.states[0]->cells[0]->hotspot);
      // y = 40 lies past the 32 rows, so the hotspot is dropped and the file still loads.
      EXPECT_EQ(-1, icon.states[0]->cells[1]->hotspot);
    }
    fclose(f);
  }
  // Version 2 counts as 4 directions; a dirs byte of 0 gives none.
  FILE* f = FromBytes(MakeLegacy(2, 0, {kRed}, {one}));
  int dirs = 0;
  EXPECT_TRUE(ReadLegacyIconDirs(f, &dirs));
  EXPECT_EQ(4, dirs);
  fclose(f);
  f = FromBytes(MakeLegacy(3, 0, {kRed}, {one}));
  EXPECT_FALSE(ReadLegacyIconDirs(f, &dirs));
  fclose(f);
  // In a tiled world of 16 x 48 tiles the 32 x 32 block fills the frame's last rows.
  SetDefaultIconSize(16, 48);
  SetDefaultIconUntiled(false);
  LegacyState pattern;
  pattern.frameList = {{0, RawIndices(Pattern(), 3)}};
  f = FromBytes(MakeLegacy(3, 1, {0, kRed, kGreen, kBlue, kWhite}, {pattern}));
  Icon tiled;
  ASSERT_TRUE(ReadLegacyIcon(f, &tiled));
  const IconFrame* cell = tiled.states[0]->cells[0];
  EXPECT_EQ(16, cell->width);
  // A frame of 48 rows has 48 - 32 = 16 empty ones on top: row 15 is the last of them, row 16 is
  // the block's first row and row 47 its last.
  EXPECT_EQ(0u, cell->pixels[15 * 16]);
  EXPECT_EQ(kRed, cell->pixels[16 * 16]);
  EXPECT_EQ(kBlue, cell->pixels[47 * 16]);
  fclose(f);
}

// ---- Detection

Bytes HandGif() {
  return {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 10, 20, 30, 40, 50, 60,
          0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x44, 0x0A, 0, 0x3B};
}

// w must divide the number of pixels, since the height is their quotient: 4 pixels at w = 2 make 2
// rows. The text, if given, describes the states and goes under the key where the icon reader
// looks for it.
Bytes PngBytes(const std::vector<uint32_t>& px, int w, const char* text = nullptr) {
  vorntest::PlainPng p;
  p.width = w;
  p.height = int(px.size()) / w;
  p.rows = vorntest::RgbaRows(px, w);
  if (text) {
    p.key = "Description";
    p.text = text;
  }
  FILE* f = vorntest::WritePlainPng(p);
  Bytes b = FileBytes(f);
  fclose(f);
  return b;
}

TEST_F(ImageLoadTest, DetectionRestoresThePosition) {
  Bmp bmp;
  bmp.data = {1, 2, 3, 0};
  // The four bytes after the tag are the length of the list, 1, and the list itself is the single
  // '?'.
  Bytes stream = {'D', 'Q', 'Z', 'I', 1, 0, 0, 0, '?'};
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
    uint32_t type;
  } cases[] = {
      {"legacy", MakeLegacy(2, 0, {kRed}, {}), true, kImageLegacyIcon},
      {"bmp", MakeBmp(bmp), true, kImageBmp},
      {"png", PngBytes({kRed}, 1), true, kImagePng},
      {"jpeg", {0xFF, 0xD8, 0xFF, 0xE0}, true, kImageJpeg},
      {"gif", HandGif(), true, kImageGif},
      {"stream", stream, true, kImageIconStream},
      {"version 5", {5, 'Q', 'Z', 'I', 0, 0}, false, kImageEmpty},
      {"garbage", {'h', 'e', 'l', 'l', 'o'}, false, kImageEmpty},
  };
  for (size_t prefix : {size_t(0), size_t(3)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " at " << prefix);
      FILE* f = FromBytes(c.bytes, prefix);
      // 99 is no result the test expects, so a detection that fails without storing kImageEmpty
      // shows up.
      uint32_t type = 99;
      EXPECT_EQ(c.ok, DetectImageType(f, &type));
      EXPECT_EQ(c.type, type);
      EXPECT_EQ(long(prefix), ftell(f));
      EXPECT_EQ(c.ok, IsImageFile(f));
      // Checked after both calls, because the second one depends on the position the first one
      // left.
      EXPECT_EQ(long(prefix), ftell(f));
      fclose(f);
    }
  }
  // An empty file is an empty image: detected, but no image file. Bytes before the position
  // make it no empty file.
  FILE* f = FromBytes({});
  uint32_t type = 0;
  EXPECT_TRUE(DetectImageType(f, &type));
  EXPECT_EQ(uint32_t(kImageEmpty), type);
  EXPECT_FALSE(IsImageFile(f));
  fclose(f);
  f = FromBytes({}, 4);
  EXPECT_FALSE(DetectImageType(f, &type));
  EXPECT_EQ(4, ftell(f));
  fclose(f);

  // The stream checks and the size and direction queries.
  f = FromBytes(stream);
  int dirs = 0, w = 1, h = 1;
  EXPECT_TRUE(IsIconStreamFile(f));
  // A stream answers 8 directions although its only operation makes no icon, and it has no size to
  // give.
  EXPECT_TRUE(GetImageMaxDirs(f, &dirs));
  EXPECT_EQ(8, dirs);
  EXPECT_FALSE(GetImageSize(f, &w, &h));
  EXPECT_EQ(0, ftell(f));
  fclose(f);
  f = FromBytes(MakeBmp(bmp));
  EXPECT_FALSE(GetImageMaxDirs(f, &dirs));
  // The query fails for a BMP but still stores a usable count of 1.
  EXPECT_EQ(1, dirs);
  EXPECT_TRUE(GetImageSize(f, &w, &h));
  EXPECT_EQ(1, w);
  EXPECT_EQ(0, ftell(f));
  fclose(f);
  f = FromBytes(PngBytes(std::vector<uint32_t>(8, kRed), 4,
                         "# BEGIN QZI\nwidth = 2\nheight = 2\nstate = \"a\"\ndirs = 4\n"
                         "state = \"b\"\ndirs = 1\n# END QZI\n"));
  EXPECT_TRUE(GetImageMaxDirs(f, &dirs));
  // The largest count of the states, 4 and 1. The five cells of 2 x 2 described would not fit on
  // the 4 x 2 sheet, so the answers must come from the text and not from cutting up the pixels.
  EXPECT_EQ(4, dirs);
  EXPECT_TRUE(GetImageSize(f, &w, &h));
  EXPECT_EQ(2, w);
  EXPECT_EQ(2, h);
  EXPECT_EQ(0, ftell(f));
  fclose(f);
}

// ---- Loading and saving

const char* kTwoFrames = "# BEGIN QZI\nwidth = 2\nheight = 1\nstate = \"s\"\nframes = 2\n"
                         "delay = 2,4\n# END QZI\n";

TEST_F(ImageLoadTest, LoadFromFileOptionsOfOldWorlds) {
  // A 4 x 1 sheet of two 2 x 1 cells: red and green are frame 0, blue and white frame 1.
  Bytes png = PngBytes({kRed, kGreen, kBlue, kWhite}, 4, kTwoFrames);
  struct Case {
    // Delays are scaled for version 489 but not for 490 or for version 0: 50 percent turns 2 and 4
    // into 1 and 2. A percentage of 0 leaves them alone and does not set them to zero.
    int version, percent;
    float delay0, delay1;
  } cases[] = {
      {0, 50, 2, 4}, {489, 50, 1, 2}, {490, 50, 2, 4}, {300, 0, 2, 4}, {489, 100, 2, 4},
      {489, 200, 4, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << " " << c.percent);
    FILE* f = FromBytes(png);
    Icon icon;
    LoadRequest request;
    request.file = f;
    request.target = &icon;
    // The version comes with the request here, while ReadBmp called directly uses the one set
    // through SetIconWorldVersion.
    request.worldVersion = c.version;
    request.delayPercent = c.percent;
    ASSERT_TRUE(Icon::LoadFromFile(request));
    ASSERT_EQ(1, icon.Count());
    EXPECT_EQ(c.delay0, icon.states[0]->cells[0]->delay);
    EXPECT_EQ(c.delay1, icon.states[0]->cells[1]->delay);
    EXPECT_EQ(kBlue, icon.states[0]->cells[1]->pixels[0]);
    fclose(f);
  }

  // Old tiling below 400: a sheet without states in a tiled world stays one untiled-looking
  // state of the default size with no tile flags.
  SetDefaultIconSize(2, 1);
  SetDefaultIconUntiled(false);
  Bmp bmp;
  bmp.width = 4;
  // Four pixels of 3 bytes make 12, so this row needs no padding.
  bmp.data = {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255};
  for (int version : {399, 400}) {
    SCOPED_TRACE(version);
    FILE* f = FromBytes(MakeBmp(bmp));
    Icon icon;
    LoadRequest request;
    request.file = f;
    request.target = &icon;
    request.worldVersion = version;
    ASSERT_TRUE(Icon::LoadFromFile(request));
    // Both versions give three states, so the count alone does not tell the two rules apart.
    ASSERT_EQ(3, icon.Count());
    if (version == 399) {
      for (const IconState* s : icon.states) EXPECT_FALSE(s->IsTile());
      EXPECT_EQ(2, icon.width);
      EXPECT_EQ(1, icon.height);
    } else {
      EXPECT_TRUE(icon.states[2]->IsTile());
      EXPECT_EQ(4, icon.width);
    }
    fclose(f);
  }
}

// Callbacks get no pointer to the test, so the count is global. Each test that uses it must reset
// it first, and the expected values add up within a test.
int g_fired = 0;
void CountFire(ClassyCallback* callback) {
  (void)callback;
  ++g_fired;
}

TEST_F(ImageLoadTest, LoadCallbacksAndFailures) {
  g_fired = 0;
  FILE* f = FromBytes(PngBytes({kRed, kGreen}, 2));
  Icon icon;
  LoadRequest request;
  request.file = f;
  request.target = &icon;
  request.callback = new ClassyCallback(CountFire, nullptr, nullptr);
  request.bleed = 1;
  ASSERT_TRUE(Icon::LoadFromFile(request));
  EXPECT_EQ(1, g_fired);
  // A load that succeeds takes over the callback and clears the field, so the test must not delete
  // it.
  EXPECT_EQ(nullptr, request.callback);
  EXPECT_EQ(2, icon.width);  // untiled: the sheet's size
  fclose(f);

  // A failed read does not fire; the callback stays the caller's. So does a stream whose list
  // runs past the file.
  for (const Bytes& bytes : {Bytes({'B', 'M', 1}), Bytes({'D', 'Q', 'Z', 'I', 9, 0, 0, 0})}) {
    f = FromBytes(bytes);
    // Kept in a local as well, to show that the failing load left the request's pointer unchanged
    // and that deleting it is still up to the caller.
    ClassyCallback* callback = new ClassyCallback(CountFire, nullptr, nullptr);
    request.file = f;
    request.callback = callback;
    EXPECT_FALSE(Icon::LoadFromFile(request));
    EXPECT_EQ(callback, request.callback);
    // Still the 1 from the first load.
    EXPECT_EQ(1, g_fired);
    delete callback;
    fclose(f);
  }
  // A stream that names no resources completes at once and fires.
  f = FromBytes({'D', 'Q', 'Z', 'I', 0, 0, 0, 0});
  request.file = f;
  request.callback = new ClassyCallback(CountFire, nullptr, nullptr);
  EXPECT_TRUE(Icon::LoadFromFile(request));
  EXPECT_EQ(2, g_fired);
  fclose(f);
  // An empty file loads as an empty icon.
  f = FromBytes({});
  request.file = f;
  request.callback = nullptr;
  EXPECT_TRUE(Icon::LoadFromFile(request));
  // The same icon held the PNG's state earlier, so this also shows that loading replaces the old
  // content and does not add to it.
  EXPECT_EQ(0, icon.Count());
  fclose(f);
}

TEST_F(ImageLoadTest, SaveToFileInEveryType) {
  Icon empty;
  FILE* f = tmpfile();
  // Saving an icon without states, or no icon at all, succeeds and writes nothing.
  EXPECT_TRUE(Icon::SaveToFile(f, kImageBmp, &empty));
  EXPECT_TRUE(Icon::SaveToFile(f, kImageBmp, nullptr));
  EXPECT_EQ(0u, FileBytes(f).size());
  fclose(f);

  Icon icon;
  IconState* s = new IconState(1, 2, 0, 3);
  for (IconFrame* cell : s->cells) {
    // Gives the cell its 8 x 8 pixel buffer, which must exist before the loop writes the 64
    // pixels.
    cell->Reset(8, 8);
    for (int i = 0; i < 64; ++i) cell->pixels[i] = cell->frame ? kBlue : kRed;
  }
  // The icon holds the state from here on, so the test never deletes s and can use its cells while
  // the icon lives.
  icon.AddState(s, -1);
  for (uint32_t type : {kImageIconFile, kImagePng, kImageBmp, kImageGif, kImageJpeg}) {
    SCOPED_TRACE(type);
    f = tmpfile();
    ASSERT_TRUE(Icon::SaveToFile(f, type, &icon));
    // Saving also records the type in the icon.
    EXPECT_EQ(type, icon.type);
    rewind(f);
    uint32_t detected = 99;
    ASSERT_TRUE(DetectImageType(f, &detected));
    // An icon file is a PNG with a description, so detection reports it as PNG.
    EXPECT_EQ(type == kImageIconFile ? uint32_t(kImagePng) : type, detected);
    Icon back;
    LoadRequest request;
    request.file = f;
    request.target = &back;
    ASSERT_TRUE(Icon::LoadFromFile(request));
    ASSERT_GE(back.Count(), 1);
    uint32_t first = back.states[0]->cells[0]->pixels[0];
    // The tolerance is for the formats that lose some colour precision.
    EXPECT_NEAR(255, int(first & 0xFF), 8);
    // The second frame and the loop count are expected back only from these two types.
    if (type == kImageIconFile || type == kImageGif) {
      EXPECT_EQ(2, back.states[0]->frames);
      EXPECT_EQ(3, back.states[0]->loop);
      uint32_t last = back.states[0]->cells[1]->pixels[63];
      EXPECT_NEAR(255, int((last >> 16) & 0xFF), 8);  // GIF colours are quantised
      EXPECT_EQ(0u, last & 0xFFFF);
    }
    fclose(f);
  }
  f = tmpfile();
  // Neither a stream nor the empty type can be written from pixels.
  EXPECT_FALSE(Icon::SaveToFile(f, kImageIconStream, &icon));
  EXPECT_FALSE(WriteImagePixels(f, kImageEmpty, s->cells[0]->pixels, 8, 8));
  EXPECT_TRUE(WriteImagePixels(f, kImageBmp, s->cells[0]->pixels, 8, 8));
  fclose(f);
  FILE* full = fopen("/dev/full", "wb");
  for (uint32_t type : {kImageIconFile, kImageBmp, kImageGif, kImageJpeg}) {
    // The error flag stays set on a FILE, so it is cleared to make each save run into the failure
    // by itself.
    clearerr(full);
    EXPECT_FALSE(Icon::SaveToFile(full, type, &icon)) << type;
  }
  fclose(full);
}

TEST_F(ImageLoadTest, ReadOneFrame) {
  // Two states on a 2 x 2 grid of 1 x 1 cells: "a" of 2 dirs, "b" of 1 dir x 2 frames.
  Bytes png = PngBytes({kRed, kGreen, kBlue, kWhite}, 2,
                       "# BEGIN QZI\nwidth = 1\nheight = 1\nstate = \"a\"\ndirs = 2\n"
                       "state = \"b\"\nframes = 2\n# END QZI\n");
  struct Case {
    const char* name;
    int dir, frame;
    bool ok;
    int w;
    uint32_t first;
  } cases[] = {
      {"a", 1, 0, true, 1, kGreen},  {"b", 0, 1, true, 1, kWhite}, {"b", 5, 0, true, 1, kBlue},
      {"", 0, 0, true, 1, kRed},     {"c", 0, 0, false, 0, 0},      {nullptr, -1, -1, true, 2, kRed},
      {"a", 2, 0, true, 1, kRed},  // a dir equal to the state's count falls back to 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.name ? c.name : "null") << " " << c.dir << " " << c.frame);
    FILE* f = FromBytes(png);
    uint32_t type = 0;
    uint32_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(c.ok, ReadImageFrameNow(f, &type, &px, &w, &h, c.name, c.dir, c.frame));
    // The position is put back on failure too, as the case "c" shows.
    EXPECT_EQ(0, ftell(f));
    if (c.ok) {
      EXPECT_EQ(uint32_t(kImagePng), type);
      EXPECT_EQ(c.w, w);
      EXPECT_EQ(c.first, px[0]);
    }
    free(px);
    fclose(f);
  }

  // Through a request: completed and fired at once for a file.
  g_fired = 0;
  FILE* f = FromBytes(png);
  uint8_t alive = 1;
  ReadPixelsCallback* request = new ReadPixelsCallback(CountFire, nullptr, nullptr, nullptr);
  request->alive = &alive;
  // Keeps the request alive after it has fired, so its pixels can be read below and the test
  // deletes it itself.
  request->keep = 1;
  // Null because nothing is left pending: the file was read during the call.
  EXPECT_EQ(nullptr, ReadImageFrame(f, request, "b", 0, 1));
  EXPECT_EQ(1, g_fired);
  // The flag the request points to is cleared on completion, which lets its owner see that the
  // request is done.
  EXPECT_EQ(0, alive);
  ASSERT_NE(nullptr, request->pixels);
  EXPECT_EQ(kWhite, request->pixels[0]);
  delete request;
  fclose(f);
}

}  // namespace
