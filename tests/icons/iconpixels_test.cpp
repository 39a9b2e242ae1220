#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libvorn/icons/icon.h"
#include "libvorn/icons/iconpixels.h"
#include "tests/testlib/icondefaults.h"

namespace {

uint32_t P(int r, int g, int b, int a) {
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}
int Near(int a, int b) { return int(std::lround(a * b / 255.0)); }

class IconPixelsTest : public vorntest::IconDefaultsTest {};

// An untiled icon of one 1-dir, 1-frame state holding the given pixels.
void Fill(Icon& icon, int w, int h, const std::vector<uint32_t>& px, const char* name = nullptr,
          uint8_t flags = 0) {
  IconState* s = new IconState(1, 1, flags, 0);
  s->SetName(name);
  s->cells[0]->Reset(w, h);
  for (size_t i = 0; i < px.size() && i < size_t(w * h); ++i) s->cells[0]->pixels[i] = px[i];
  icon.untiled = true;
  icon.AddState(s, -1);
}

std::vector<uint32_t> Pixels(const Icon& icon, int state = 0, int cell = 0) {
  const IconFrame* f = icon.states[size_t(state)]->cells[size_t(cell)];
  return std::vector<uint32_t>(f->pixels, f->pixels + f->count);
}

TEST_F(IconPixelsTest, AlphaTableIsTheRoundedProduct) {
  BuildAlphaTable();
  for (int a = 0; a < 256; a += 5)
    for (int b = 0; b < 256; b += 3) ASSERT_EQ(Near(a, b), AlphaTable[a * 256 + b]) << a << " " << b;
}

TEST_F(IconPixelsTest, BlendColorModes) {
  const uint32_t opaque = P(100, 50, 20, 255), clear = P(10, 20, 30, 0), half = P(40, 40, 40, 128);
  struct Case {
    int mode;
    uint32_t colour;
    int result;
    std::vector<uint32_t> out;
  } cases[] = {
      {0, P(0, 0, 0, 255), 0, {opaque, clear, half}},
      {3, P(0, 0, 0, 255), 0, {opaque, clear, half}},
      {0, P(10, 10, 10, 255), 1, {P(110, 60, 30, 255), P(20, 30, 40, 0), P(50, 50, 50, 128)}},
      {3, P(10, 10, 10, 255), 1, {P(110, 60, 30, 255), P(20, 30, 40, 0), P(50, 50, 50, 128)}},
      {0, P(9, 9, 9, 0), 1, {0, 0, 0}},
      {0, P(200, 0, 0, 128), 1, {P(255, 50, 20, 128), P(210, 20, 30, 0), P(240, 40, 40, Near(128, 128))}},
      {1, P(200, 10, 10, 255), 1, {P(0, 40, 10, 255), P(0, 10, 20, 0), P(0, 30, 30, 128)}},
      {4, P(255, 255, 255, 255), 0, {opaque, clear, half}},
      {4, P(128, 255, 0, 255), 1, {P(Near(128, 100), 50, 0, 255), P(Near(128, 10), 20, 0, 0), P(Near(128, 40), 40, 0, 128)}},
      {4, P(0, 0, 0, 0), 1, {0, 0, 0}},
      {2, P(1, 2, 3, 0), 0, {opaque, clear, half}},
      {2, P(1, 2, 3, 255), 1, {P(101, 52, 23, 255), P(11, 22, 33, 255), P(41, 42, 43, 255)}},
      {2, P(1, 2, 3, 100), 1, {P(101, 52, 23, 255), P(1, 2, 3, 100), P(41, 42, 43, 255 - Near(155, 127))}},
      {7, P(1, 2, 3, 0), 0, {opaque, clear, half}},
      {7, P(9, 8, 7, 255), 1, {P(9, 8, 7, 255), P(9, 8, 7, 255), P(9, 8, 7, 255)}},
      {7, P(200, 0, 0, 100), 1, {P(Near(100, 200) + Near(155, 100), Near(155, 50), Near(155, 20), 255), P(200, 0, 0, 100), P(Near(100, 200) + Near(155, 40), Near(155, 40), Near(155, 40), 255 - Near(155, 127))}},
      {8, P(1, 2, 3, 0), 0, {opaque, clear, half}},
      {8, P(200, 0, 0, 255), 1, {opaque, P(200, 0, 0, 255), P(Near(127, 200) + Near(128, 40), Near(128, 40), Near(128, 40), 255)}},
      {5, P(1, 1, 1, 255), 0, {opaque, clear, half}},
  };
  for (const Case& c : cases) {
    Icon icon;
    Fill(icon, 3, 1, {opaque, clear, half});
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " colour " << std::hex << c.colour);
    EXPECT_EQ(c.result, icon.BlendColor(c.mode, c.colour));
    EXPECT_EQ(c.out, Pixels(icon));
  }
}

TEST_F(IconPixelsTest, BlendKernels) {
  BuildAlphaTable();
  const uint32_t d = P(100, 100, 100, 200), s = P(50, 200, 10, 100);
  const uint32_t dClear = P(1, 2, 3, 0), sClear = P(4, 5, 6, 0), sOpaque = P(7, 8, 9, 255);
  struct Case {
    BlendKernel kernel;
    const char* name;
    uint32_t both, dTransparent, sTransparent, sFull;
  } cases[] = {
      {BlendAddPixels, "add", P(150, 255, 110, Near(200, 100)), dClear, sClear, P(107, 108, 109, 200)},
      {BlendSubtractPixels, "subtract", P(50, 0, 90, Near(200, 100)), dClear, sClear, P(93, 92, 91, 200)},
      {BlendMultiplyPixels, "multiply", P(Near(50, 100), Near(200, 100), Near(10, 100), Near(100, 200)), dClear, sClear, P(Near(7, 100), Near(8, 100), Near(9, 100), 200)},
      {BlendOrPixels, "or", P(150, 255, 110, 255 - Near(55, 155)), s, d, P(107, 108, 109, 255)},
      {BlendOverlayPixels, "overlay", P(Near(100, 50) + Near(155, 100), Near(100, 200) + Near(155, 100), Near(100, 10) + Near(155, 100), 255 - Near(155, 55)), s, d, sOpaque},
      {BlendUnderlayPixels, "underlay", P(Near(55, 50) + Near(200, 100), Near(55, 200) + Near(200, 100), Near(55, 10) + Near(200, 100), 255 - Near(55, 155)), s, d, P(Near(55, 7) + Near(200, 100), Near(55, 8) + Near(200, 100), Near(55, 9) + Near(200, 100), 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pixels: both visible, destination transparent, source transparent, opaque source.
    uint32_t dst[4] = {d, dClear, d, d};
    const uint32_t src[4] = {s, s, sClear, sOpaque};
    c.kernel(dst, src, 4, 1, 0, 0);
    EXPECT_EQ(c.both, dst[0]);
    EXPECT_EQ(c.dTransparent, dst[1]);
    EXPECT_EQ(c.sTransparent, dst[2]);
    EXPECT_EQ(c.sFull, dst[3]);
    // Both transparent: add, subtract, multiply and underlay keep d's rule, or and overlay s's.
    uint32_t both[1] = {dClear};
    const uint32_t bothSrc[1] = {sClear};
    c.kernel(both, bothSrc, 1, 1, 0, 0);
    bool dRule = c.kernel != BlendOrPixels && c.kernel != BlendOverlayPixels;
    EXPECT_EQ(c.kernel == BlendUnderlayPixels ? sClear : dClear, both[0]) << dRule;
  }
}

TEST_F(IconPixelsTest, BlendIconExpandsAlignsAndClips) {
  // A 1-dir, 1-frame state blended with a 4-dir, 3-frame source with rewind.
  Icon icon;
  Fill(icon, 2, 2, {P(10, 0, 0, 255), P(20, 0, 0, 255), P(30, 0, 0, 255), P(40, 0, 0, 255)});
  Icon other;
  IconState* src = new IconState(4, 3, kIconStateRewind, 0);
  for (IconFrame* cell : src->cells) {
    cell->Reset(1, 3);  // taller than the destination: clipped at the top
    for (int i = 0; i < 3; ++i) cell->pixels[i] = P(cell->dir, cell->frame, i, 255);
  }
  other.untiled = true;
  other.AddState(src, -1);
  ASSERT_EQ(1, icon.Blend(&other, 0, 2, 1, false));
  const IconState* s = icon.states[0];
  EXPECT_EQ(4, s->dirs);
  EXPECT_EQ(3, s->frames);
  EXPECT_EQ(12, s->Length());
  EXPECT_TRUE(s->flags & kIconStateRewind);
  for (int f = 0; f < 3; ++f) {
    for (int d = 0; d < 4; ++d) {
      const IconFrame* cell = s->Cell(d, f);
      SCOPED_TRACE(testing::Message() << "dir " << d << " frame " << f);
      // At (2, 1) the source's bottom two rows land on column 1; the left column is untouched.
      EXPECT_EQ(P(10, 0, 0, 255), cell->pixels[0]);
      EXPECT_EQ(P(30, 0, 0, 255), cell->pixels[2]);
      EXPECT_EQ(P(20 + d, f, 1, 255), cell->pixels[1]);
      EXPECT_EQ(P(40 + d, f, 2, 255), cell->pixels[3]);
    }
  }

  // Size-only expands but changes no pixel.
  Icon sized;
  Fill(sized, 2, 2, {P(1, 1, 1, 255)});
  EXPECT_EQ(1, sized.Blend(&other, 0, 1, 1, true));
  EXPECT_EQ(12, sized.states[0]->Length());
  EXPECT_EQ(P(1, 1, 1, 255), sized.states[0]->Cell(3, 2)->pixels[0]);

  // The source state is chosen by movement kind and name, then the unnamed one.
  Icon target;
  Fill(target, 1, 1, {P(0, 0, 0, 255)}, "walk");
  Icon sources;
  Fill(sources, 1, 1, {P(1, 0, 0, 255)}, "walk", kIconStateMovement);
  Fill(sources, 1, 1, {P(2, 0, 0, 255)}, nullptr);
  Fill(sources, 1, 1, {P(3, 0, 0, 255)}, "walk");
  target.Blend(&sources, 0, 1, 1, false);
  EXPECT_EQ(P(3, 0, 0, 255), Pixels(target)[0]);
  Icon unnamedOnly;
  Fill(unnamedOnly, 1, 1, {P(5, 0, 0, 255)}, "other");
  Fill(unnamedOnly, 1, 1, {P(6, 0, 0, 255)}, "");
  Icon target2;
  Fill(target2, 1, 1, {P(0, 0, 0, 255)}, "walk");
  target2.Blend(&unnamedOnly, 0, 1, 1, false);
  EXPECT_EQ(P(6, 0, 0, 255), Pixels(target2)[0]);
  EXPECT_EQ(0, target2.Blend(nullptr, 0, 1, 1, false));
}

// 2 x 2 pixels a b / c d.
const uint32_t a = P(1, 0, 0, 255), b = P(2, 0, 0, 255), c = P(3, 0, 0, 255), d = P(4, 0, 0, 255);

TEST_F(IconPixelsTest, TurnAndFlip) {
  struct TurnCase {
    float angle;
    std::vector<uint32_t> out;
  } turns[] = {
      {90, {c, a, d, b}},   {450, {c, a, d, b}},  {-270, {c, a, d, b}}, {180, {d, c, b, a}},
      {-90, {b, d, a, c}},  {270, {b, d, a, c}},  {360, {a, b, c, d}},  {0, {a, b, c, d}},
  };
  for (const TurnCase& t : turns) {
    for (bool antialias : {false, true}) {
      Icon icon;
      Fill(icon, 2, 2, {a, b, c, d});
      EXPECT_EQ(1, icon.Turn(t.angle, antialias, false));
      EXPECT_EQ(t.out, Pixels(icon)) << t.angle;
    }
  }
  Icon wide;
  Fill(wide, 2, 1, {a, b});
  EXPECT_EQ(0, wide.Turn(90, false, false));
  EXPECT_EQ(std::vector<uint32_t>({a, b}), Pixels(wide));
  // 45 degrees: the corners are left transparent, the centre keeps its pixel.
  Icon square;
  Fill(square, 32, 32, std::vector<uint32_t>(32 * 32, P(9, 9, 9, 255)));
  square.Turn(45, false, false);
  std::vector<uint32_t> turned = Pixels(square);
  for (int corner : {0, 31, 31 * 32, 32 * 32 - 1}) EXPECT_EQ(0u, turned[size_t(corner)]) << corner;
  EXPECT_EQ(P(9, 9, 9, 255), turned[16 * 32 + 16]);

  struct FlipCase {
    int dir;
    std::vector<uint32_t> out;
  } flips[] = {
      {0, {c, d, a, b}}, {1, {c, d, a, b}}, {2, {b, a, d, c}}, {3, {b, a, d, c}},
      {5, {a, c, b, d}}, {6, {a, c, b, d}}, {4, {d, b, c, a}}, {7, {d, b, c, a}},
  };
  for (const FlipCase& f : flips) {
    Icon icon;
    Fill(icon, 2, 2, {a, b, c, d});
    EXPECT_EQ(1, icon.Flip(f.dir, false));
    EXPECT_EQ(f.out, Pixels(icon)) << f.dir;
  }
  Icon icon;
  Fill(icon, 2, 2, {a, b, c, d});
  EXPECT_EQ(0, icon.Flip(8, false));
  // South-east on 32 x 16 is refused; north flips even a non-square icon.
  Icon flat;
  std::vector<uint32_t> rows(32 * 16);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = P(0, int(i / 32), 0, 255);
  Fill(flat, 32, 16, rows);
  EXPECT_EQ(0, flat.Flip(4, false));
  EXPECT_EQ(rows, Pixels(flat));
  EXPECT_EQ(1, flat.Flip(1, false));
  EXPECT_EQ(P(0, 15, 0, 255), Pixels(flat)[0]);
}

TEST_F(IconPixelsTest, Shift) {
  std::vector<uint32_t> row = {P(1, 0, 0, 255), P(2, 0, 0, 255), P(3, 0, 0, 255),
                               P(4, 0, 0, 255), P(5, 0, 0, 255)};
  struct Case {
    int dir, offset;
    bool wrap;
    int result;
    std::vector<uint32_t> out;
  } cases[] = {
      {2, 3, false, 1, {0, 0, 0, row[0], row[1]}},
      {2, 3, true, 1, {row[2], row[3], row[4], row[0], row[1]}},
      {3, 1, true, 1, {row[1], row[2], row[3], row[4], row[0]}},
      {2, 5, false, 1, {0, 0, 0, 0, 0}},
      {2, -7, true, 1, {row[2], row[3], row[4], row[0], row[1]}},
      {0, 1, true, 1, row},  // one row: a vertical wrap changes nothing
      {0, 1, false, 1, {0, 0, 0, 0, 0}},
      {2, 0, false, 0, row},
      {8, 1, false, 0, row},
  };
  for (const Case& c : cases) {
    Icon icon;
    Fill(icon, 5, 1, row);
    EXPECT_EQ(c.result, icon.Shift(c.dir, c.offset, c.wrap, false));
    EXPECT_EQ(c.out, Pixels(icon)) << c.dir << " " << c.offset << " " << c.wrap;
  }
}

TEST_F(IconPixelsTest, IntensitySwapAndMapColors) {
  const uint32_t p = P(100, 200, 10, 77), q = P(0, 0, 0, 0), r = P(5, 6, 7, 255);
  Icon icon;
  Fill(icon, 3, 1, {p, q, r});
  EXPECT_EQ(1, icon.SetIntensity(2, -1, -1));
  EXPECT_EQ(std::vector<uint32_t>({P(200, 255, 20, 77), q, P(10, 12, 14, 255)}), Pixels(icon));
  EXPECT_EQ(0, icon.SetIntensity(-1, 1, 1));
  EXPECT_EQ(1, icon.SetIntensity(0.5f, 1, 0));
  EXPECT_EQ(std::vector<uint32_t>({P(100, 255, 0, 77), q, P(5, 12, 0, 255)}), Pixels(icon));

  struct Swap {
    uint32_t from, to;
    bool matchAlpha;
    int result;
    std::vector<uint32_t> out;
  } swaps[] = {
      {0, P(1, 2, 3, 4), true, 1, {p, P(1, 2, 3, 4), r}},       // null old: transparent pixels
      {P(9, 9, 9, 0), P(1, 2, 3, 4), true, 1, {p, P(1, 2, 3, 4), r}},
      {P(100, 200, 10, 255), P(1, 2, 3, 4), false, 1, {P(1, 2, 3, 77), q, r}},  // alpha kept
      {P(100, 200, 10, 255), P(1, 2, 3, 4), true, 0, {p, q, r}},  // alpha must match too
      {P(100, 200, 10, 77), P(1, 2, 3, 4), true, 1, {P(1, 2, 3, 4), q, r}},
      {P(5, 6, 7, 255), 0, false, 1, {p, q, 0}},
      {r, r, false, 0, {p, q, r}},
      {0, P(7, 7, 7, 0), false, 0, {p, q, r}},  // both null
      {P(1, 1, 1, 255), P(2, 2, 2, 255), false, 0, {p, q, r}},
  };
  for (const Swap& s : swaps) {
    Icon swapped;
    Fill(swapped, 3, 1, {p, q, r});
    EXPECT_EQ(s.result, swapped.SwapColor(s.from, s.to, s.matchAlpha));
    EXPECT_EQ(s.out, Pixels(swapped)) << std::hex << s.from << " " << s.to;
  }

  const float identity12[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  Icon mapped;
  Fill(mapped, 3, 1, {p, q, r});
  EXPECT_EQ(1, mapped.MapColors(identity12, 12, false));
  EXPECT_EQ(std::vector<uint32_t>({p, q, r}), Pixels(mapped));
  // 20 values: the alpha row applies; red from green, a constant blue, alpha halved.
  const float m20[20] = {0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.5f, 0, 0, 0.2f, 0};
  EXPECT_EQ(1, mapped.MapColors(m20, 20, true));
  EXPECT_EQ(std::vector<uint32_t>({P(200, 200, 51, 39), P(0, 0, 51, 0), P(6, 6, 51, 128)}),
            Pixels(mapped));
}

TEST_F(IconPixelsTest, DrawBox) {
  const uint32_t k = P(9, 9, 9, 255);
  struct Case {
    int x1, y1, x2, y2;
    int result;
    std::vector<uint32_t> out;  // 3 x 2, top row first
  } cases[] = {
      {1, 1, 1, 1, 1, {0, 0, 0, k, 0, 0}},
      {2, 1, 3, 2, 1, {0, k, k, 0, k, k}},
      {3, 2, 2, 1, 1, {0, k, k, 0, k, k}},
      {-5, -5, 9, 9, 1, {k, k, k, k, k, k}},
      {4, 1, 9, 9, 0, {0, 0, 0, 0, 0, 0}},
      {1, 3, 1, 9, 0, {0, 0, 0, 0, 0, 0}},
      {-3, 1, 0, 2, 0, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Icon icon;
    Fill(icon, 3, 2, {});
    EXPECT_EQ(c.result, icon.DrawBox(k, c.x1, c.y1, c.x2, c.y2));
    EXPECT_EQ(c.out, Pixels(icon)) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
  }
}

TEST_F(IconPixelsTest, ScaleAndCrop) {
  // 4 x 4 -> 2 x 2: the top-left block has two opaque pixels (red, green) and two transparent.
  std::vector<uint32_t> px(16, P(8, 8, 8, 255));
  px[0] = P(200, 0, 0, 255);
  px[1] = P(0, 100, 0, 255);
  px[4] = P(77, 77, 77, 0);
  px[5] = 0;
  Icon icon;
  Fill(icon, 4, 4, px);
  EXPECT_EQ(0, icon.Scale(4, 4, false));
  EXPECT_EQ(1, icon.Scale(2, 2, false));
  EXPECT_EQ(2, icon.width);
  EXPECT_EQ(std::vector<uint32_t>({P(100, 50, 0, 127), P(8, 8, 8, 255), P(8, 8, 8, 255),
                                   P(8, 8, 8, 255)}),
            Pixels(icon));
  Icon sizeOnly;
  Fill(sizeOnly, 4, 4, px);
  EXPECT_EQ(1, sizeOnly.Scale(3, 5, true));
  EXPECT_EQ(15, sizeOnly.states[0]->cells[0]->count);
  EXPECT_EQ(0u, Pixels(sizeOnly)[0]);

  struct Crop {
    int left, top, right, bottom;
    int result;
    int w, h;
    std::vector<uint32_t> out;
  } crops[] = {
      {0, 0, 2, 2, 0, 2, 2, {a, b, c, d}},
      {-2, 0, 2, 2, 1, 4, 2, {0, 0, a, b, 0, 0, c, d}},
      {1, 1, 3, 2, 1, 2, 1, {d, 0}},
      {5, 5, 7, 6, 1, 2, 1, {0, 0}},
      {0, 0, 0, 2, 0, 2, 2, {a, b, c, d}},
  };
  for (const Crop& cr : crops) {
    Icon cropped;
    Fill(cropped, 2, 2, {a, b, c, d});
    EXPECT_EQ(cr.result, cropped.Crop(cr.left, cr.top, cr.right, cr.bottom, false));
    EXPECT_EQ(cr.w, cropped.width);
    EXPECT_EQ(cr.h, cropped.height);
    EXPECT_EQ(cr.out, Pixels(cropped)) << cr.left << " " << cr.top;
  }
}

TEST_F(IconPixelsTest, Insert) {
  Icon image;
  Fill(image, 2, 2, {a, b, c, d});

  // Dir east into an icon without such a state: 4 dirs, 1 frame, only east holds the image.
  Icon icon;
  ASSERT_EQ(1, icon.Insert(&image, "east", 2, -1, false, 0));
  ASSERT_EQ(1, icon.Count());
  const IconState* s = icon.states[0];
  EXPECT_STREQ("east", s->name);
  EXPECT_EQ(4, s->dirs);
  EXPECT_EQ(1, s->frames);
  EXPECT_EQ(std::vector<uint32_t>({a, b, c, d}), Pixels(icon, 0, 2));
  for (int dir : {0, 1, 3}) EXPECT_EQ(0u, Pixels(icon, 0, dir)[0]) << dir;

  // Frame 20 into a state of 2 frames is refused; frame 5 grows it to 6 frames.
  Icon two;
  ASSERT_EQ(1, two.Insert(&image, nullptr, -1, 1, false, 0));
  EXPECT_EQ(2, two.states[0]->frames);
  EXPECT_EQ(0, two.Insert(&image, nullptr, -1, 20, false, 0));
  EXPECT_EQ(2, two.states[0]->frames);
  EXPECT_EQ(1, two.Insert(&image, nullptr, -1, 5, false, 3));
  EXPECT_EQ(6, two.states[0]->frames);
  EXPECT_EQ(3.0f, two.states[0]->Cell(0, 5)->delay);
  EXPECT_EQ(std::vector<uint32_t>({a, b, c, d}), Pixels(two, 0, 5));

  // A negative delay sets the rewind flag and stores the positive delay; a moving state is
  // separate from the still one of the same name.
  Icon rewind;
  ASSERT_EQ(1, rewind.Insert(&image, "walk", -1, -1, false, -2));
  EXPECT_TRUE(rewind.states[0]->flags & kIconStateRewind);
  EXPECT_EQ(2.0f, rewind.states[0]->cells[0]->delay);
  ASSERT_EQ(1, rewind.Insert(&image, "walk", -1, -1, true, 0));
  ASSERT_EQ(2, rewind.Count());
  EXPECT_TRUE(rewind.states[1]->flags & kIconStateMovement);
  // Inserting into the existing state: a positive delay clears the rewind flag.
  ASSERT_EQ(1, rewind.Insert(&image, "walk", 1, -1, false, 4));
  EXPECT_EQ(2, rewind.Count());
  EXPECT_FALSE(rewind.states[0]->flags & kIconStateRewind);
  EXPECT_EQ(4, rewind.states[0]->dirs);
  EXPECT_EQ(4.0f, rewind.states[0]->Cell(1, 0)->delay);

  // Another size rescales the target first.
  Icon big;
  Fill(big, 4, 4, {});
  ASSERT_EQ(1, big.Insert(&image, "x", -1, -1, false, 0));
  EXPECT_EQ(2, big.width);
  EXPECT_EQ(4, big.states[0]->cells[0]->count);

  Icon empty;
  EXPECT_EQ(0, icon.Insert(&empty, "x", -1, -1, false, 0));
  EXPECT_EQ(0, icon.Insert(nullptr, "x", -1, -1, false, 0));
}

TEST_F(IconPixelsTest, ExtractState) {
  auto make = [](Icon& icon) {
    Fill(icon, 1, 1, {a}, "one");
    Fill(icon, 1, 1, {b}, "one", kIconStateMovement);
    Fill(icon, 1, 1, {c}, "one");
    IconState* four = new IconState(4, 2, 0, 0);
    four->SetName("four");
    for (IconFrame* cell : four->cells) {
      cell->Reset(1, 1);
      cell->pixels[0] = P(cell->dir, cell->frame, 0, 255);
    }
    icon.AddState(four, -1);
  };
  Icon icon;
  make(icon);
  // A name keeps one state per movement kind at most, and the kept states lose their names.
  ASSERT_EQ(1, icon.ExtractState("one", -1, -1, -1));
  ASSERT_EQ(2, icon.Count());
  EXPECT_EQ(a, Pixels(icon, 0)[0]);
  EXPECT_EQ(b, Pixels(icon, 1)[0]);
  EXPECT_EQ(nullptr, icon.states[0]->name);

  Icon moving;
  make(moving);
  ASSERT_EQ(1, moving.ExtractState("one", -1, -1, 1));
  ASSERT_EQ(1, moving.Count());
  EXPECT_EQ(b, Pixels(moving)[0]);
  EXPECT_FALSE(moving.states[0]->flags & kIconStateMovement);

  // A dir on a 4-dir state leaves 1 dir; a frame as well leaves one cell.
  Icon dirOnly;
  make(dirOnly);
  ASSERT_EQ(1, dirOnly.ExtractState("four", 2, -1, -1));
  ASSERT_EQ(1, dirOnly.Count());
  EXPECT_EQ(1, dirOnly.states[0]->dirs);
  EXPECT_EQ(2, dirOnly.states[0]->frames);
  EXPECT_EQ(P(2, 1, 0, 255), Pixels(dirOnly, 0, 1)[0]);
  Icon cell;
  make(cell);
  ASSERT_EQ(1, cell.ExtractState("four", 3, 1, -1));
  ASSERT_EQ(1, cell.states[0]->Length());
  EXPECT_EQ(P(3, 1, 0, 255), Pixels(cell)[0]);
  // Without a name: dir 2 keeps only the states that have it.
  Icon unnamed;
  make(unnamed);
  ASSERT_EQ(1, unnamed.ExtractState(nullptr, 2, -1, -1));
  EXPECT_EQ(1, unnamed.Count());

  Icon refuse;
  make(refuse);
  EXPECT_EQ(0, refuse.ExtractState("none", -1, -1, -1));
  EXPECT_EQ(0, refuse.ExtractState(nullptr, -1, -1, -1));
  EXPECT_EQ(4, refuse.Count());
}

// A tiled icon of 2 x 1 tiles of 2 x 2: the operations work on the whole 4 x 2 image.
class TiledPixelsTest : public IconPixelsTest {
 protected:
  void SetUp() override {
    SetDefaultIconSize(2, 2);
    SetDefaultIconUntiled(false);
    icon.untiled = false;
    icon.width = 4;
    icon.height = 2;
    IconState* base = new IconState(1, 1, 0, 0);
    icon.AddState(base, -1);
    char name[80];
    for (int j = 0; j < 2; ++j) {
      IconState* tile = new IconState(1, 1, kIconStateTile, 0);
      Icon::TileName(name, nullptr, j, 0);
      tile->SetName(name);
      icon.AddState(tile, -1);
    }
    RgbaImage whole(4, 2);
    for (int i = 0; i < 8; ++i) whole.pixels[i] = P(i + 1, 0, 0, 255);
    ASSERT_TRUE(icon.SplitTiles(0, 0, whole));
  }
  std::vector<uint32_t> Whole() {
    RgbaImage whole(0, 0);
    EXPECT_TRUE(icon.AssembleTiles(0, 0, &whole));
    return std::vector<uint32_t>(whole.pixels, whole.pixels + whole.count);
  }
  Icon icon;
};

TEST_F(TiledPixelsTest, OperationsWorkOnTheWholeImage) {
  auto px = [](int i) { return P(i, 0, 0, 255); };
  EXPECT_EQ(1, icon.Shift(2, 1, false, false));
  EXPECT_EQ(std::vector<uint32_t>({0, px(1), px(2), px(3), 0, px(5), px(6), px(7)}), Whole());
  // The preview is the whole image scaled into one tile.
  const uint32_t* preview = icon.states[0]->cells[0]->pixels;
  EXPECT_EQ(P(1, 0, 0, 127), preview[0]);

  EXPECT_EQ(1, icon.Flip(2, false));
  EXPECT_EQ(std::vector<uint32_t>({px(3), px(2), px(1), 0, px(7), px(6), px(5), 0}), Whole());

  EXPECT_EQ(1, icon.DrawBox(P(9, 9, 9, 255), 2, 1, 3, 1));
  std::vector<uint32_t> boxed = Whole();
  EXPECT_EQ(P(9, 9, 9, 255), boxed[5]);
  EXPECT_EQ(P(9, 9, 9, 255), boxed[6]);
  EXPECT_EQ(px(2), boxed[1]);

  // Not square: no turn.
  EXPECT_EQ(0, icon.Turn(90, false, false));

  // Scaling to 2 x 2 rebuilds the icon as one tile without tile states.
  EXPECT_EQ(1, icon.Scale(2, 2, false));
  EXPECT_EQ(1, icon.Count());
  EXPECT_EQ(2, icon.width);
  EXPECT_EQ(4, icon.states[0]->cells[0]->count);
}

TEST_F(TiledPixelsTest, CropAndScaleRebuildTiles) {
  auto px = [](int i) { return P(i, 0, 0, 255); };
  // Crop to 3 x 2 from column 1: the padded size stays 4 x 2, the content at the left.
  EXPECT_EQ(1, icon.Crop(1, 0, 4, 2, false));
  EXPECT_EQ(3, icon.Count());
  EXPECT_EQ(std::vector<uint32_t>({px(2), px(3), px(4), 0, px(6), px(7), px(8), 0}), Whole());
  // Scale to 4 x 4: two tiles across and down, four tile states.
  EXPECT_EQ(1, icon.Scale(4, 4, false));
  EXPECT_EQ(5, icon.Count());
  EXPECT_STREQ("1,1", icon.states[4]->name);
  RgbaImage whole(0, 0);
  ASSERT_TRUE(icon.AssembleTiles(0, 0, &whole));
  EXPECT_EQ(16, whole.count);
  EXPECT_EQ(px(2), whole.pixels[0]);
  EXPECT_EQ(px(8), whole.pixels[14]);
}

// Inserting into and extracting from tiled icons: a tile target, a new group with tile names,
// and tile mode.
TEST_F(TiledPixelsTest, InsertAndExtractTiles) {
  auto px = [](int i) { return P(i, 0, 0, 255); };
  // A one-tile image inserted under a tile's name replaces only that tile's cell.
  Icon small;
  small.untiled = false;
  small.width = small.height = 2;
  IconState* s = new IconState(1, 1, 0, 0);
  for (int i = 0; i < 4; ++i) s->cells[0]->pixels[i] = px(50 + i);
  small.AddState(s, -1);
  icon.states[0]->SetName("big");
  icon.states[1]->SetName("big 0,0");
  icon.states[2]->SetName("big 1,0");
  ASSERT_EQ(1, icon.Insert(&small, "big 1,0", -1, -1, false, 0));
  EXPECT_EQ(3, icon.Count());
  EXPECT_EQ(4, icon.width);
  EXPECT_EQ(px(50), icon.states[2]->cells[0]->pixels[0]);
  EXPECT_EQ(px(1), icon.states[1]->cells[0]->pixels[0]);

  // A tiled image into an icon without states: a group named "x", "x 0,0", "x 1,0".
  Icon fresh;
  fresh.untiled = false;
  ASSERT_EQ(1, fresh.Insert(&icon, "x", -1, -1, false, 0));
  ASSERT_EQ(3, fresh.Count());
  EXPECT_STREQ("x", fresh.states[0]->name);
  EXPECT_STREQ("x 1,0", fresh.states[2]->name);
  EXPECT_TRUE(fresh.states[2]->IsTile());
  EXPECT_EQ(px(50), fresh.states[2]->cells[0]->pixels[0]);

  // Tile mode: extracting a tile's name keeps that tile as a plain state of the default size.
  ASSERT_EQ(1, icon.ExtractState("big 1,0", -1, -1, -1));
  ASSERT_EQ(1, icon.Count());
  EXPECT_FALSE(icon.states[0]->IsTile());
  EXPECT_EQ(nullptr, icon.states[0]->name);
  EXPECT_EQ(2, icon.width);
  EXPECT_EQ(px(50), icon.states[0]->cells[0]->pixels[0]);
}

// 4,093 x 4,093 -> 4,096 x 4: each destination box covers 4,093 x 4,093 grid units, so sums of
// area x channel pass 32 bits. The reference sums in 64 bits over the source pixels directly.
TEST_F(IconPixelsTest, ResampleMatchesA64BitReference) {
  const int sw = 4093, sh = 4093, dw = 4096, dh = 4;
  std::vector<uint32_t> src(size_t(sw) * sh);
  uint32_t seed = 12345;
  for (uint32_t& p : src) {
    seed = seed * 1103515245u + 12345u;
    p = seed | 0x01000000u;  // never fully transparent, so every channel counts
    if ((seed >> 9) % 7 == 0) p &= 0x00FFFFFF;  // and some are
  }
  uint32_t* out = ResampleRgba(src.data(), sw, sh, dw, dh, nullptr);
  ASSERT_NE(nullptr, out);
  // Grid: lcm(4093, 4096) = 4093 x 4096 across, lcm(4093, 4) = 4 x 4093 down.
  const int64_t sux = dw, dux = sw, suy = dh, duy = sh;
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < dw; x += 37) {
      int64_t x0 = x * dux, x1 = x0 + dux, y0 = y * duy, y1 = y0 + duy;
      uint64_t sa = 0, sr = 0, sg = 0, sb = 0, salpha = 0;
      for (int64_t sy = y0 / suy; sy * suy < y1; ++sy) {
        int64_t oy = std::min(y1, (sy + 1) * suy) - std::max(y0, sy * suy);
        for (int64_t sx = x0 / sux; sx * sux < x1 && sx < sw; ++sx) {
          int64_t ox = std::min(x1, (sx + 1) * sux) - std::max(x0, sx * sux);
          uint32_t p = src[size_t(sy * sw + sx)];
          if ((p >> 24) == 0) continue;
          uint64_t area = uint64_t(ox * oy);
          sa += area;
          sr += area * (p & 0xFF);
          sg += area * ((p >> 8) & 0xFF);
          sb += area * ((p >> 16) & 0xFF);
          salpha += area * (p >> 24);
        }
      }
      uint32_t want = sa ? P(int(sr / sa), int(sg / sa), int(sb / sa),
                             int(salpha / uint64_t(dux * duy)))
                         : 0;
      ASSERT_EQ(want, out[size_t(y * dw + x)]) << x << "," << y;
    }
  }
  free(out);
}

TEST_F(IconPixelsTest, CopyRegionAndBleed) {
  const uint32_t src[4] = {a, b, c, d};
  uint32_t* out = CopyRgbaRegion(src, 2, 2, 3, 1, nullptr);
  EXPECT_EQ(a, out[0]);
  EXPECT_EQ(b, out[1]);
  EXPECT_EQ(0u, out[2]);
  free(out);

  // The transparent centre takes the mean of its visible neighbours and stays transparent.
  uint32_t px[9] = {P(10, 0, 0, 255), 0, P(20, 0, 0, 9), 0, P(1, 1, 1, 0), 0, 0, 0, P(30, 3, 0, 255)};
  BleedTransparentPixels(px, 3, 3);
  EXPECT_EQ(P(20, 1, 0, 0), px[4]);
  EXPECT_EQ(P(15, 0, 0, 0), px[1]);
  EXPECT_EQ(P(10, 0, 0, 255), px[0]);
}

}  // namespace
