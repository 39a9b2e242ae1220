#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>

#include "libvorn/icons/gifjpeg.h"
#include "libvorn/icons/icon.h"
#include "libvorn/icons/iconfile.h"
#include "tests/testlib/icondefaults.h"

namespace {

uint32_t P(int r, int g, int b, int a) {
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

class GifJpegTest : public vorntest::IconDefaultsTest {};

FILE* FromBytes(const std::vector<uint8_t>& bytes) {
  FILE* f = tmpfile();
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  return f;
}

std::vector<uint8_t> Bytes(FILE* f) {
  std::vector<uint8_t> out;
  rewind(f);
  int c;
  while ((c = fgetc(f)) != EOF) out.push_back(uint8_t(c));
  rewind(f);
  return out;
}

// ---- Plain giflib fixtures and checks.

int ReadMem(GifFileType* gif, GifByteType* out, int n) {
  auto* src = static_cast<std::pair<const uint8_t*, size_t>*>(gif->UserData);
  size_t k = std::min(size_t(n), src->second);
  memcpy(out, src->first, k);
  src->first += k;
  src->second -= k;
  return int(k);
}

// The saved images of a GIF, read with plain giflib; the caller closes.
GifFileType* Slurp(FILE* f, std::pair<const uint8_t*, size_t>* src, std::vector<uint8_t>& keep) {
  keep = Bytes(f);
  *src = {keep.data(), keep.size()};
  int error = 0;
  GifFileType* gif = DGifOpen(src, ReadMem, &error);
  EXPECT_NE(nullptr, gif);
  if (gif) {
    EXPECT_EQ(GIF_OK, DGifSlurp(gif));
  }
  return gif;
}

int WriteFile(GifFileType* gif, const GifByteType* b, int n) {
  return int(fwrite(b, 1, size_t(n), static_cast<FILE*>(gif->UserData)));
}

struct PlainFrame {
  std::vector<uint8_t> raster;
  int left = 0, top = 0, width = 0, height = 0;
  int disposal = 0, delay = 0, transparent = -1;
  bool interlace = false;
};

// A GIF written with EGifSpew: a 4-colour global map (red, green, blue, white).
FILE* SpewGif(int width, int height, const std::vector<PlainFrame>& frames, int loopRepeats = -1) {
  FILE* f = tmpfile();
  int error = 0;
  GifFileType* gif = EGifOpen(f, WriteFile, &error);
  GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  gif->SWidth = width;
  gif->SHeight = height;
  gif->SColorResolution = 8;
  gif->SBackGroundColor = 3;
  gif->SColorMap = GifMakeMapObject(4, colours);
  for (size_t i = 0; i < frames.size(); ++i) {
    const PlainFrame& fr = frames[i];
    SavedImage* image = GifMakeSavedImage(gif, nullptr);
    image->ImageDesc.Left = fr.left;
    image->ImageDesc.Top = fr.top;
    image->ImageDesc.Width = fr.width;
    image->ImageDesc.Height = fr.height;
    image->ImageDesc.Interlace = fr.interlace;
    image->RasterBits = static_cast<GifByteType*>(malloc(fr.raster.size()));
    memcpy(image->RasterBits, fr.raster.data(), fr.raster.size());
    if (i == 0 && loopRepeats >= 0) {
      unsigned char app[11];
      memcpy(app, "NETSCAPE2.0", 11);
      unsigned char loop[3] = {1, uint8_t(loopRepeats), uint8_t(loopRepeats >> 8)};
      GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks,
                           APPLICATION_EXT_FUNC_CODE, 11, app);
      GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks,
                           CONTINUE_EXT_FUNC_CODE, 3, loop);
    }
    GraphicsControlBlock gcb;
    gcb.DisposalMode = fr.disposal;
    gcb.UserInputFlag = false;
    gcb.DelayTime = fr.delay;
    gcb.TransparentColor = fr.transparent;
    EGifGCBToSavedExtension(&gcb, gif, int(i));
  }
  // The spew frees the handle but not its saved images or colour map.
  SavedImage* images = gif->SavedImages;
  int count = gif->ImageCount;
  ColorMapObject* map = gif->SColorMap;
  EXPECT_EQ(GIF_OK, EGifSpew(gif));
  for (int i = 0; i < count; ++i) {
    free(images[i].RasterBits);
    GifFreeExtensions(&images[i].ExtensionBlockCount, &images[i].ExtensionBlocks);
  }
  free(images);
  GifFreeMapObject(map);
  rewind(f);
  return f;
}

// Hand-made GIF bytes: a screen of w x h with a global map of two colours (when asked) and one
// 2 x 1 image with LZW code size 2 holding pixel indices 0 and `second`.
std::vector<uint8_t> HandGif(int w, int h, bool globalMap, int second, int left = 0) {
  std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a', uint8_t(w), uint8_t(w >> 8),
                            uint8_t(h), uint8_t(h >> 8), uint8_t(globalMap ? 0x80 : 0), 0, 0};
  if (globalMap) b.insert(b.end(), {10, 20, 30, 40, 50, 60});
  b.insert(b.end(), {0x2C, uint8_t(left), 0, 0, 0, 2, 0, 1, 0, 0, 2});
  // Codes clear (4), 0, second, end (5), three bits each, least significant first.
  uint32_t bits = 4 | 0 << 3 | uint32_t(second) << 6 | 5u << 9;
  b.insert(b.end(), {2, uint8_t(bits), uint8_t(bits >> 8), 0, 0x3B});
  return b;
}

std::vector<uint32_t> ReadGif(FILE* f, Icon* icon, int* w, int* h) {
  uint32_t* px = nullptr;
  rewind(f);
  EXPECT_TRUE(ReadIconGif(f, &px, w, h, icon));
  std::vector<uint32_t> out;
  if (px) out.assign(px, px + size_t(*w) * size_t(*h));
  free(px);
  return out;
}

// An untiled icon of one state of the given dirs x frames of 2 x 2, cell (d, f) filled with
// red = 10 x f + d.
Icon* MakeIcon(int dirs, int frames, int loop) {
  Icon* icon = new Icon();
  IconState* s = new IconState(dirs, frames, 0, loop);
  for (IconFrame* cell : s->cells) {
    cell->Reset(2, 2);
    for (int i = 0; i < 4; ++i) cell->pixels[i] = P(10 * cell->frame + cell->dir, 0, 0, 255);
    cell->delay = float(cell->frame + 2);
  }
  icon->AddState(s, -1);
  return icon;
}

FILE* WriteGif(Icon* icon) {
  uint32_t* sheet = nullptr;
  int w, h;
  EXPECT_TRUE(PackIconSheet(icon, &sheet, &w, &h, false));
  FILE* f = tmpfile();
  EXPECT_TRUE(WriteIconGif(f, sheet, w, h, icon));
  free(sheet);
  return f;
}

TEST_F(GifJpegTest, GifLoopAndDelayTables) {
  struct Case {
    int loop;
    bool block;
    int repeats;
  } cases[] = {{1, false, 0}, {0, true, 0}, {3, true, 2}, {300, true, 299}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loop);
    Icon* icon = MakeIcon(4, 2, c.loop);
    FILE* f = WriteGif(icon);
    std::pair<const uint8_t*, size_t> src;
    std::vector<uint8_t> keep;
    GifFileType* gif = Slurp(f, &src, keep);
    ASSERT_NE(nullptr, gif);
    // A 4-dir, 2-frame state gives 2 frames showing each frame's first direction.
    ASSERT_EQ(2, gif->ImageCount);
    EXPECT_EQ(2, gif->SWidth);
    bool found = false;
    const SavedImage& first = gif->SavedImages[0];
    for (int e = 0; e + 1 < first.ExtensionBlockCount; ++e) {
      if (first.ExtensionBlocks[e].Function != APPLICATION_EXT_FUNC_CODE) continue;
      found = true;
      EXPECT_EQ(0, memcmp(first.ExtensionBlocks[e].Bytes, "NETSCAPE2.0", 11));
      const ExtensionBlock& data = first.ExtensionBlocks[e + 1];
      ASSERT_EQ(3, data.ByteCount);
      EXPECT_EQ(1, data.Bytes[0]);
      EXPECT_EQ(c.repeats, data.Bytes[1] | data.Bytes[2] << 8);
    }
    EXPECT_EQ(c.block, found);
    for (int i = 0; i < 2; ++i) {
      GraphicsControlBlock gcb;
      ASSERT_EQ(GIF_OK, DGifSavedExtensionToGCB(gif, i, &gcb));
      EXPECT_EQ((i + 2) * 10, gcb.DelayTime);  // ticks x 10
      EXPECT_EQ(DISPOSE_BACKGROUND, gcb.DisposalMode);
      GifByteType index = gif->SavedImages[i].RasterBits[0];
      const GifColorType& colour = gif->SColorMap->Colors[index];
      EXPECT_NEAR(10 * i, colour.Red, 8) << i;
    }
    int error;
    DGifCloseFile(gif, &error);

    // Read back: the loop, the delays and the pixels.
    Icon back;
    int w, h;
    std::vector<uint32_t> px = ReadGif(f, &back, &w, &h);
    EXPECT_EQ(4, w);
    EXPECT_EQ(2, h);
    ASSERT_EQ(1, back.Count());
    EXPECT_EQ(c.loop, back.states[0]->loop);
    EXPECT_EQ(2, back.states[0]->frames);
    EXPECT_EQ(2.0f, back.states[0]->cells[0]->delay);
    EXPECT_EQ(3.0f, back.states[0]->cells[1]->delay);
    EXPECT_NEAR(10, int(px[2] & 0xFF), 8);
    EXPECT_EQ(255u, px[2] >> 24);
    fclose(f);
    delete icon;
  }

  // Delays of 5 and 25 hundredths read as 1 and 2 ticks; no loop block reads as loop 1.
  PlainFrame a{{0, 1}, 0, 0, 2, 1, 1, 5, -1, false};
  PlainFrame b{{2, 3}, 0, 0, 2, 1, 1, 25, -1, false};
  FILE* f = SpewGif(2, 1, {a, b});
  Icon back;
  int w, h;
  std::vector<uint32_t> px = ReadGif(f, &back, &w, &h);
  ASSERT_EQ(1, back.Count());
  EXPECT_EQ(1, back.states[0]->loop);
  EXPECT_EQ(1.0f, back.states[0]->cells[0]->delay);
  EXPECT_EQ(2.0f, back.states[0]->cells[1]->delay);
  EXPECT_EQ(std::vector<uint32_t>({P(255, 0, 0, 255), P(0, 255, 0, 255), P(0, 0, 255, 255),
                                   P(255, 255, 255, 255)}),
            px);
  fclose(f);
}

TEST_F(GifJpegTest, GifDisposalMethods) {
  const uint32_t red = P(255, 0, 0, 255), green = P(0, 255, 0, 255), blue = P(0, 0, 255, 255),
                 white = P(255, 255, 255, 255);
  // Image 0 fills the 2 x 1 screen with red, image 1 paints green on the left, image 2 paints
  // blue on the right (its left pixel transparent).
  struct Case {
    int disposal0, disposal1;
    int transparent1;
    std::vector<uint32_t> frame2;
  } cases[] = {
      {1, 3, -1, {red, blue}},      // restore previous: the third frame is drawn on the first
      {1, 1, -1, {green, blue}},    // keep: drawn on the second
      {1, 2, -1, {white, blue}},    // restore to the background colour
      {1, 2, 1, {0, blue}},         // with a transparent index the next cell keeps its content
      {2, 0, -1, {green, blue}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.disposal0 << " " << c.disposal1);
    PlainFrame f0{{0, 0}, 0, 0, 2, 1, c.disposal0, 0, -1, false};
    PlainFrame f1{{1}, 0, 0, 1, 1, c.disposal1, 0, c.transparent1, false};
    PlainFrame f2{{3, 2}, 0, 0, 2, 1, 0, 0, 3, false};
    FILE* f = SpewGif(2, 1, {f0, f1, f2});
    Icon icon;
    int w, h;
    std::vector<uint32_t> px = ReadGif(f, &icon, &w, &h);
    ASSERT_EQ(6, w);
    EXPECT_EQ(red, px[0]);
    EXPECT_EQ(std::vector<uint32_t>(px.begin() + 4, px.end()), c.frame2);
    fclose(f);
  }
}

TEST_F(GifJpegTest, InterlacedGifReadsLikeItsPlainTwin) {
  const int w = 3, h = 11;
  std::vector<uint8_t> raster;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) raster.push_back(uint8_t((x + y * 2) % 4));
  PlainFrame plain{raster, 0, 0, w, h, 0, 0, -1, false};
  PlainFrame laced = plain;
  laced.interlace = true;
  FILE* a = SpewGif(w, h, {plain});
  FILE* b = SpewGif(w, h, {laced});
  EXPECT_NE(Bytes(a), Bytes(b));
  Icon ia, ib;
  int wa, ha, wb, hb;
  std::vector<uint32_t> pa = ReadGif(a, &ia, &wa, &ha), pb = ReadGif(b, &ib, &wb, &hb);
  EXPECT_EQ(pa, pb);
  EXPECT_EQ(P(0, 0, 255, 255), pa[size_t(1 * w + 0)]);  // (0, 1): index 2
  fclose(a);
  fclose(b);
}

TEST_F(GifJpegTest, HostileGifs) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    std::vector<uint32_t> pixels;
  } cases[] = {
      {"in the map", HandGif(2, 1, true, 1), true, {P(10, 20, 30, 255), P(40, 50, 60, 255)}},
      {"index past the map", HandGif(2, 1, true, 3), true, {P(10, 20, 30, 255), 0}},
      {"no map at all", HandGif(2, 1, false, 1), true, {0, 0}},
      {"clipped to the screen", HandGif(2, 1, true, 1, 1), true, {0, P(10, 20, 30, 255)}},
      {"huge screen", HandGif(65535, 65535, true, 1), false, {}},
      {"zero screen", HandGif(0, 1, true, 1), false, {}},
      {"truncated", std::vector<uint8_t>({'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80}), false, {}},
      {"not a gif", std::vector<uint8_t>({'G', 'I', 'X', '8', '9', 'a'}), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FILE* f = FromBytes(c.bytes);
    uint32_t* px = nullptr;
    int w = 0, h = 0;
    Icon icon;
    EXPECT_EQ(c.ok, ReadIconGif(f, &px, &w, &h, &icon));
    if (c.ok) {
      ASSERT_EQ(2, w * h);
      EXPECT_EQ(c.pixels, std::vector<uint32_t>(px, px + 2));
    } else {
      EXPECT_EQ(nullptr, px);
    }
    free(px);
    fclose(f);
  }
  // IsGifFile restores the position.
  FILE* f = FromBytes(HandGif(2, 1, true, 1));
  fgetc(f);
  fseek(f, 0, SEEK_SET);
  EXPECT_TRUE(IsGifFile(f));
  EXPECT_EQ(0, ftell(f));
  fclose(f);
  f = FromBytes({0xFF, 0xD8, 0xFF});
  EXPECT_FALSE(IsGifFile(f));
  EXPECT_EQ(0, ftell(f));
  EXPECT_TRUE(IsJpegFile(f));
  EXPECT_EQ(0, ftell(f));
  fclose(f);
}

// ---- JPEG fixtures through plain libjpeg.

FILE* PlainJpeg(int w, int h, int components, J_COLOR_SPACE space, const std::vector<uint8_t>& samples,
                bool progressive = false) {
  FILE* f = tmpfile();
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, f);
  info.image_width = JDIMENSION(w);
  info.image_height = JDIMENSION(h);
  info.input_components = components;
  info.in_color_space = space;
  jpeg_set_defaults(&info);
  if (space == JCS_CMYK) jpeg_set_colorspace(&info, JCS_CMYK);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  for (int y = 0; y < h; ++y) {
    JSAMPROW row = const_cast<JSAMPLE*>(samples.data() + size_t(y) * size_t(w * components));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  rewind(f);
  return f;
}

std::vector<uint32_t> ReadJpeg(FILE* f, int* w, int* h) {
  uint32_t* px = nullptr;
  rewind(f);
  EXPECT_TRUE(ReadIconJpeg(f, &px, w, h));
  std::vector<uint32_t> out;
  if (px) out.assign(px, px + size_t(*w) * size_t(*h));
  free(px);
  return out;
}

TEST_F(GifJpegTest, JpegReadAndWrite) {
  // A transparent pixel comes back light grey and opaque.
  std::vector<uint32_t> clear(8 * 8, P(1, 2, 3, 0));
  FILE* f = tmpfile();
  ASSERT_TRUE(WriteIconJpeg(f, clear.data(), 8, 8, nullptr));
  int w, h;
  std::vector<uint32_t> back = ReadJpeg(f, &w, &h);
  ASSERT_EQ(64u, back.size());
  for (uint32_t p : back) ASSERT_EQ(P(192, 192, 192, 255), p);
  fclose(f);

  // With an icon only its padded size from the top-left is written.
  Icon icon;
  icon.width = 8;
  icon.height = 8;
  std::vector<uint32_t> sheet(24 * 8, P(200, 10, 10, 255));
  f = tmpfile();
  ASSERT_TRUE(WriteIconJpeg(f, sheet.data(), 24, 8, &icon));
  back = ReadJpeg(f, &w, &h);
  EXPECT_EQ(8, w);
  EXPECT_EQ(8, h);
  EXPECT_NEAR(200, int(back[0] & 0xFF), 4);
  fclose(f);

  // Greyscale is read as grey (not as black and white): sample g gives (g, g, g, 255).
  std::vector<uint8_t> grey(8 * 8, 100);
  f = PlainJpeg(8, 8, 1, JCS_GRAYSCALE, grey);
  back = ReadJpeg(f, &w, &h);
  for (uint32_t p : back) {
    int g = int(p & 0xFF);
    ASSERT_NEAR(100, g, 1);
    ASSERT_EQ(P(g, g, g, 255), p);
  }
  fclose(f);

  // Four components (CMYK): transparent black.
  f = PlainJpeg(8, 8, 4, JCS_CMYK, std::vector<uint8_t>(8 * 8 * 4, 77));
  back = ReadJpeg(f, &w, &h);
  EXPECT_EQ(std::vector<uint32_t>(64, 0), back);
  fclose(f);
}

TEST_F(GifJpegTest, HostileJpegs) {
  FILE* f = PlainJpeg(8, 8, 3, JCS_RGB, std::vector<uint8_t>(8 * 8 * 3, 50));
  std::vector<uint8_t> bytes = Bytes(f);
  fclose(f);
  // Huge dimensions in the frame header are refused before decompression starts.
  std::vector<uint8_t> huge = bytes;
  for (size_t i = 0; i + 8 < huge.size(); ++i) {
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = 0xEA;  // height 60000
      huge[i + 6] = 0x60;
      huge[i + 7] = 0xEA;  // width 60000
      huge[i + 8] = 0x60;
      break;
    }
  }
  std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + 20);
  for (const auto& data : {huge, truncated, std::vector<uint8_t>(), std::vector<uint8_t>({0xFF, 0xD8})}) {
    FILE* g = FromBytes(data);
    uint32_t* px = reinterpret_cast<uint32_t*>(1);
    int w = 0, h = 0;
    EXPECT_FALSE(ReadIconJpeg(g, &px, &w, &h)) << data.size();
    EXPECT_EQ(nullptr, px);
    fclose(g);
  }
  // Truncated image data still decodes (the library fills the rest).
  std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 10);
  FILE* g = FromBytes(cut);
  uint32_t* px = nullptr;
  int w, h;
  EXPECT_TRUE(ReadIconJpeg(g, &px, &w, &h));
  free(px);
  fclose(g);
}

// A progressive JPEG as encoders write it (about ten scans) reads; the same image with its last
// scan repeated 2,000 times, each repeat another pass over the image, is refused instead of
// keeping the reader busy (2,000 scans of a 4,096 x 4,096 image take half a minute).
TEST_F(GifJpegTest, ProgressiveScansAreBounded) {
  std::vector<uint8_t> samples(64 * 64 * 3);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 7);
  FILE* f = PlainJpeg(64, 64, 3, JCS_RGB, samples, true);
  std::vector<uint8_t> bytes = Bytes(f);
  int w, h;
  EXPECT_EQ(size_t(64 * 64), ReadJpeg(f, &w, &h).size());
  fclose(f);
  // The last scan: from its start-of-scan marker to the end-of-image marker. Image data never
  // holds 0xFF 0xDA (a data byte 0xFF is followed by 0).
  size_t last = 0;
  for (size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) last = i;
  ASSERT_GT(last, 0u);
  ASSERT_EQ(0xD9, bytes.back());
  std::vector<uint8_t> scan(bytes.begin() + long(last), bytes.end() - 2);
  std::vector<uint8_t> repeated(bytes.begin(), bytes.end() - 2);
  for (int i = 0; i < 2000; ++i) repeated.insert(repeated.end(), scan.begin(), scan.end());
  repeated.insert(repeated.end(), {0xFF, 0xD9});
  FILE* g = FromBytes(repeated);
  uint32_t* px = reinterpret_cast<uint32_t*>(1);
  EXPECT_FALSE(ReadIconJpeg(g, &px, &w, &h));
  EXPECT_EQ(nullptr, px);
  fclose(g);
}

TEST_F(GifJpegTest, WritesToAFullDeviceFail) {
  std::vector<uint32_t> px(64 * 64);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint32_t(i * 2654435761u) | 0xFF000000u;
  FILE* full = fopen("/dev/full", "wb");
  ASSERT_NE(nullptr, full);
  EXPECT_FALSE(WriteIconGif(full, px.data(), 64, 64, nullptr));
  clearerr(full);
  EXPECT_FALSE(WriteIconJpeg(full, px.data(), 64, 64, nullptr));
  fclose(full);
}

}  // namespace
