// The pixel operations of icons: blends, colour changes, turning, flipping, shifting, boxes,
// scaling, cropping, inserting and extracting states. On a tiled icon the operations that move
// pixels work on the whole image of each frame (assembled from the tiles, changed, split back,
// and a fresh preview scaled into the base frame).
#include "libvorn/icons/iconpixels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "libvorn/icons/icon.h"
#include "libvorn/icons/icon_internal.h"

// Holds a * b / 255, rounded, at a * 256 + b. It is all zeros until BuildAlphaTable runs, so that
// call must come before T or a blend kernel is used.
uint8_t AlphaTable[65536];

namespace {

using iconinternal::CeilDiv;
using iconinternal::SameName;
inline int DefaultW() { return iconinternal::DefaultWidth(); }
inline int DefaultH() { return iconinternal::DefaultHeight(); }

bool g_alphaTableBuilt = false;

inline int R(uint32_t p) { return p & 0xFF; }
inline int G(uint32_t p) { return (p >> 8) & 0xFF; }
inline int B(uint32_t p) { return (p >> 16) & 0xFF; }
inline int A(uint32_t p) { return p >> 24; }
// The channels are not masked, so a value outside 0 to 255 would spill into its neighbours.
// Callers clamp with Sat or pass results of T, which are already in range.
inline uint32_t Pack(int r, int g, int b, int a) {
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}
inline int Sat(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
// Multiplies two channels as fractions of 255: T(255, b) is b, and T(128, 128) is 64.
inline int T(int a, int b) { return AlphaTable[a * 256 + b]; }




// The number of directions a state needs to hold direction index dir.
int DirCountHolding(int dir) { return dir <= 0 ? 1 : dir <= 3 ? 4 : 8; }

template <class F>
void ForEveryFrame(Icon& icon, F f) {
  for (IconState* state : icon.states) {
    for (IconFrame* cell : state->cells) f(*cell);
  }
}

// The whole-image pattern: wholeOp changes the whole image of every frame of every well-formed
// tile group (or every frame when the icon has one tile); frameOp handles the frames of states
// without room for their tiles and of stray tile states.
void ForEachWholeImage(Icon& icon, const std::function<void(RgbaImage&)>& wholeOp,
                       const std::function<void(IconFrame&)>& frameOp) {
  // With one tile a frame is itself the whole image, so wholeOp gets it directly and no assembling
  // is needed.
  int n = icon.TileCount();
  if (n <= 1) {
    ForEveryFrame(icon, [&](IconFrame& cell) { wholeOp(cell); });
    return;
  }
  RgbaImage whole(0, 0);
  int i = 0;
  while (i < icon.Count()) {
    IconState* state = icon.states[size_t(i)];
    // A group is a base state followed by n tile states, so i + n must be a valid index. With n =
    // 4, a base at index 0 needs at least 5 states; otherwise its frames go to frameOp one by one.
    if (state->IsTile() || i + n >= icon.Count()) {
      for (IconFrame* cell : state->cells) frameOp(*cell);
      ++i;
      continue;
    }
    for (int f = 0; f < state->Length(); ++f) {
      if (!icon.AssembleTiles(i, f, &whole)) continue;
      wholeOp(whole);
      // The base frame of a group holds a small preview, which is drawn again from the changed
      // image at the size it already has.
      IconFrame* preview = state->cells[size_t(f)];
      if (preview->width > 0 && preview->height > 0)
        ResampleRgba(whole.pixels, whole.width, whole.height, preview->width, preview->height,
                     preview->pixels);
      icon.SplitTiles(i, f, whole);
    }
    // Steps over the base and its n tiles, which SplitTiles has just rewritten, so that they are
    // not changed a second time.
    i += n + 1;
  }
}

}  // namespace

void BuildAlphaTable() {
  if (g_alphaTableBuilt) return;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      // Adding 0.5 before the cut rounds to nearest: 128 * 128 / 255 is 64.25, which becomes 64.75
      // and then 64.
      int v = int(float(a) / 255.0f * float(b) + 0.5f);
      AlphaTable[a * 256 + b] = uint8_t(Sat(v));
    }
  }
  g_alphaTableBuilt = true;
}

// ---- Kernels

#define VORN_KERNEL_LOOP(body)                                  \
  for (int row = 0; row < rows; ++row, dst += dstSkip, src += srcSkip) { \
    for (int col = 0; col < columns; ++col, ++dst, ++src) {     \
      uint32_t d = *dst, s = *src;                              \
      body                                                      \
    }                                                           \
  }

// The kernels do no clipping: the caller passes a rectangle inside both images, with the skips
// being the words from the end of one row to the start of the next. Here a transparent destination
// stays, a transparent source erases, and alphas multiply. Channels 200 and 100 saturate at 255.
void BlendAddPixels(uint32_t* dst, const uint32_t* src, int columns, int rows, int dstSkip,
                    int srcSkip) {
  VORN_KERNEL_LOOP({
    if (A(d) == 0) continue;
    if (A(s) == 0) {
      *dst = s;
      continue;
    }
    *dst = Pack(Sat(R(d) + R(s)), Sat(G(d) + G(s)), Sat(B(d) + B(s)), T(A(d), A(s)));
  })
}

// Treats alpha as addition does, but the order of the operands matters: 50 - 80 gives 0, while 80
// - 50 gives 30.
void BlendSubtractPixels(uint32_t* dst, const uint32_t* src, int columns, int rows, int dstSkip,
                         int srcSkip) {
  VORN_KERNEL_LOOP({
    if (A(d) == 0) continue;
    if (A(s) == 0) {
      *dst = s;
      continue;
    }
    *dst = Pack(Sat(R(d) - R(s)), Sat(G(d) - G(s)), Sat(B(d) - B(s)), T(A(d), A(s)));
  })
}

// A source channel of 255 leaves the destination channel unchanged and 0 clears it. Alpha is
// multiplied the same way, so the result is no more opaque than either pixel.
void BlendMultiplyPixels(uint32_t* dst, const uint32_t* src, int columns, int rows, int dstSkip,
                         int srcSkip) {
  VORN_KERNEL_LOOP({
    if (A(d) == 0) continue;
    if (A(s) == 0) {
      *dst = s;
      continue;
    }
    *dst = Pack(T(R(s), R(d)), T(G(s), G(d)), T(B(s), B(d)), T(A(s), A(d)));
  })
}

// Unlike addition, this covers the union of both shapes: where one side is transparent the other
// shows. Alphas combine through their complements, so 128 with 128 gives 255 - T(127, 127) = 192.
void BlendOrPixels(uint32_t* dst, const uint32_t* src, int columns, int rows, int dstSkip,
                   int srcSkip) {
  VORN_KERNEL_LOOP({
    if (A(s) == 0) continue;
    if (A(d) == 0) {
      *dst = s;
      continue;
    }
    *dst = Pack(Sat(R(d) + R(s)), Sat(G(d) + G(s)), Sat(B(d) + B(s)),
                255 - T(255 - A(d), 255 - A(s)));
  })
}

// The source alpha weights the colours. With alpha 128, a source channel of 200 over 100 gives
// T(128, 200) + T(127, 100) = 100 + 50 = 150. The destination's alpha affects the resulting alpha
// but not this mix.
void BlendOverlayPixels(uint32_t* dst, const uint32_t* src, int columns, int rows, int dstSkip,
                        int srcSkip) {
  VORN_KERNEL_LOOP({
    if (A(s) == 0) continue;
    if (A(d) == 0 || A(s) == 255) {
      *dst = s;
      continue;
    }
    int sa = A(s);
    *dst = Pack(Sat(T(sa, R(s)) + T(255 - sa, R(d))), Sat(T(sa, G(s)) + T(255 - sa, G(d))),
                Sat(T(sa, B(s)) + T(255 - sa, B(d))), 255 - T(255 - sa, 255 - A(d)));
  })
}

// The mirror of the overlay: the destination's alpha is the weight, so the source shows through
// only where the destination is not opaque.
void BlendUnderlayPixels(uint32_t* dst, const uint32_t* src, int columns, int rows, int dstSkip,
                         int srcSkip) {
  VORN_KERNEL_LOOP({
    if (A(d) == 0) {
      *dst = s;
      continue;
    }
    if (A(s) == 0 || A(d) == 255) continue;
    int da = A(d);
    *dst = Pack(Sat(T(255 - da, R(s)) + T(da, R(d))), Sat(T(255 - da, G(s)) + T(da, G(d))),
                Sat(T(255 - da, B(s)) + T(da, B(d))), 255 - T(255 - da, 255 - A(s)));
  })
}

#undef VORN_KERNEL_LOOP

// ---- Resampling and region copies

namespace {

struct Span {
  int first;              // first source index
  std::vector<int64_t> w;  // overlap with each source index from first on, in grid units
};

// For each destination index the overlapping source indices with their overlaps on the common
// grid of lcm(src, dst) units.
std::vector<Span> AxisSpans(int src, int dst) {
  // Euclid's algorithm leaves the greatest common divisor in a. Both sizes must be positive, or
  // the divisions below would divide by zero; ResampleRgba checks this before calling.
  int64_t a = src, b = dst;
  while (b) {
    int64_t t = a % b;
    a = b;
    b = t;
  }
  int64_t l = int64_t(src) / a * int64_t(dst);
  // Each source pixel is su units long and each destination pixel du units. For src = 2 and dst =
  // 3, l is 6, su 3 and du 2, so destination index 1 covers units 2 to 4 and overlaps both source
  // pixels by 1.
  int64_t su = l / src, du = l / dst;
  std::vector<Span> spans(static_cast<size_t>(dst));
  for (int d = 0; d < dst; ++d) {
    int64_t start = d * du, end = start + du;
    int first = int(start / su);
    Span& span = spans[size_t(d)];
    span.first = first;
    for (int64_t s = first; s < src && s * su < end; ++s) {
      int64_t lo = std::max(start, s * su), hi = std::min(end, (s + 1) * su);
      span.w.push_back(hi - lo);
    }
  }
  return spans;
}

}  // namespace

// Averages the source area under each destination pixel. Rows are written while the source is
// still being read, so the two buffers must not overlap. With a null dst the result is a malloc
// block that passes to the caller.
uint32_t* ResampleRgba(const uint32_t* src, int srcW, int srcH, int dstW, int dstH,
                       uint32_t* dst) {
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return dst;
  if (!dst) dst = static_cast<uint32_t*>(malloc(size_t(dstW) * size_t(dstH) * 4));
  if (!dst) return nullptr;
  std::vector<Span> xs = AxisSpans(srcW, dstW), ys = AxisSpans(srcH, dstH);
  int64_t gx = 0, gy = 0;  // destination box sides in grid units
  for (int64_t w : xs[0].w) gx += w;
  for (int64_t w : ys[0].w) gy += w;
  // Every destination pixel covers the same number of grid units, so the sums for index 0 serve
  // for the whole image.
  const int64_t box = gx * gy;
  for (int dy = 0; dy < dstH; ++dy) {
    const Span& sy = ys[size_t(dy)];
    for (int dx = 0; dx < dstW; ++dx) {
      const Span& sx = xs[size_t(dx)];
      uint64_t sa = 0, sr = 0, sg = 0, sb = 0, salpha = 0;
      for (size_t j = 0; j < sy.w.size(); ++j) {
        const uint32_t* row = src + size_t(sy.first + int(j)) * size_t(srcW);
        for (size_t i = 0; i < sx.w.size(); ++i) {
          uint32_t p = row[size_t(sx.first) + i];
          // Fully transparent pixels are left out of the colour average, so their hidden colour
          // cannot tint an edge, but they still lower the alpha. A box that is half opaque red and
          // half transparent gives red 255 with alpha 127.
          if (A(p) == 0) continue;
          uint64_t a = uint64_t(sx.w[i]) * uint64_t(sy.w[j]);
          sa += a;
          sr += a * uint64_t(R(p));
          sg += a * uint64_t(G(p));
          sb += a * uint64_t(B(p));
          salpha += a * uint64_t(A(p));
        }
      }
      dst[size_t(dy) * size_t(dstW) + size_t(dx)] =
          sa ? Pack(int(sr / sa), int(sg / sa), int(sb / sa), int(salpha / uint64_t(box))) : 0;
    }
  }
  return dst;
}

// Copies the top-left overlap and leaves the rest transparent, so it both cuts and pads. The
// destination is zeroed first and therefore cannot be the source buffer.
uint32_t* CopyRgbaRegion(const uint32_t* src, int srcW, int srcH, int dstW, int dstH,
                         uint32_t* dst) {
  if (dstW <= 0 || dstH <= 0) return dst;
  if (!dst) dst = static_cast<uint32_t*>(malloc(size_t(dstW) * size_t(dstH) * 4));
  if (!dst) return nullptr;
  memset(dst, 0, size_t(dstW) * size_t(dstH) * 4);
  int cols = std::min(srcW, dstW), rows = std::min(srcH, dstH);
  for (int y = 0; y < rows && cols > 0; ++y)
    memcpy(dst + size_t(y) * size_t(dstW), src + size_t(y) * size_t(srcW), size_t(cols) * 4);
  return dst;
}

// Gives transparent pixels the mean colour of their visible neighbours and keeps alpha at 0.
// Working in place is possible because a filled pixel still has alpha 0 and so does not count as a
// neighbour later. Neighbours with red 100 and 201 give 150.
void BleedTransparentPixels(uint32_t* pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0) return;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t& p = pixels[size_t(y) * size_t(width) + size_t(x)];
      if (A(p) != 0) continue;
      int n = 0, r = 0, g = 0, b = 0;
      for (int ny = std::max(y - 1, 0); ny <= std::min(y + 1, height - 1); ++ny) {
        for (int nx = std::max(x - 1, 0); nx <= std::min(x + 1, width - 1); ++nx) {
          uint32_t q = pixels[size_t(ny) * size_t(width) + size_t(nx)];
          if (A(q) == 0) continue;
          ++n;
          r += R(q);
          g += G(q);
          b += B(q);
        }
      }
      if (n) p = Pack(r / n, g / n, b / n, 0);
    }
  }
}

void Icon::BleedTransparentPixels() {
  ForEveryFrame(*this, [](IconFrame& cell) {
    ::BleedTransparentPixels(cell.pixels, cell.width, cell.height);
  });
}

// ---- Colour operations

int Icon::BlendColor(int mode, uint32_t colour) {
  // The table must exist before the modes below use T. Each pixel is changed on its own, so tiles
  // and previews can be handled directly, without assembling whole images.
  BuildAlphaTable();
  int cr = R(colour), cg = G(colour), cb = B(colour), ca = A(colour);
  auto each = [&](auto f) {
    ForEveryFrame(*this, [&](IconFrame& cell) {
      for (int i = 0; i < cell.count; ++i) cell.pixels[i] = f(cell.pixels[i]);
    });
  };
  auto clearAll = [&]() { ForEveryFrame(*this, [](IconFrame& cell) { cell.Clear(); }); };
  switch (mode) {
    case 0:
    case 3:
    case 1: {
      int sign = mode == 1 ? -1 : 1;
      // Adding or subtracting opaque black changes nothing, and 0 tells the caller so. With alpha
      // 0 the product of the alphas would be 0 everywhere, so the frames are cleared instead.
      if (ca == 255 && cr == 0 && cg == 0 && cb == 0) return 0;
      if (ca == 0) {
        clearAll();
        return 1;
      }
      each([&](uint32_t p) {
        int a = ca == 255 ? A(p) : T(ca, A(p));
        return Pack(Sat(R(p) + sign * cr), Sat(G(p) + sign * cg), Sat(B(p) + sign * cb), a);
      });
      return 1;
    }
    case 4:
      // Opaque white is the neutral colour of multiplication.
      if (ca == 255 && cr == 255 && cg == 255 && cb == 255) return 0;
      if (ca == 0) {
        clearAll();
        return 1;
      }
      each([&](uint32_t p) {
        return Pack(T(cr, R(p)), T(cg, G(p)), T(cb, B(p)), T(ca, A(p)));
      });
      return 1;
    case 2:
      // Here a transparent colour adds nothing, whereas in modes 0, 1, 3 and 4 it clears the
      // frames.
      if (ca == 0) return 0;
      each([&](uint32_t p) {
        if (ca == 255) return Pack(Sat(R(p) + cr), Sat(G(p) + cg), Sat(B(p) + cb), 255);
        if (A(p) == 0) return colour;
        return Pack(Sat(R(p) + cr), Sat(G(p) + cg), Sat(B(p) + cb),
                    255 - T(255 - ca, 255 - A(p)));
      });
      return 1;
    case 7:
      if (ca == 0) return 0;
      each([&](uint32_t p) {
        // An opaque colour hides whatever lies under it, so the whole frame takes that colour.
        if (ca == 255) return colour | 0xFF000000u;
        if (A(p) == 0) return colour;
        return Pack(Sat(T(ca, cr) + T(255 - ca, R(p))), Sat(T(ca, cg) + T(255 - ca, G(p))),
                    Sat(T(ca, cb) + T(255 - ca, B(p))), 255 - T(255 - ca, 255 - A(p)));
      });
      return 1;
    case 8:
      if (ca == 0) return 0;
      each([&](uint32_t p) {
        int pa = A(p);
        // Opaque pixels hide the colour below them, and fully transparent ones show it unchanged.
        if (pa == 255) return p;
        if (pa == 0) return colour;
        return Pack(Sat(T(255 - pa, cr) + T(pa, R(p))), Sat(T(255 - pa, cg) + T(pa, G(p))),
                    Sat(T(255 - pa, cb) + T(pa, B(p))), 255 - T(255 - pa, 255 - ca));
      });
      return 1;
    default:
      return 0;
  }
}

int Icon::Blend(const Icon* other, int mode, int x, int y, bool sizeOnly) {
  if (!other || other->states.empty() || states.empty()) return 0;
  BuildAlphaTable();
  BlendKernel kernel;
  switch (mode) {
    case 0:
    case 3: kernel = BlendAddPixels; break;
    case 1: kernel = BlendSubtractPixels; break;
    case 2: kernel = BlendOrPixels; break;
    case 4: kernel = BlendMultiplyPixels; break;
    case 7: kernel = BlendOverlayPixels; break;
    case 8: kernel = BlendUnderlayPixels; break;
    default: return 0;
  }
  // Offsets keep just their low 16 bits, sign-extended, so 65537 acts as 1.
  x = int16_t(x);
  y = int16_t(y);
  for (IconState* s : states) {
    s->SortFrames();
    // The source state: same movement kind and name, else the last such unnamed one, else the
    // first state.
    const IconState* o = nullptr;
    const IconState* unnamed = nullptr;
    for (const IconState* c : other->states) {
      if ((c->flags & kIconStateMovement) != (s->flags & kIconStateMovement)) continue;
      if (SameName(c->name, s->name)) {
        o = c;
        break;
      }
      if (!c->name || !*c->name) unnamed = c;
    }
    if (!o) o = unnamed ? unnamed : other->states[0];

    int oldDirs = s->dirs, oldFrames = s->frames;
    int newDirs = oldDirs, newFrames = oldFrames;
    // The state grows to the larger direction count and frame count of the two. One direction with
    // 3 frames, blended with 4 directions and 2 frames, becomes 4 directions with 3 frames.
    if (oldDirs < o->dirs) {
      newDirs = o->dirs;
      newFrames = std::max(oldFrames, o->frames);
    } else if (oldFrames < o->frames) {
      newFrames = o->frames;
    }
    if (newDirs != oldDirs || newFrames != oldFrames) {
      // A state without an animation of its own takes the other's rewind flag along with the added
      // frames; one that already had two or more frames keeps its flag.
      if (newFrames > oldFrames && oldFrames < 2)
        s->flags = uint8_t((s->flags & ~kIconStateRewind) | (o->flags & kIconStateRewind));
      s->Resize(newDirs, newFrames, true);
      // Added directions start as copies of direction 0 of the same frame. Assign also brings that
      // cell's position, so Set puts the cell's own direction and frame back.
      for (int j = 0; j < oldFrames; ++j) {
        const IconFrame* first = s->Cell(0, j);
        for (int k = oldDirs; k < newDirs && first; ++k) {
          IconFrame* cell = s->Cell(k, j);
          if (cell && cell != first) {
            cell->Assign(*first);
            cell->Set(k, j, cell->delay);
          }
        }
      }
      for (int j = oldFrames; j < newFrames && oldFrames > 0; ++j) {
        for (int k = 0; k < newDirs; ++k) {
          // Added frames repeat the old ones in order: going from 2 frames to 5, frames 2, 3 and 4
          // copy frames 0, 1 and 0. This follows the direction fill so that the added directions
          // have pixels to copy.
          const IconFrame* from = s->Cell(k, (j - oldFrames) % oldFrames);
          IconFrame* cell = s->Cell(k, j);
          if (from && cell) {
            cell->Assign(*from);
            cell->Set(k, j, cell->delay);
          }
        }
      }
    }
    if (sizeOnly) return 1;
    if (o->frames <= 0 || o->dirs <= 0) continue;
    for (int l = 0; l < s->frames; ++l) {
      for (int m = 0; m < s->dirs; ++m) {
        IconFrame* d = s->Cell(m, l);
        // A direction that the source lacks uses its direction 0, and a shorter animation repeats:
        // with 2 source frames, frame 3 takes source frame 1.
        const IconFrame* src = o->Cell(m < o->dirs ? m : 0, l % o->frames);
        if (!d || !src || !d->pixels || !src->pixels) continue;
        // The source's top-left lands on column x - 1 and row dstH - srcH - y + 1.
        int64_t col = int64_t(x) - 1;
        // Positions count from 1 at the bottom-left while rows are stored from the top. With both
        // images 32 high, y = 1 gives row 0 and y = 5 gives row -4, four pixels up.
        int64_t row = int64_t(d->height) - src->height - y + 1;
        int64_t c0 = std::max<int64_t>(col, 0), r0 = std::max<int64_t>(row, 0);
        int64_t c1 = std::min<int64_t>(col + src->width, d->width);
        int64_t r1 = std::min<int64_t>(row + src->height, d->height);
        if (c1 <= c0 || r1 <= r0) continue;
        int cols = int(c1 - c0), rows = int(r1 - r0);
        // Where clipping moved the start, the source pointer skips the same amount: x = -3 gives
        // col -4 and c0 0, so source columns 0 to 3 are left out.
        kernel(d->pixels + r0 * d->width + c0, src->pixels + (r0 - row) * src->width + (c0 - col),
               cols, rows, d->width - cols, src->width - cols);
      }
    }
  }
  return 1;
}

int Icon::SetIntensity(float r, float g, float b) {
  // A negative red factor means no change. A negative green or blue factor takes the red one, so a
  // single factor can scale all three colours.
  if (r < 0) return 0;
  if (g < 0) g = r;
  if (b < 0) b = r;
  auto scale = [](int v, float f) {
    float x = float(v) * f + 0.5f;
    // The range is tested before the conversion because a float too large for int cannot be
    // converted. The negated test also sends NaN to 0.
    return !(x > 0) ? 0 : x >= 255 ? 255 : int(x);
  };
  ForEveryFrame(*this, [&](IconFrame& cell) {
    for (int i = 0; i < cell.count; ++i) {
      uint32_t p = cell.pixels[i];
      cell.pixels[i] = Pack(scale(R(p), r), scale(G(p), g), scale(B(p), b), A(p));
    }
  });
  return 1;
}

int Icon::SwapColor(uint32_t oldColour, uint32_t newColour, bool matchAlpha) {
  // A fully transparent colour is reduced to 0, so two such colours with different hidden channels
  // count as equal.
  if (A(oldColour) == 0) oldColour = 0;
  if (A(newColour) == 0) newColour = 0;
  if (oldColour == newColour) return 0;
  bool any = false;
  ForEveryFrame(*this, [&](IconFrame& cell) {
    for (int i = 0; i < cell.count; ++i) {
      uint32_t p = cell.pixels[i];
      bool match = (A(p) == 0 && oldColour == 0) ||
                   ((p & 0xFFFFFF) == (oldColour & 0xFFFFFF) && (!matchAlpha || p == oldColour));
      if (!match) continue;
      any = true;
      // With matchAlpha the pixel takes the new word whole. Otherwise it keeps its own alpha:
      // half-transparent red 0x800000FF swapped to green 0xFF00FF00 becomes 0x8000FF00. A
      // transparent new colour erases the pixel either way.
      if (matchAlpha)
        cell.pixels[i] = newColour;
      else
        cell.pixels[i] = newColour == 0 ? 0 : ((newColour & 0xFFFFFF) | (p & 0xFF000000u));
    }
  });
  return any ? 1 : 0;
}

int Icon::MapColors(const float* matrix, int count, bool withAlpha) {
  // Missing entries count as 0, so a short matrix drops those contributions instead of reading
  // past the caller's array.
  float m[20] = {0};
  for (int i = 0; i < count && i < 20; ++i) m[i] = matrix[i];
  auto out = [](float v) {
    if (!(v > 0)) return 0;  // also NaN
    if (v >= 255) return 255;
    return int(v + 0.5f) > 255 ? 255 : int(v + 0.5f);
  };
  ForEveryFrame(*this, [&](IconFrame& cell) {
    for (int i = 0; i < cell.count; ++i) {
      uint32_t p = cell.pixels[i];
      float r = float(R(p)), g = float(G(p)), b = float(B(p)), a = float(A(p));
      // Each group of entries tells what one input channel adds to the outputs, and the last group
      // holds constants in units of 255. The form with alpha has five groups of four. The other
      // has four groups of three and keeps the pixel's alpha; there m[9] = 0.5 alone gives red
      // 128.
      if (withAlpha) {
        cell.pixels[i] = Pack(out(r * m[0] + g * m[4] + b * m[8] + a * m[12] + 255 * m[16]),
                              out(r * m[1] + g * m[5] + b * m[9] + a * m[13] + 255 * m[17]),
                              out(r * m[2] + g * m[6] + b * m[10] + a * m[14] + 255 * m[18]),
                              out(r * m[3] + g * m[7] + b * m[11] + a * m[15] + 255 * m[19]));
      } else {
        cell.pixels[i] = Pack(out(r * m[0] + g * m[3] + b * m[6] + 255 * m[9]),
                              out(r * m[1] + g * m[4] + b * m[7] + 255 * m[10]),
                              out(r * m[2] + g * m[5] + b * m[8] + 255 * m[11]), A(p));
      }
    }
  });
  return 1;
}

// ---- Turning, flipping, shifting

void IconFrame::Turn(float angle) {
  if (!pixels || count == 0 || !std::isfinite(angle)) return;
  RgbaImage out(0, 0);
  // Multiples of 90 degrees move pixels exactly, without the spreading used for other angles. The
  // size limit keeps the conversion to int in range.
  if (angle == std::floor(angle) && std::fmod(angle, 90.0f) == 0 && std::fabs(angle) < 2e9f) {
    // The remainder keeps its sign: 450 becomes 90 and -450 becomes -90, which is why both signs
    // are tested below.
    int n = int(angle) % 360;
    if (n == 0) return;
    if (n == 180 || n == -180) {
      // Reversing the whole pixel array flips rows and columns together, which is a half turn.
      std::reverse(pixels, pixels + count);
      return;
    }
    // A quarter turn: the result is height x width.
    if (!out.Reset(height, width)) return;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)];
        int nx, ny;
        // This is the clockwise quarter: the top-left pixel goes to the top-right corner. The
        // other branch handles 270 and -90.
        if (n == 90 || n == -270) {
          nx = height - 1 - y;
          ny = x;
        } else {
          nx = y;
          ny = width - 1 - x;
        }
        out.pixels[size_t(ny) * size_t(out.width) + size_t(nx)] = p;
      }
    }
    Swap(out);
    return;
  }
  float radians = angle * 0.01745328f;
  float s = std::sin(radians), c = std::cos(radians);
  // The turn is around the centre of the pixel grid, which lies between two pixels when a side is
  // even: width 32 gives 15.5.
  float cx = float(width - 1) / 2, cy = float(height - 1) / 2;
  if (!out.Reset(width, height)) return;
  std::vector<float> weights(size_t(count), 0.0f);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float tx = c * (float(x) - cx) - s * (float(y) - cy) + cx;
      float ty = s * (float(x) - cx) + c * (float(y) - cy) + cy;
      // Each source pixel is sent forward to the target cells around its new position. The margin
      // of 0.1 makes a position almost on a cell use that cell alone: 4.05 gives 4 twice, while
      // 4.5 gives 4 and 5.
      float x0 = std::floor(tx + 0.1f), x1 = std::ceil(tx - 0.1f);
      float y0 = std::floor(ty + 0.1f), y1 = std::ceil(ty - 0.1f);
      float wx[2] = {1 - (tx - x0), 1 - (x1 - tx)}, wy[2] = {1 - (ty - y0), 1 - (y1 - ty)};
      float cxs[2] = {x0, x1}, cys[2] = {y0, y1};
      for (int a = 0; a < 2; ++a) {
        for (int b = 0; b < 2; ++b) {
          float px = cxs[a], py = cys[b];
          if (px < 0 || py < 0 || px >= float(width) || py >= float(height)) continue;
          size_t at = size_t(py) * size_t(width) + size_t(px);
          float w = wx[a] * wy[b];
          // The source pixel with the greatest weight wins, and the later one on a tie. Nothing is
          // averaged, so the turned image contains no new colours.
          if (w >= weights[at]) {
            weights[at] = w;
            out.pixels[at] = pixels[size_t(y) * size_t(width) + size_t(x)];
          }
        }
      }
    }
  }
  Swap(out);
}

void IconFrame::Flip(int mode) {
  if (!pixels || count == 0) return;
  // Modes 6 and 7 exchange rows and columns, which would index outside an image that is not
  // square.
  if ((mode == 6 || mode == 7) && width != height) return;
  RgbaImage out(width, height);
  if (out.count != count) return;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int sx = x, sy = y;
      switch (mode) {
        case 1: sy = height - 1 - y; break;
        case 2: sx = width - 1 - x; break;
        case 6: sx = y; sy = x; break;
        // Mirrors across the other diagonal: in a 4 x 4 image the top-left pixel is read from
        // column 3, row 3.
        case 7: sx = width - 1 - y; sy = width - 1 - x; break;
        default: return;
      }
      out.pixels[size_t(y) * size_t(width) + size_t(x)] =
          pixels[size_t(sy) * size_t(width) + size_t(sx)];
    }
  }
  Swap(out);
}

// Positive dx moves right and positive dy moves down. Without wrap the uncovered pixels come from
// the new image, and a shift of a full width or height skips the copy, so none of the old pixels
// remain.
void IconFrame::Shift(int dx, int dy, bool wrap) {
  if (!pixels || count == 0) return;
  RgbaImage out(width, height);
  if (out.count != count) return;
  if (wrap) {
    for (int y = 0; y < height; ++y) {
      // The second remainder brings negative results back into range: with height 32, row 0
      // shifted by -1 gives -1, then 31.
      int ny = int(((int64_t(y) + dy) % height + height) % height);
      for (int x = 0; x < width; ++x) {
        int nx = int(((int64_t(x) + dx) % width + width) % width);
        out.pixels[size_t(ny) * size_t(width) + size_t(nx)] =
            pixels[size_t(y) * size_t(width) + size_t(x)];
      }
    }
  } else if (std::abs(int64_t(dx)) < width && std::abs(int64_t(dy)) < height) {
    for (int y = 0; y < height; ++y) {
      int ny = y + dy;
      if (ny < 0 || ny >= height) continue;
      for (int x = 0; x < width; ++x) {
        int nx = x + dx;
        if (nx < 0 || nx >= width) continue;
        out.pixels[size_t(ny) * size_t(width) + size_t(nx)] =
            pixels[size_t(y) * size_t(width) + size_t(x)];
      }
    }
  }
  Swap(out);
}

int Icon::Turn(float angle, bool antialias, bool sizeOnly) {
  (void)antialias;  // both forms turn the same way
  // A turn keeps the icon's width and height, so it is refused unless they are equal; for the same
  // reason a size-only call has nothing to update.
  if (width != height) return 0;
  if (sizeOnly) return 1;
  if (TileCount() == 1) {
    ForEveryFrame(*this, [&](IconFrame& cell) { cell.Turn(angle); });
    return 1;
  }
  // Turn is a frame method while whole images are plain RgbaImage objects, so the pixels are
  // swapped into this frame for the call and swapped back after it.
  IconFrame scratch(0, 0, 1.0f);
  ForEachWholeImage(
      *this,
      [&](RgbaImage& whole) {
        scratch.Swap(whole);
        scratch.Turn(angle);
        scratch.Swap(whole);
      },
      [&](IconFrame& cell) { cell.Turn(angle); });
  return 1;
}

int Icon::Flip(int dir, bool sizeOnly) {
  int mode;
  // Takes a direction index, not a direction code. Opposite directions share a mirror: 0 and 1
  // exchange top and bottom, 2 and 3 left and right, and the diagonal pairs mirror along their own
  // diagonal.
  switch (dir) {
    case 0: case 1: mode = 1; break;
    case 2: case 3: mode = 2; break;
    case 4: case 7: mode = 7; break;
    case 5: case 6: mode = 6; break;
    default: return 0;
  }
  if ((mode == 6 || mode == 7) && width != height) return 0;
  if (sizeOnly) return 1;
  // A tiled icon flips each whole image (a tile flipped on its own would keep its place).
  IconFrame scratch(0, 0, 1.0f);
  ForEachWholeImage(
      *this,
      [&](RgbaImage& whole) {
        scratch.Swap(whole);
        scratch.Flip(mode);
        scratch.Swap(whole);
      },
      [&](IconFrame& cell) { cell.Flip(mode); });
  return 1;
}

int Icon::Shift(int dir, int offset, bool wrap, bool sizeOnly) {
  if (offset == 0) return 0;
  // Steps per direction index in image coordinates, where y grows downwards, so index 0 (south)
  // has dy = 1. Diagonals move by the full offset on both axes, and a negative offset moves the
  // opposite way.
  static const int kDx[8] = {0, 0, 1, -1, 1, -1, 1, -1};
  static const int kDy[8] = {1, -1, 0, 0, 1, 1, -1, -1};
  if (dir < 0 || dir > 7) return 0;
  if (sizeOnly) return 1;
  int dx = kDx[dir] * offset, dy = kDy[dir] * offset;
  IconFrame scratch(0, 0, 1.0f);
  // Single frames outside a well-formed group are shifted by the offset divided by the tile counts
  // rather than by the full offset.
  int across = TilesAcross(), down = TilesDown();
  ForEachWholeImage(
      *this,
      [&](RgbaImage& whole) {
        scratch.Swap(whole);
        scratch.Shift(dx, dy, wrap);
        scratch.Swap(whole);
      },
      [&](IconFrame& cell) { cell.Shift(dx / across, dy / down, wrap); });
  return 1;
}

namespace {

// Fills columns x0 .. x0 + w - 1 and rows y0 .. y0 + h - 1 counted from the bottom, clipped.
void FillFromBottom(RgbaImage& image, uint32_t colour, int x0, int y0, int w, int h) {
  for (int r = y0; r < y0 + h; ++r) {
    // Row 0 from the bottom is the last stored row: in an image 32 high, r = 0 gives y = 31. Rows
    // outside are skipped here, while columns are clipped in the loop bounds.
    int y = image.height - 1 - r;
    if (y < 0 || y >= image.height) continue;
    for (int x = std::max(x0, 0); x < std::min(x0 + w, image.width); ++x)
      image.pixels[size_t(y) * size_t(image.width) + size_t(x)] = colour;
  }
}

}  // namespace

int Icon::DrawBox(uint32_t colour, int x1, int y1, int x2, int y2) {
  // The corners may come in any order; the tests and the clipping below need the smaller one
  // first.
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  int pw = PaddedWidth(), ph = PaddedHeight();
  if (x2 < 1 || y2 < 1 || x1 > pw || y1 > ph) return 0;
  // Turns inclusive positions counted from 1 into a start counted from 0 and an end just past the
  // box. From -5 to 4 this gives 0 and 4, so four columns are filled.
  int cx0 = std::max(x1 - 1, 0), cx1 = std::min(pw, x2);
  int cy0 = std::max(y1 - 1, 0), cy1 = std::min(ph, y2);
  int across = TilesAcross(), down = TilesDown();
  ForEachWholeImage(
      *this,
      [&](RgbaImage& whole) { FillFromBottom(whole, colour, cx0, cy0, cx1 - cx0, cy1 - cy0); },
      [&](IconFrame& cell) {
        FillFromBottom(cell, colour, cx0, cy0, (cx1 - cx0) / across, (cy1 - cy0) / down);
      });
  return 1;
}

namespace {

// Scale and Crop of a tiled icon: the structure is rebuilt for the padded size of the new
// w x h when it changes, every whole image is transformed to w x h, placed at the bottom-left
// of the padded canvas and split into the new tiles, and the previews are refreshed.
void ReshapeTiled(Icon& icon, int w, int h, bool sizeOnly,
                  const std::function<bool(const RgbaImage&, RgbaImage&)>& transform) {
  int tw = DefaultW(), th = DefaultH();
  // Rounded up to whole tiles: with tiles 32 wide, w = 40 needs 2 across and a canvas 64 wide.
  // Even when the tile grid stays the same, a copy is filled, so the old icon can be read while
  // the new one is written.
  int across = CeilDiv(w, tw), down = CeilDiv(h, th);
  Icon* fresh = (across * tw != icon.width || down * th != icon.height)
                    ? icon.Retile(across * tw, down * th)
                    : new Icon(icon);
  if (!sizeOnly) {
    int oldN = icon.TileCount() == 1 ? 0 : icon.TileCount();
    // With one tile the state itself holds the image and has no tile states after it, so a group
    // is then a single state.
    int newN = fresh->TileCount() == 1 ? 0 : fresh->TileCount();
    RgbaImage whole(0, 0), changed(0, 0), canvas(0, 0);
    int group = 0;
    for (int i = 0; i < icon.Count(); ++i) {
      const IconState* state = icon.states[size_t(i)];
      if (state->IsTile()) continue;
      // Groups keep their order but may differ in size between the two icons, so the new base is
      // computed from the group's number: with newN = 4, the third group starts at index 10.
      int base = group * (newN + 1);
      ++group;
      if (base >= fresh->Count()) break;
      int length = std::min(state->Length(), fresh->states[size_t(base)]->Length());
      for (int f = 0; f < length; ++f) {
        if (!icon.AssembleTiles(i, f, &whole)) continue;
        if (!transform(whole, changed)) continue;
        RgbaImage* result = &changed;
        // A canvas larger than w x h is padded at the top and on the right: with h = 40 on a
        // canvas 64 high, row 0 of the result lands on row 24.
        if (across * tw > w || down * th > h) {
          if (!canvas.Reset(across * tw, down * th)) continue;
          for (int y = 0; y < h; ++y)
            memcpy(canvas.pixels + size_t(canvas.height - h + y) * size_t(canvas.width),
                   changed.pixels + size_t(y) * size_t(w), size_t(w) * 4);
          result = &canvas;
        }
        fresh->SplitTiles(base, f, *result);
        if (newN > 1) {
          IconFrame* preview = fresh->states[size_t(base)]->cells[size_t(f)];
          if (preview->Reset(tw, th))
            ResampleRgba(result->pixels, result->width, result->height, tw, th, preview->pixels);
        }
      }
      (void)oldN;
    }
  }
  // Done last because the loop above reads the old states. After the swap, fresh holds the old
  // contents, which the delete releases.
  icon.Swap(*fresh);
  delete fresh;
}

}  // namespace

int Icon::Scale(int newWidth, int newHeight, bool sizeOnly) {
  // Nothing happens when the size is already right, and sizes outside 1 to 4096 are refused before
  // any frame is touched.
  if (newWidth == PaddedWidth() && newHeight == PaddedHeight()) return 0;
  if (newWidth < 1 || newHeight < 1 || newWidth > 4096 || newHeight > 4096) return 0;
  if (untiled) {
    ForEveryFrame(*this, [&](IconFrame& cell) {
      // A size-only call needs just the new dimensions, so the resampling is left out and the old
      // pixels are given up.
      if (sizeOnly || !cell.pixels) {
        cell.Reset(newWidth, newHeight);
        return;
      }
      uint32_t* out = ResampleRgba(cell.pixels, cell.width, cell.height, newWidth, newHeight,
                                   nullptr);
      // The new buffer is handed over to the frame. If it could not be allocated, the frame is
      // still reset to the new size, to agree with the width and height set below.
      if (out)
        cell.Adopt(out, newWidth, newHeight);
      else
        cell.Reset(newWidth, newHeight);
    });
    width = newWidth;
    height = newHeight;
    return 1;
  }
  ReshapeTiled(*this, newWidth, newHeight, sizeOnly,
               [&](const RgbaImage& whole, RgbaImage& out) {
                 if (!out.Reset(newWidth, newHeight)) return false;
                 ResampleRgba(whole.pixels, whole.width, whole.height, newWidth, newHeight,
                              out.pixels);
                 return true;
               });
  return 1;
}

namespace {

bool CropImage(const RgbaImage& src, int left, int top, int w, int h, RgbaImage& out) {
  if (!out.Reset(w, h)) return false;
  for (int y = 0; y < h; ++y) {
    // Pixels outside the source are left as Reset made them, so the area may reach past any edge.
    // With left = -2, column 2 of the result reads source column 0.
    int64_t sy = int64_t(y) + top;
    if (sy < 0 || sy >= src.height) continue;
    for (int x = 0; x < w; ++x) {
      int64_t sx = int64_t(x) + left;
      if (sx < 0 || sx >= src.width) continue;
      out.pixels[size_t(y) * size_t(w) + size_t(x)] =
          src.pixels[size_t(sy) * size_t(src.width) + size_t(sx)];
    }
  }
  return true;
}

}  // namespace

int Icon::Crop(int left, int top, int right, int bottom, bool sizeOnly) {
  // Right and bottom lie just outside the area: left 4 and right 12 give a width of 8. Rows count
  // from the top here, unlike in DrawBox. The subtraction uses 64 bits so that extreme bounds
  // cannot overflow.
  int64_t w64 = int64_t(right) - left, h64 = int64_t(bottom) - top;
  if (left == 0 && top == 0 && w64 == PaddedWidth() && h64 == PaddedHeight()) return 0;
  if (w64 < 1 || h64 < 1 || w64 > 4096 || h64 > 4096) return 0;
  int w = int(w64), h = int(h64);
  if (untiled) {
    RgbaImage out(0, 0);
    ForEveryFrame(*this, [&](IconFrame& cell) {
      if (sizeOnly || !cell.pixels) {
        cell.Reset(w, h);
        return;
      }
      if (CropImage(cell, left, top, w, h, out)) cell.Swap(out);
    });
    width = w;
    height = h;
    return 1;
  }
  ReshapeTiled(*this, w, h, sizeOnly, [&](const RgbaImage& whole, RgbaImage& out) {
    return CropImage(whole, left, top, w, h, out);
  });
  return 1;
}

// ---- Inserting and extracting states

namespace {

// A copied cell takes the source's pixels, hotspot and delay, keeps its own dir and frame, and
// takes the given delay when it is not 0.
void CopyCell(IconFrame* dst, const IconFrame* src, float delay) {
  if (!dst || !src || dst == src) return;
  int d = dst->dir, f = dst->frame;
  dst->Assign(*src);
  dst->dir = d;
  dst->frame = f;
  if (delay != 0) dst->delay = delay;
}

void SetMovement(IconState* state, int m) {
  state->flags = uint8_t((state->flags & ~kIconStateMovement) | m);
}

}  // namespace

int Icon::Insert(const Icon* newIcon, const char* name, int dir, int frame, bool moving,
                 float delay) {
  if (!newIcon || newIcon->states.empty()) return 0;
  const Icon& n = *newIcon;
  int tileTarget = -1;
  bool rescaled = false;
  if (!states.empty()) {
    if (PaddedWidth() != n.PaddedWidth() || PaddedHeight() != n.PaddedHeight()) {
      // When the sizes differ, a one-tile icon inserted under the name of an existing tile state
      // replaces just that tile.
      if (!untiled && !n.untiled && n.TileCount() == 1 && name) {
        for (int i = 0; i < Count(); ++i) {
          if (states[size_t(i)]->IsTile() && states[size_t(i)]->name &&
              strcmp(states[size_t(i)]->name, name) == 0) {
            tileTarget = i;
            break;
          }
        }
      }
      // Without such a tile, this icon and the states it already has are scaled to the size of the
      // inserted one. The result is remembered for the early return further down.
      if (tileTarget < 0) rescaled = Scale(n.PaddedWidth(), n.PaddedHeight(), false) != 0;
    }
  } else {
    // An empty icon takes its layout and size from the inserted one.
    type = kImageIconFile;
    untiled = n.untiled;
    width = n.width;
    height = n.height;
  }
  int tiles = tileTarget >= 0 ? TileCount() : n.TileCount();
  // The number of states in a group: the base and its tiles, so 5 for a 2 x 2 layout, and just 1
  // for an untiled or one-tile icon.
  int g = untiled ? 1 : 1 + (tiles == 1 ? 0 : tiles);
  int m = moving ? kIconStateMovement : 0;

  int base = -1;
  if (tileTarget < 0) {
    for (int i = 0; i < Count(); ++i) {
      const IconState* s = states[size_t(i)];
      // Movement and ordinary states may share a name, so a match must be of the same kind. Tiles
      // are reached through their base.
      if (s->IsTile() || (s->flags & kIconStateMovement) != m) continue;
      if (name ? SameName(s->name, name) : !(s->name && *s->name)) {
        base = i;
        break;
      }
    }
  }
  char tileName[80];
  int across = TilesAcross();
  if (base < 0 && tileTarget < 0) {
    base = Count();
    for (int j = 0; j < g; ++j) {
      IconState* member = new IconState();
      // If the source has fewer states than the group needs, its last state serves for the
      // remaining members.
      const IconState* src = n.states[size_t(std::min(j, n.Count() - 1))];
      if (dir < 0 && frame < 0) {
        member->Assign(*src);
      } else {
        // A partial insert starts with an empty state large enough for its target: direction index
        // 2 needs 4 directions, and frame 3 needs 4 frames.
        member->Init(dir < 0 ? 1 : DirCountHolding(dir), frame >= 0 && frame < 16 ? frame + 1 : 1,
                     src->flags, src->loop);
      }
      SetMovement(member, m);
      if (j == 0) {
        member->SetName(name);
        member->flags &= uint8_t(~kIconStateTile);
      } else {
        // Tile members are numbered row by row: with 2 across, j = 4 is column 1, row 1.
        TileName(tileName, name, (j - 1) % across, (j - 1) / across);
        member->SetName(tileName);
        member->flags |= kIconStateTile;
      }
      if (dir < 0 && frame < 0) {
        // The sign of the delay carries the rewind setting and its size is the frame time. Zero
        // keeps both as they were copied.
        if (delay < 0) member->flags |= kIconStateRewind;
        if (delay > 0) member->flags &= uint8_t(~kIconStateRewind);
        if (delay != 0)
          for (IconFrame* cell : member->cells) cell->delay = std::fabs(delay);
      }
      member->index = Count();
      states.push_back(member);
    }
    // A whole new state is complete at this point; a partial one still needs its cells filled
    // below.
    if (dir < 0 && frame < 0) return 1;
  }
  int first = 0, last = g - 1;
  if (tileTarget >= 0) {
    // The group is counted from the tile's base state; only the tile's member is processed.
    int b = tileTarget;
    while (b > 0 && states[size_t(b)]->IsTile()) --b;
    base = b;
    first = last = tileTarget - b;
  }
  const IconState* target = states[size_t(base + first)];
  // With no delay given, a single frame takes that of the frame before it, or of the last existing
  // frame when it is appended. Frame 0 uses the second frame, and 1 is the value when there is
  // nothing to take.
  if (delay == 0 && frame >= 0) {
    const IconFrame* from = nullptr;
    if (frame >= 1)
      from = target->Cell(0, std::min(frame, target->frames) - 1);
    else if (target->frames > 1)
      from = target->Cell(0, 1);
    delay = from ? from->delay : 1.0f;
  }
  for (int k = first; k <= last && base + k < Count(); ++k) {
    IconState* t = states[size_t(base + k)];
    const IconState* s = tileTarget >= 0 ? n.states[0] : n.states[size_t(std::min(k, n.Count() - 1))];
    if (delay < 0) t->flags |= kIconStateRewind;
    if (delay > 0) t->flags &= uint8_t(~kIconStateRewind);
    float d = std::fabs(delay);
    // Limits how far one insert can extend an animation: a state with 1 frame accepts frame 16 but
    // not 17.
    if (frame >= t->frames + 16) return rescaled ? 1 : 0;
    // Directions grow in the steps 1, 4 and 8: direction index 5 in a state with 4 directions
    // needs 8. Existing cells are kept, since neither count is ever reduced.
    int needDirs = dir < 0 ? std::max(t->dirs, s->dirs)
                   : dir >= t->dirs ? DirCountHolding(dir) : t->dirs;
    int needFrames = frame < 0 ? std::max(t->frames, s->frames)
                     : frame < t->frames ? t->frames : frame + 1;
    if (needDirs > t->dirs || needFrames > t->frames)
      t->Resize(std::max(needDirs, t->dirs), std::max(needFrames, t->frames), true);
    if (s->dirs <= 0 || s->frames <= 0) continue;
    int sd = dir >= 0 && dir < s->dirs ? dir : 0;
    if (dir < 0 && frame < 0) {
      // A source with one direction repeats over all directions, and one with a single frame over
      // all frames. Where the source has no matching cell, from stays null and CopyCell leaves the
      // target unchanged.
      for (int f = 0; f < t->frames; ++f) {
        for (int i = 0; i < t->dirs; ++i) {
          const IconFrame* from = nullptr;
          if (s->dirs == 1 && s->frames == 1)
            from = s->Cell(0, 0);
          else if (s->dirs == 1)
            from = f < s->frames ? s->Cell(0, f) : nullptr;
          else if (s->frames == 1)
            from = i < s->dirs ? s->Cell(i, 0) : nullptr;
          else
            from = f < s->frames && i < s->dirs ? s->Cell(i, f) : nullptr;
          CopyCell(t->Cell(i, f), from, d);
        }
      }
    } else if (dir < 0) {
      for (int i = 0; i < t->dirs; ++i) {
        if (s->dirs == 1)
          CopyCell(t->Cell(i, frame), s->Cell(0, 0), d);
        else if (i < s->dirs)
          CopyCell(t->Cell(i, frame), s->Cell(i, 0), d);
      }
    } else if (frame < 0) {
      // With a direction but no frame, the source animation repeats until the target's frames are
      // filled: from 2 source frames, target frame 3 takes frame 1.
      for (int f = 0; f < t->frames; ++f) CopyCell(t->Cell(dir, f), s->Cell(sd, f % s->frames), d);
    } else {
      CopyCell(t->Cell(dir, frame), s->Cell(sd, frame < s->frames ? frame : 0), d);
    }
  }
  return 1;
}

int Icon::ExtractState(const char* name, int dir, int frame, int moving) {
  bool tileMode = false;
  if (name) {
    const IconState* match = nullptr;
    for (const IconState* s : states) {
      if (SameName(s->name, name)) {
        match = s;
        break;
      }
    }
    // Returns before anything is changed, so an unknown name leaves the icon intact.
    if (!match) return 0;
    // Naming a tile state extracts that tile as an icon of its own; it is then tested by name like
    // a base state.
    tileMode = !untiled && match->IsTile();
  } else if (dir < 0 && frame < 0 && moving < 0) {
    return 0;
  }
  type = kImageIconFile;
  int m = moving > 0 ? kIconStateMovement : 0;
  bool baseDeleted = false;
  bool keptKind[2] = {false, false};
  std::vector<IconState*> kept;
  for (IconState* s : states) {
    bool primary = tileMode || !s->IsTile();
    bool drop = false;
    if (moving >= 0 && (s->flags & kIconStateMovement) != m) drop = true;
    // Tiles follow their base: baseDeleted holds the decision for the latest base, so a group is
    // not left with tiles alone.
    if (!tileMode && s->IsTile() && baseDeleted) drop = true;
    if (name && primary && !SameName(s->name, name)) drop = true;
    int kind = (s->flags & kIconStateMovement) ? 1 : 0;
    // At most one state of each movement kind is kept for a name, the first that passes the other
    // tests.
    if (name && primary && !drop && keptKind[kind]) drop = true;
    if ((dir >= 0 && dir >= s->dirs) || (frame >= 0 && frame >= s->frames)) drop = true;
    if (!s->IsTile()) baseDeleted = drop;
    if (drop) {
      delete s;
      continue;
    }
    if (name && primary) keptKind[kind] = true;
    kept.push_back(s);
  }
  states = kept;
  int across = TilesAcross();
  int counter = 0;
  char tileName[80];
  for (size_t i = 0; i < states.size(); ++i) {
    IconState* s = states[i];
    s->index = int(i);
    if (dir >= 0 || frame >= 0) {
      std::vector<IconFrame*> cells;
      for (IconFrame* cell : s->cells) {
        if ((frame < 0 || cell->frame == frame) && (dir < 0 || cell->dir == dir) &&
            cell->dir < s->dirs && cell->frame < s->frames) {
          // The cells that remain become frame 0 or direction 0 of the reduced state, matching the
          // counts set after the loop.
          if (frame >= 0) cell->frame = 0;
          if (dir >= 0) cell->dir = 0;
          cells.push_back(cell);
        } else {
          delete cell;
        }
      }
      s->cells = cells;
      if (frame >= 0) s->frames = cells.empty() ? 0 : 1;
      if (dir >= 0) s->dirs = cells.empty() ? 0 : 1;
      s->SortFrames();
    }
    if (name) {
      if (tileMode) {
        s->SetName(nullptr);
        s->flags &= uint8_t(~kIconStateTile);
      } else if (s->IsTile()) {
        // Tiles are named again by position within their group, as the old names held the state's
        // name: with 2 across, the third tile has counter 2 and becomes "0,1". Each base resets
        // the counter.
        snprintf(tileName, sizeof tileName, "%d,%d", counter % across, counter / across);
        s->SetName(tileName);
        ++counter;
      } else {
        s->SetName(nullptr);
        counter = 0;
      }
    }
    // When one kind was asked for, the result is an ordinary state. With moving below 0 both kinds
    // may remain, and the flag still tells them apart.
    if (moving >= 0) s->flags &= uint8_t(~kIconStateMovement);
  }
  if (tileMode) {
    // A single tile has the default size, so the icon's own size must shrink to match it.
    width = DefaultW();
    height = DefaultH();
  }
  return 1;
}
