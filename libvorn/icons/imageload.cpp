/*
 * Works out what kind of image an open file holds, then decodes it, writes it or cuts a single
 * frame from it. Detection restores the file position, so the chosen reader can parse from the
 * first byte. Legacy icons fill an icon's states directly, while a BMP gives a loose pixel sheet
 * that is cut into cells afterwards; compiled streams may finish later, through a callback that
 * changes owner. Pixels hold red in the low byte and alpha in the top one, and sheets are released
 * with free. A world version shared by the whole process decides whether grey BMP pixels become
 * transparent.
 */
#include "libvorn/icons/imageload.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libvorn/icons/gifjpeg.h"
#include "libvorn/icons/icon.h"
#include "libvorn/icons/icon_internal.h"
#include "libvorn/icons/iconfile.h"
#include "libvorn/icons/iconpixels.h"
#include "libvorn/icons/iconstream.h"
#include "libvorn/icons/imagelimits.h"

namespace {

using iconinternal::DefaultSize;
using iconinternal::SameName;

// Zero means no version is set, and the BMP reader then applies no old-world colour rule.
int g_iconWorldVersion = 0;


// Restores a stream's position when it goes out of scope.
class PositionGuard {
 public:
  explicit PositionGuard(FILE* file) : file_(file), at_(ftell(file)) {}
  ~PositionGuard() {
    if (at_ >= 0) {
      // A probe of a short file may set the end-of-file or error flag, which readers such as
      // ReadLegacyPixels test later, so the flags are reset along with the position. A file that
      // can't report its position is left alone.
      clearerr(file_);
      fseek(file_, at_, SEEK_SET);
    }
  }

 private:
  FILE* file_;
  long at_;
};

bool ReadBytes(FILE* file, void* out, size_t n) { return fread(out, 1, n, file) == n; }

bool ReadU8(FILE* file, uint32_t* v) {
  int c = fgetc(file);
  if (c == EOF) return false;
  *v = uint32_t(c);
  return true;
}

bool ReadU16(FILE* file, uint32_t* v) {
  uint8_t b[2];
  if (!ReadBytes(file, b, 2)) return false;
  *v = uint32_t(b[0]) | uint32_t(b[1]) << 8;
  return true;
}

bool ReadU32(FILE* file, uint32_t* v) {
  uint8_t b[4];
  if (!ReadBytes(file, b, 4)) return false;
  *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}


// Returns a malloc'd copy that the caller frees. At least one pixel is allocated, so an empty
// image isn't mistaken for a failed allocation.
uint32_t* CopyPixels(const RgbaImage& image) {
  uint32_t* out = static_cast<uint32_t*>(malloc(size_t(std::max(image.count, 1)) * 4));
  if (out && image.count) memcpy(out, image.pixels, size_t(image.count) * 4);
  return out;
}

}  // namespace

void SetIconWorldVersion(int version) { g_iconWorldVersion = version; }
int IconWorldVersion() { return g_iconWorldVersion; }

// ---- Legacy icons

bool IsLegacyIconFile(FILE* file) {
  PositionGuard guard(file);
  uint8_t head[4];
  return ReadBytes(file, head, 4) && head[0] >= 2 && head[0] <= 4 && memcmp(head + 1, "QZI", 3) == 0;
}

bool ReadLegacyIconDirs(FILE* file, int* dirs) {
  PositionGuard guard(file);
  uint8_t head[5];
  if (!ReadBytes(file, head, 4) || head[0] < 2 || head[0] > 4 || memcmp(head + 1, "QZI", 3) != 0)
    return false;
  // Version 2 has no direction byte and counts as 4; versions 3 and 4 store the count right after
  // the magic, and zero is refused.
  if (head[0] == 2) {
    *dirs = 4;
    return true;
  }
  if (!ReadBytes(file, head + 4, 1)) return false;
  *dirs = head[4];
  return head[4] != 0;
}

// Takes n bits, lowest first, and keeps its place in the two caller-held variables, which must
// start at zero for each block. With byte 0xB4, reading 3 bits gives 4 and the next 3 give 6. Past
// the end of the file it supplies zeros, so the caller must test feof afterwards.
uint32_t ReadBitsLsb(FILE* file, int n, int* bitPosition, int* currentByte) {
  uint32_t value = 0;
  for (int i = 0; i < n; ++i) {
    if (*bitPosition == 0) {
      int c = fgetc(file);
      *currentByte = c == EOF ? 0 : c;
    }
    value |= uint32_t((*currentByte >> *bitPosition) & 1) << i;
    *bitPosition = (*bitPosition + 1) & 7;
  }
  return value;
}

namespace {

constexpr int kLegacySide = 32;
constexpr int kLegacyPixels = kLegacySide * kLegacySide;

// One frame's 32 x 32 palette indices as pixels; false on a bad index, a run count over 1024,
// or a read error. Runs past the 1,024 pixels are dropped.
bool ReadLegacyPixels(FILE* file, const std::vector<uint32_t>& palette, uint32_t* out) {
  // m becomes the fewest bits that can number n colours: 5 colours need 3 bits, 256 need 8. A
  // single colour needs none, so its indices take no bits from the file. With an empty palette
  // even index 0 is out of range and the read fails.
  const int n = int(palette.size());
  int m = 0;
  while ((1 << m) < n) ++m;
  uint32_t runs = 0;
  if (!ReadU16(file, &runs) || runs > uint32_t(kLegacyPixels)) return false;
  std::fill(out, out + kLegacyPixels, 0u);
  int bit = 0, byte = 0;
  // No runs means that all 1,024 indices are stored one by one.
  if (runs == 0) {
    for (int i = 0; i < kLegacyPixels; ++i) {
      uint32_t index = ReadBitsLsb(file, m, &bit, &byte);
      if (index >= uint32_t(n)) return false;
      out[i] = palette[index];
    }
  } else {
    // All run lengths come first, as one byte each, followed by the packed palette indices of the
    // runs.
    std::vector<uint8_t> lengths(runs);
    if (!ReadBytes(file, lengths.data(), runs)) return false;
    // Indices are stored in groups of eight, which end on a byte boundary whatever m is. Ten runs
    // are padded to 16 indices, at 3 bits exactly 6 bytes; the six spare ones are read but not
    // checked, which leaves the file at the next item.
    uint32_t padded = (runs + 7) / 8 * 8;
    int at = 0;
    for (uint32_t i = 0; i < padded; ++i) {
      uint32_t index = ReadBitsLsb(file, m, &bit, &byte);
      if (i >= runs) continue;
      if (index >= uint32_t(n)) return false;
      for (int k = 0; k < lengths[i] && at < kLegacyPixels; ++k) out[at++] = palette[index];
    }
  }
  // ReadBitsLsb turns a missing byte into zeros, so a truncated block shows up only in these
  // flags.
  return !ferror(file) && !feof(file);
}

// Reads everything after the file's head: palette, states with their cells, hotspots in version 4,
// then the links between frames. On failure it may leave the icon partly filled, and
// ReadLegacyIcon clears it.
bool ReadLegacyBody(FILE* file, int version, Icon* icon) {
  uint32_t n = 0;
  if (!ReadU16(file, &n) || n > 256) return false;
  std::vector<uint32_t> palette(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t rbg[3];
    if (!ReadBytes(file, rbg, 3)) return false;
    // Colours are stored as red, blue, green, hence the swapped indices. Entry 0 keeps alpha 0 and
    // is the transparent one; the others are opaque.
    palette[i] = uint32_t(rbg[0]) | uint32_t(rbg[2]) << 8 | uint32_t(rbg[1]) << 16 |
                 (i == 0 ? 0u : 0xFF000000u);
  }
  int dw, dh;
  DefaultSize(&dw, &dh);
  const int fw = icon->untiled ? kLegacySide : dw, fh = icon->untiled ? kLegacySide : dh;
  icon->width = fw;
  icon->height = fh;
  uint32_t stateCount = 0;
  if (!ReadU16(file, &stateCount)) return false;
  std::vector<uint32_t> links;  // per frame in file order
  std::vector<IconFrame*> order;
  std::vector<uint32_t> block(kLegacyPixels);
  int64_t cells = 0;
  const bool wide = version == 4;
  for (uint32_t s = 0; s < stateCount; ++s) {
    uint32_t dirs, frames, delay, flags, length;
    if (!ReadU16(file, &dirs) || !ReadU16(file, &frames) || !ReadU16(file, &delay) ||
        !ReadU8(file, &flags) || !ReadU16(file, &length))
      return false;
    // The totals run over all states and are checked before any cell is allocated. At 32 x 32 both
    // limits meet at the same point: 65,536 cells of 1,024 pixels are exactly 2^26 pixels.
    cells += int64_t(dirs) * frames;
    if (cells > kMaxIconCells || cells * fw * fh > kMaxIconPixels) return false;
    IconState* state = new IconState();
    state->index = icon->Count();
    // Attached before the remaining reads, so a state that fails halfway is already in the icon
    // that ReadLegacyIcon clears.
    icon->states.push_back(state);
    state->flags = uint8_t(flags & (kIconStateRewind | kIconStateMovement));
    if (length) {
      std::vector<char> name(length + 1, 0);
      if (!ReadBytes(file, name.data(), length)) return false;
      name[length] = 0;  // the file's own NUL may be missing
      state->SetName(name.data());
    }
    state->dirs = int(dirs);
    state->frames = int(frames);
    for (uint32_t k = 0; k < dirs * frames; ++k) {
      // Directions vary fastest: with 4 directions, k = 5 is direction 1 of frame 1. A stored
      // delay of 0 is raised to 1.
      IconFrame* cell = new IconFrame(int(k % dirs), int(k / dirs), float(std::max(delay, 1u)));
      state->cells.push_back(cell);
      if (!cell->Reset(fw, fh)) return false;
      // A link packs an image id in its low half and a kind in its high half, 16 bits each in
      // version 4 and 8 bits each before. Only kind 0 is followed by pixels; the other kinds refer
      // to another frame and are settled once every frame is read.
      uint32_t link = 0;
      if (wide ? !ReadU32(file, &link) : !ReadU16(file, &link)) return false;
      cell->imageId = link;
      cell->hotspot = -1;
      links.push_back(link);
      order.push_back(cell);
      uint32_t kind = wide ? link >> 16 : link >> 8;
      if (kind != 0) continue;
      if (!ReadLegacyPixels(file, palette, block.data())) return false;
      if (fw == kLegacySide && fh == kLegacySide) {
        memcpy(cell->pixels, block.data(), kLegacyPixels * 4);
        continue;
      }
      // The 32 x 32 block goes to the bottom left of a larger cell: at height 48 it fills rows 16
      // to 47. A smaller cell takes only the block's first rows and columns.
      int rows = std::min(fh, kLegacySide), cols = std::min(fw, kLegacySide);
      int top = fh > kLegacySide ? fh - kLegacySide : 0;
      for (int y = 0; y < rows; ++y)
        memcpy(cell->pixels + size_t(top + y) * size_t(fw), block.data() + y * kLegacySide,
               size_t(cols) * 4);
    }
  }
  uint32_t hotspotFlag = 0;
  if (version == 4) {
    if (!ReadU8(file, &hotspotFlag)) return false;
    if (hotspotFlag > 0) {
      for (IconFrame* cell : order) {
        uint32_t v = 0, ignored = 0;
        if (!ReadU16(file, &v) || !ReadU8(file, &ignored)) return false;
        // The position is stored for a 32-wide grid and converted to the cell's own width. The
        // value 101 is x 5, y 3, which becomes 5 + 3 * 64 = 197 in a 64-wide cell. A point outside
        // the cell counts as no hotspot.
        int x = int(v & 31), y = int(v >> 5);
        cell->hotspot = x < cell->width && y < cell->height ? x + y * cell->width : -1;
      }
    }
  }
  if (hotspotFlag > 1) return true;
  // Links: a frame showing another image copies the last earlier frame of its own pixels with
  // that image id, plainly or mirrored.
  auto idOf = [&](uint32_t link) { return wide ? link & 0xFFFF : link & 0xFF; };
  auto kindOf = [&](uint32_t link) { return wide ? link >> 16 : link >> 8; };
  for (size_t j = 0; j < order.size(); ++j) {
    uint32_t kind = kindOf(links[j]);
    if (kind == 0) continue;
    // There is no break, so a later match overwrites an earlier one and the last match stands.
    // Only frames before j are searched.
    for (size_t i = 0; i < j; ++i) {
      if (kindOf(links[i]) != 0 || idOf(links[i]) != idOf(links[j])) continue;
      IconFrame* dst = order[j];
      const IconFrame* src = order[i];
      if (kind == 1) {
        dst->AssignPixels(*src);
      } else if (kind == 2 || kind == 4) {
        // The pixels are copied afresh before each flip, so a second match doesn't flip an image
        // that is already mirrored.
        dst->AssignPixels(*src);
        dst->Flip(kind == 2 ? 2 : 1);
      }
    }
  }
  // Image ids keep the file's numbering: a mirrored frame is a new image and moves the later
  // ids up.
  std::vector<uint32_t> ids(order.size());
  // Works on a copy of the ids, as the links must keep theirs. Take four frames: id 0 with pixels,
  // a mirror of 0, id 1 with pixels, a plain link to 1. The first gets 0; the mirror takes 1 and
  // moves both later ids from 1 to 2; the third gets 2, and the plain link reads its shifted id,
  // also 2, so it still names the third frame's image.
  for (size_t j = 0; j < order.size(); ++j) ids[j] = idOf(links[j]);
  uint32_t c = 0;
  for (size_t j = 0; j < order.size(); ++j) {
    uint32_t kind = kindOf(links[j]);
    if (kind == 2 || kind == 4) {
      for (size_t k = j + 1; k < order.size(); ++k)
        if (ids[k] >= c) ids[k]++;
      order[j]->imageId = c++;
    } else if (kind == 1) {
      order[j]->imageId = ids[j];
    } else {
      order[j]->imageId = c++;
    }
  }
  return true;
}

}  // namespace

bool ReadLegacyIcon(FILE* file, Icon* icon) {
  uint8_t head[4];
  bool ok = false;
  if (ReadBytes(file, head, 4) && head[0] >= 2 && head[0] <= 4 && memcmp(head + 1, "QZI", 3) == 0) {
    uint8_t dirs;
    // The direction byte, absent in version 2, is read only to step over it, since each state
    // carries its own count.
    ok = (head[0] == 2 || ReadBytes(file, &dirs, 1)) && ReadLegacyBody(file, head[0], icon);
  }
  if (!ok) icon->Clear();
  return ok;
}

bool ReadLegacyIconFrame(FILE* file, uint32_t** pixels, int* width, int* height, const char* name,
                         int dir, int frame, int bleed) {
  *pixels = nullptr;
  Icon icon;
  if (!ReadLegacyIcon(file, &icon)) return false;
  // Without a name the whole icon is packed into one sheet. Otherwise a single cell is returned,
  // and an empty name that matches no state means the first state. Either way the caller frees the
  // pixels.
  if (!name) {
    if (!PackIconSheet(&icon, pixels, width, height, true)) return false;
  } else {
    const IconState* state = nullptr;
    for (const IconState* s : icon.states) {
      if (SameName(s->name, name)) {
        state = s;
        break;
      }
    }
    if (!state && !*name && !icon.states.empty()) state = icon.states[0];
    if (!state) return false;
    // An out-of-range direction or frame falls back to the first instead of failing.
    if (dir < 0 || dir >= state->dirs) dir = 0;
    if (frame < 0 || frame >= state->frames) frame = 0;
    const IconFrame* cell = state->Cell(dir, frame);
    if (!cell) return false;
    *pixels = CopyPixels(*cell);
    if (!*pixels) return false;
    *width = cell->width;
    *height = cell->height;
  }
  if (bleed) BleedTransparentPixels(*pixels, *width, *height);
  return true;
}

// ---- BMP

bool IsBmpFile(FILE* file) {
  PositionGuard guard(file);
  char magic[2];
  return ReadBytes(file, magic, 2) && magic[0] == 'B' && magic[1] == 'M';
}

namespace {

void PutU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

}  // namespace

bool WriteBmp(FILE* file, const uint32_t* pixels, int width, int height, const Icon* icon) {
  if (!pixels || width < 1 || height < 1) return false;
  int w = width, h = height;
  // Writes only the padded part of the sheet when the icon reports one that fits. Rows are still
  // stepped by the full sheet width below.
  if (icon) {
    int pw = icon->PaddedWidth(), ph = icon->PaddedHeight();
    if (pw > 0 && ph > 0 && pw <= width && ph <= height) {
      w = pw;
      h = ph;
    }
  }
  // Rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and are stored as 16. The
  // padding bytes stay zero because the row buffer starts out zeroed.
  const uint32_t rowBytes = uint32_t((24 * int64_t(w) + 31) / 32 * 4);
  const uint32_t imageSize = rowBytes * uint32_t(h);
  std::vector<uint8_t> head;
  head.push_back('B');
  head.push_back('M');
  // The 54 is the 14-byte file header plus the 40-byte info header, and so also the offset of the
  // pixels.
  PutU32(head, imageSize + 54);
  PutU16(head, 0);
  PutU16(head, 0);
  PutU32(head, 54);
  PutU32(head, 40);
  PutU32(head, uint32_t(w));
  PutU32(head, uint32_t(h));
  PutU16(head, 1);
  PutU16(head, 24);
  PutU32(head, 0);
  PutU32(head, imageSize);
  PutU32(head, 2925);
  PutU32(head, 2925);
  PutU32(head, 0);
  PutU32(head, 0);
  bool ok = fwrite(head.data(), 1, head.size(), file) == head.size();
  std::vector<uint8_t> row(rowBytes, 0);
  // The height is written as positive, which in a BMP means that the bottom row comes first.
  for (int y = h - 1; y >= 0 && ok; --y) {
    const uint32_t* src = pixels + size_t(y) * size_t(width);
    for (int x = 0; x < w; ++x) {
      uint32_t p = src[x];
      // The 24-bit format has no alpha, so fully transparent pixels are written as the grey
      // 0xC0C0C0, which the reader can turn back into transparency for old worlds. Partial alpha
      // is dropped.
      if ((p >> 24) == 0) p = 0xC0C0C0;
      row[size_t(3 * x)] = uint8_t(p >> 16);
      row[size_t(3 * x + 1)] = uint8_t(p >> 8);
      row[size_t(3 * x + 2)] = uint8_t(p);
    }
    ok = fwrite(row.data(), 1, row.size(), file) == row.size();
  }
  return ok && fflush(file) == 0 && !ferror(file);
}

namespace {

// The header fields both header forms have in common, widened so that a negative height can be
// negated without overflow.
struct BmpInfo {
  int64_t width = 0, height = 0;
  uint32_t planes = 0, bits = 0, compression = 0, colours = 0;
  bool core = false;  // the 12-byte header
};

// Reads the pixels of a BMP whose headers and palette are read; rows are counted from the
// bottom unless topDown.
bool ReadBmpPixels(FILE* file, const BmpInfo& info, const std::vector<uint32_t>& palette,
                   bool topDown, uint32_t* out) {
  const int64_t w = info.width, h = info.height;
  auto put = [&](int64_t line, int64_t x, uint32_t index) {
    // Run-length data can move or run past the edges, so pixels outside the image are dropped
    // here. An index beyond the palette gives a transparent pixel.
    if (x < 0 || x >= w || line < 0 || line >= h) return;
    int64_t y = topDown ? line : h - 1 - line;
    out[size_t(y * w + x)] = index < palette.size() ? palette[index] : 0;
  };
  if (info.compression == 0) {
    // Stored rows fill whole 32-bit units: 10 pixels at 1 bit take 4 bytes.
    const int64_t rowBytes = (w * info.bits + 31) / 32 * 4;
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (int64_t line = 0; line < h; ++line) {
      if (!ReadBytes(file, row.data(), row.size())) return false;
      for (int64_t x = 0; x < w; ++x) {
        switch (info.bits) {
          // The leftmost pixel sits in the highest bit, and for 4-bit images in the high nibble.
          case 1: put(line, x, (row[size_t(x / 8)] >> (7 - x % 8)) & 1); break;
          case 4: put(line, x, (row[size_t(x / 2)] >> (x % 2 ? 0 : 4)) & 15); break;
          case 8: put(line, x, row[size_t(x)]); break;
          default: {
            const uint8_t* p = &row[size_t(3 * x)];
            uint32_t colour = uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16;
            bool clear = colour == 0xC0C0C0 && IconWorldVersion() != 0 && IconWorldVersion() < 360;
            int64_t y = topDown ? line : h - 1 - line;
            out[size_t(y * w + x)] = colour | (clear ? 0u : 0xFF000000u);
          }
        }
      }
    }
    return true;
  }
  // Run-length data: (count, value) pairs and escapes.
  const bool four = info.bits == 4;
  int64_t line = 0, x = 0;
  while (line < h) {
    uint8_t pair[2];
    if (!ReadBytes(file, pair, 2)) return false;
    if (pair[0] > 0) {
      // In 4-bit data a run alternates the two nibbles of its value: the pair (5, 0x12) draws 1,
      // 2, 1, 2, 1.
      for (int k = 0; k < pair[0]; ++k, ++x)
        put(line, x, four ? (k % 2 ? pair[1] & 15 : pair[1] >> 4) : pair[1]);
      continue;
    }
    // A zero count is an escape: 0 ends the line, 1 ends the image, 2 moves the position right and
    // on by further lines, and a larger value is a number of literal pixels.
    if (pair[1] == 0) {
      ++line;
      x = 0;
    } else if (pair[1] == 1) {
      break;
    } else if (pair[1] == 2) {
      uint8_t move[2];
      if (!ReadBytes(file, move, 2)) return false;
      x += move[0];
      line += move[1];
    } else {
      int n = pair[1];
      // Literal data is padded to an even number of bytes. Five 4-bit pixels take 3 bytes and are
      // stored in 4; skipping the pad byte would put the following pairs out of step.
      int bytes = four ? (n + 1) / 2 : n;
      std::vector<uint8_t> data(size_t(bytes + (bytes & 1)));
      if (!ReadBytes(file, data.data(), data.size())) return false;
      for (int k = 0; k < n; ++k, ++x)
        put(line, x, four ? (k % 2 ? data[size_t(k / 2)] & 15 : data[size_t(k / 2)] >> 4) : data[size_t(k)]);
    }
  }
  return true;
}

}  // namespace

bool ReadBmp(FILE* file, uint32_t** pixels, int* width, int* height) {
  if (pixels) *pixels = nullptr;
  uint8_t magic[2];
  uint32_t fileSize, reserved, dataOffset, headerSize;
  if (!ReadBytes(file, magic, 2) || magic[0] != 'B' || magic[1] != 'M' || !ReadU32(file, &fileSize) ||
      !ReadU16(file, &reserved) || !ReadU16(file, &reserved) || !ReadU32(file, &dataOffset) ||
      !ReadU32(file, &headerSize))
    return false;
  BmpInfo info;
  if (headerSize == 40 || headerSize == 64) {
    uint32_t w, h, planes, bits, compression, ignored, colours;
    if (!ReadU32(file, &w) || !ReadU32(file, &h) || !ReadU16(file, &planes) || !ReadU16(file, &bits) ||
        !ReadU32(file, &compression) || !ReadU32(file, &ignored) || !ReadU32(file, &ignored) ||
        !ReadU32(file, &ignored) || !ReadU32(file, &colours) || !ReadU32(file, &ignored))
      return false;
    // The 64-byte header begins with the same 40 bytes, and its other 24 aren't used.
    if (headerSize > 40 && fseek(file, long(headerSize - 40), SEEK_CUR) != 0) return false;
    info.width = int32_t(w);
    info.height = int32_t(h);
    info.planes = planes;
    info.bits = bits;
    info.compression = compression;
    info.colours = colours;
  } else {
    uint32_t w, h, planes, bits;
    if (!ReadU16(file, &w) || !ReadU16(file, &h) || !ReadU16(file, &planes) || !ReadU16(file, &bits))
      return false;
    info.width = w;
    info.height = h;
    info.planes = planes;
    info.bits = bits;
    info.core = true;
  }
  // Run-length coding is accepted only with its own depth: compression 1 with 8 bits, compression
  // 2 with 4.
  bool supported = info.planes == 1 &&
                   ((info.compression == 0 &&
                     (info.bits == 1 || info.bits == 4 || info.bits == 8 || info.bits == 24)) ||
                    (info.compression == 2 && info.bits == 4) ||
                    (info.compression == 1 && info.bits == 8));
  // A negative height stores the rows from the top; 0 has no rows.
  bool topDown = info.height < 0;
  if (topDown) info.height = -info.height;
  if (!supported || !ImageSizeAllowed(info.width, info.height)) return false;
  std::vector<uint32_t> palette;
  if (info.bits <= 8) {
    uint32_t most = 1u << info.bits;
    // A colour count of zero stands for the full palette of the depth, such as 16 entries at 4
    // bits.
    uint32_t count = info.colours ? info.colours : most;
    if (count > most) return false;
    bool clearGrey = IconWorldVersion() != 0 && IconWorldVersion() < 360;
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t bgr[4];
      // Palette entries take 3 bytes after the 12-byte header and 4 after the longer ones.
      if (!ReadBytes(file, bgr, info.core ? 3 : 4)) return false;
      uint32_t colour = uint32_t(bgr[2]) | uint32_t(bgr[1]) << 8 | uint32_t(bgr[0]) << 16;
      palette.push_back(colour | (clearGrey && colour == 0xC0C0C0 ? 0u : 0xFF000000u));
    }
  }
  if (!info.core) {
    // Steps over whatever lies between the palette and the pixels. With a 40-byte header and 256
    // colours the palette ends at 14 + 40 + 1,024 = 1,078, so that offset skips nothing, and a
    // smaller one is refused for overlapping the headers or palette.
    int64_t skip = int64_t(dataOffset) - headerSize - 14 - 4 * int64_t(palette.size());
    if (skip < 0 || (skip > 0 && fseek(file, long(skip), SEEK_CUR) != 0)) return false;
  }
  // Zeroed memory makes pixels that the run-length data never draws transparent.
  uint32_t* out = static_cast<uint32_t*>(calloc(size_t(info.width * info.height), 4));
  if (!out) return false;
  if (!ReadBmpPixels(file, info, palette, topDown, out)) {
    free(out);
    return false;
  }
  // A caller that passes no pixel pointer gets just the size, after a full decode.
  if (pixels)
    *pixels = out;
  else
    free(out);
  if (width) *width = int(info.width);
  if (height) *height = int(info.height);
  return true;
}

// ---- Detection and dispatch

bool DetectImageType(FILE* file, uint32_t* type) {
  PositionGuard guard(file);
  uint32_t found = kImageEmpty;
  if (IsLegacyIconFile(file))
    found = kImageLegacyIcon;
  else if (IsBmpFile(file))
    found = kImageBmp;
  else if (IsPngFile(file))
    found = kImagePng;
  else if (IsJpegFile(file))
    found = kImageJpeg;
  else if (IsGifFile(file))
    found = kImageGif;
  else if (IsIconStreamFile(file))
    found = kImageIconStream;
  if (type) *type = found;
  if (found != kImageEmpty) return true;
  long at = ftell(file);
  // With no known magic, the answer is true only for a file of zero length. Unknown content and an
  // empty file thus both report kImageEmpty but differ in the result.
  bool empty = fseek(file, 0, SEEK_END) == 0 && ftell(file) == 0;
  if (at >= 0) fseek(file, at, SEEK_SET);
  return empty;
}

bool IsImageFile(FILE* file) {
  uint32_t type = kImageEmpty;
  return DetectImageType(file, &type) && type != kImageEmpty;
}

// Decodes by detected type. A legacy icon fills the icon and leaves the sheet null, while a BMP
// does the reverse. A sheet handed back belongs to the caller; on failure it is freed and nulled
// here.
bool Icon::ReadFile(FILE* file, Icon* icon, uint32_t** pixels, int* width, int* height,
                    ClassyCallback** callback, int bleed) {
  icon->Clear();
  uint32_t type = kImageEmpty;
  *pixels = nullptr;
  *width = *height = 0;
  if (!DetectImageType(file, &type)) return false;
  icon->type = type;
  bool ok = false;
  switch (type) {
    case kImageLegacyIcon: ok = ReadLegacyIcon(file, icon); break;
    case kImageBmp: ok = ReadBmp(file, pixels, width, height); break;
    case kImageJpeg: ok = ReadIconJpeg(file, pixels, width, height); break;
    case kImageGif: ok = ReadIconGif(file, pixels, width, height, icon); break;
    case kImageIconStream:
      // A stream may complete after this call returns, so it can't be read without a callback to
      // report to.
      if (!callback || !*callback) return false;
      if (!ReadIconStream(file, icon, *callback)) return false;
      *callback = nullptr;
      return true;
    case kImageEmpty: return true;
    default: ok = ReadIconPng(file, pixels, width, height, icon); break;
  }
  if (!ok) {
    free(*pixels);
    *pixels = nullptr;
    *width = *height = 0;
    return false;
  }
  if (bleed) {
    // Without a sheet the pixels are in the icon's own cells, so those are treated instead.
    if (*pixels)
      ::BleedTransparentPixels(*pixels, *width, *height);
    else
      icon->BleedTransparentPixels();
  }
  EnsureIconSize(*width, *height, icon);
  return true;
}

bool Icon::LoadFromFile(LoadRequest& request) {
  Icon* icon = request.target;
  uint32_t* sheet = nullptr;
  int w = 0, h = 0;
  if (!icon ||
      !ReadFile(request.file, icon, &sheet, &w, &h, &request.callback, request.bleed))
    return false;
  const int version = request.worldVersion;
  // Decided before the sheet is cut, because the test asks for an icon that has no states yet.
  bool oldTiling = version != 0 && version < 400 && !icon->untiled && icon->TileCount() >= 2 &&
                   icon->states.empty();
  int result = CutIconSheet(sheet, w, h, icon);
  if (version != 0 && version < 490 && request.delayPercent != 100) {
    // Worlds before 490 scale their delays: at 50 percent a delay of 4 becomes 2. A percentage of
    // 0 counts as 100.
    unsigned percent = request.delayPercent ? unsigned(request.delayPercent) : 100u;
    float factor = float(percent) / 100.0f;
    for (IconState* s : icon->states)
      for (IconFrame* cell : s->cells) cell->delay *= factor;
  }
  int dw, dh;
  DefaultSize(&dw, &dh);
  if (oldTiling) {
    for (IconState* s : icon->states) s->flags &= uint8_t(~kIconStateTile);
    icon->width = dw;
    icon->height = dh;
  } else {
    // Only a missing size is filled in: an untiled icon takes the sheet's own size if it has one,
    // and otherwise the default applies.
    if (icon->width == 0) icon->width = icon->untiled && w ? w : dw;
    if (icon->height == 0) icon->height = icon->untiled && h ? h : dh;
  }
  // Freed before the result is tested, so a failed cut doesn't leak the sheet.
  free(sheet);
  if (!result) return false;
  if (request.callback && request.callback->function) {
    ClassyCallback* callback = request.callback;
    // Removed from the request before it fires, so a caller that deletes what is left in the
    // request can't touch a callback already used.
    request.callback = nullptr;
    callback->Fire();
  }
  return true;
}

bool Icon::SaveToFile(FILE* file, uint32_t type, Icon* icon) {
  // An icon without states counts as saved, though nothing is written. Stream types are refused,
  // because this function writes pixels and not operation lists.
  if (!icon || icon->states.empty()) return true;
  if (type >= kImageIconStream) return false;
  icon->type = type;
  uint32_t* sheet = nullptr;
  int w = 0, h = 0;
  if (!PackIconSheet(icon, &sheet, &w, &h, type != kImageGif)) return false;
  bool ok;
  switch (type) {
    case kImageBmp: ok = WriteBmp(file, sheet, w, h, icon); break;
    case kImageJpeg: ok = WriteIconJpeg(file, sheet, w, h, icon); break;
    case kImageGif: ok = WriteIconGif(file, sheet, w, h, icon); break;
    default: ok = WriteIconPng(file, sheet, w, h, icon); break;
  }
  free(sheet);
  return ok;
}

bool WriteImagePixels(FILE* file, uint32_t type, const uint32_t* pixels, int width, int height) {
  switch (type) {
    case kImageBmp: return WriteBmp(file, pixels, width, height, nullptr);
    case kImageJpeg: return WriteIconJpeg(file, pixels, width, height, nullptr);
    case kImageGif: return WriteIconGif(file, pixels, width, height, nullptr);
    default: return type < kImageIconStream && WriteIconPng(file, pixels, width, height, nullptr);
  }
}

bool GetImageSize(FILE* file, int* width, int* height) {
  PositionGuard guard(file);
  Icon scratch;
  scratch.untiled = true;
  uint32_t* sheet = nullptr;
  int w = 0, h = 0;
  // Decodes the whole image to learn its size. No callback is passed, so compiled streams answer
  // false and both sizes become 0.
  bool ok = Icon::ReadFile(file, &scratch, &sheet, &w, &h, nullptr, 0);
  free(sheet);
  if (width) *width = ok ? scratch.Width() : 0;
  if (height) *height = ok ? scratch.Height() : 0;
  return ok;
}

bool GetImageMaxDirs(FILE* file, int* dirs) {
  PositionGuard guard(file);
  *dirs = 1;
  uint32_t type = kImageEmpty;
  if (!DetectImageType(file, &type)) return false;
  switch (type) {
    case kImageLegacyIcon: return ReadLegacyIconDirs(file, dirs);
    case kImageIconStream: return IconStreamDirs(file, dirs);
    case kImagePng:
    case kImageIconFile: {
      Icon scratch;
      scratch.untiled = true;
      int w, h;
      if (!ReadIconPng(file, nullptr, &w, &h, &scratch)) return false;
      // States may differ in direction count, and the largest one is reported.
      for (const IconState* s : scratch.states) *dirs = std::max(*dirs, s->dirs);
      return true;
    }
    default: return false;
  }
}

// ---- One frame of an image

namespace {

// Cuts the cell of (name, dir, frame) out of a sheet read with its scratch icon, in place:
// the cell's pixels move to the buffer's start. False when no state matches a non-empty name.
bool CutFrameCell(uint32_t* pixels, int* width, int* height, Icon& scratch, const char* name,
                  int dir, int frame) {
  // Without a name or any states there is nothing to pick, and the sheet stays whole.
  if (!name || scratch.states.empty()) return true;
  EnsureIconSize(*width, *height, &scratch);
  const IconState* state = nullptr;
  int before = 0, counted = 0;
  const bool tiles = scratch.TileCount() > 1;
  char tileName[96];
  for (const IconState* s : scratch.states) {
    bool match = SameName(s->name, name);
    for (int y = 0; tiles && !match && y < scratch.TilesDown(); ++y) {
      for (int x = 0; !match && x < scratch.TilesAcross(); ++x) {
        const char* base = s->name ? s->name : "";
        // A state of a tiled icon can also be asked for by a tile's name: "door 1,0" for the state
        // "door", or just "1,0" for an unnamed state.
        snprintf(tileName, sizeof tileName, "%s%s%d,%d", base, *base ? " " : "", x, y);
        match = strcmp(tileName, name) == 0;
      }
    }
    if (match) {
      state = s;
      before = counted;
      break;
    }
    // Cells of all states lie one after another in the sheet, so this counts those ahead of the
    // wanted state.
    counted += s->dirs * s->frames;
  }
  if (!state) {
    if (*name) return false;
    state = scratch.states[0];
    before = 0;
  }
  // A dir or frame past the state falls back to the first.
  int cell = (dir < state->dirs ? dir : 0) + before + (frame < state->frames ? frame * state->dirs : 0);
  const int cw = std::max(scratch.Width(), 1), ch = std::max(scratch.Height(), 1);
  // The cell number becomes a place in the sheet, row by row. After a state of 4 directions and 2
  // frames, direction 1 of frame 1 in a 4-direction state is cell 1 + 8 + 4 = 13. A sheet 160 wide
  // has 5 cells of 32 across, so the cell starts at x 96 and, with 32-high cells, y 64.
  const int across = std::max(1, (*width + cw - 1) / cw);
  const int64_t x0 = int64_t(cell % across) * cw, y0 = int64_t(cell / across) * ch;
  // A cell that sticks out of the sheet is trimmed, down to nothing if it lies wholly outside.
  const int w = int(std::max<int64_t>(0, std::min<int64_t>(cw, *width - x0)));
  const int h = int(std::max<int64_t>(0, std::min<int64_t>(ch, *height - y0)));
  // Rows are packed from the top down. As the cell is no wider than the sheet, a packed row never
  // reaches the source rows still to be moved; going upwards could overwrite them.
  for (int y = 0; y < h; ++y)
    memmove(pixels + size_t(y) * size_t(w), pixels + size_t(y0 + y) * size_t(*width) + size_t(x0),
            size_t(w) * 4);
  *width = w;
  *height = h;
  return true;
}

// Reads the sheet of any non-stream type and its scratch icon.
bool ReadSheet(FILE* file, uint32_t type, uint32_t** pixels, int* width, int* height, Icon* scratch,
               const char* name, int dir, int frame) {
  switch (type) {
    case kImageLegacyIcon: return ReadLegacyIconFrame(file, pixels, width, height, name, dir, frame, 0);
    case kImageBmp: return ReadBmp(file, pixels, width, height);
    case kImageJpeg: return ReadIconJpeg(file, pixels, width, height);
    case kImageGif: return ReadIconGif(file, pixels, width, height, scratch);
    case kImagePng:
    case kImageIconFile: return ReadIconPng(file, pixels, width, height, scratch);
    default: return false;
  }
}

}  // namespace

bool ReadImageFrameNow(FILE* file, uint32_t* type, uint32_t** pixels, int* width, int* height,
                       const char* name, int dir, int frame) {
  PositionGuard guard(file);
  *pixels = nullptr;
  uint32_t found = kImageEmpty;
  if (!DetectImageType(file, &found)) return false;
  if (type) *type = found;
  // The whole sheet is returned only when no name is given and both numbers are negative. A
  // direction or frame without a name selects from the state with an empty name, or else the
  // first.
  bool whole = !name && dir < 0 && frame < 0;
  dir = std::max(dir, 0);
  frame = std::max(frame, 0);
  if (!name && !whole) name = "";
  Icon scratch;
  scratch.untiled = true;
  int w = 0, h = 0;
  if (!ReadSheet(file, found, pixels, &w, &h, &scratch, name, dir, frame)) {
    free(*pixels);
    *pixels = nullptr;
    return false;
  }
  BleedTransparentPixels(*pixels, w, h);
  // ReadLegacyIconFrame has already picked the cell of a legacy icon, so cutting again would be
  // wrong. Streams don't get this far, since ReadSheet refuses them.
  if (found != kImageLegacyIcon && !CutFrameCell(*pixels, &w, &h, scratch, name, dir, frame)) {
    free(*pixels);
    *pixels = nullptr;
    return false;
  }
  *width = w;
  *height = h;
  return true;
}

namespace {

// Completes a frame request: the sheet from the request's icon when none was read, the cell cut
// out, the requester's alive byte cleared and the request fired.
void CompleteFrameRequest(ReadPixelsCallback* request) {
  // A compiled stream arrives here as an evaluated icon without a sheet, so one is packed for the
  // cutter.
  if (!request->pixels && !request->icon.states.empty()) {
    PackIconSheet(&request->icon, &request->pixels, &request->width, &request->height, true);
  }
  if (request->pixels && request->imageType != kImageLegacyIcon &&
      !CutFrameCell(request->pixels, &request->width, &request->height, request->icon,
                    request->stateName ? request->stateName : "", request->dir, request->frame)) {
    free(request->pixels);
    request->pixels = nullptr;
    request->width = request->height = 0;
  }
  // The request isn't touched after Fire, which may delete it, so the alive byte is cleared first.
  // A request whose image failed fires all the same, with null pixels.
  if (request->alive) *request->alive = 0;
  request->alive = nullptr;
  request->Fire();
}

void StreamFrameReady(ClassyCallback* callback) {
  CompleteFrameRequest(static_cast<ReadPixelsCallback*>(callback->userData));
}

}  // namespace

ClassyCallback* ReadImageFrame(FILE* file, ReadPixelsCallback* request, const char* name, int dir,
                               int frame) {
  PositionGuard guard(file);
  free(request->stateName);
  request->stateName = nullptr;
  if (name) {
    // The name is copied because a stream may complete after the caller's string is gone. If the
    // allocation fails, the request continues as if the name were empty.
    request->stateName = static_cast<char*>(malloc(strlen(name) + 1));
    if (request->stateName) strcpy(request->stateName, name);
  }
  request->dir = std::max(dir, 0);
  request->frame = std::max(frame, 0);
  uint32_t type = kImageEmpty;
  if (!DetectImageType(file, &type)) type = kImageEmpty;
  request->imageType = int(type);
  request->icon.Clear();
  request->icon.untiled = true;
  if (type == kImageIconStream) {
    IconContextCallback* done =
        new IconContextCallback(StreamFrameReady, nullptr, request, &request->hooks);
    // Saved before the stream is read, because the request may no longer exist afterwards. A byte
    // still set means the request is pending and is returned; null tells the caller that it has
    // already fired.
    uint8_t* alive = request->alive;
    if (ReadIconStream(file, &request->icon, done)) {
      // A stream that completed at once has fired (and maybe deleted) the request and cleared
      // the requester's alive byte.
      return alive && *alive ? request : nullptr;
    }
    // A refused stream leaves the callback with this function. The request then completes below
    // without pixels.
    delete done;
  } else if (type != kImageEmpty) {
    // The result isn't tested, as CompleteFrameRequest goes by whether there are pixels.
    ReadSheet(file, type, &request->pixels, &request->width, &request->height, &request->icon,
              name ? name : "", request->dir, request->frame);
    if (request->pixels) BleedTransparentPixels(request->pixels, request->width, request->height);
  }
  CompleteFrameRequest(request);
  return nullptr;
}
