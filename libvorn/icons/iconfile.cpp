/*
 * Reads and writes icons as PNG images whose text lists the states, and converts between a flat
 * sheet of pixels and the frames of an Icon. On reading, ReadIconPng decodes the image and
 * ParseIconMetadata builds states with blank frames from its text; CutIconSheet fills such frames
 * from the pixels. On writing, PackIconSheet lays the frames out as one sheet and WriteIconPng
 * adds the text of WriteIconMetadata. Both directions number the images state by state and cell by
 * cell, so their order has to stay the same. libpng reports errors by longjmp, so what its calls
 * create is kept in plain structs that the callers free.
 */
#include "libvorn/icons/iconfile.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/icons/icon.h"
#include "libvorn/icons/icon_internal.h"
#include "libvorn/icons/iconpixels.h"
#include "libvorn/icons/imagelimits.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/lazylib.h"

namespace {

// libpng is opened on the first image read or written (lazylib.h).
#define VORN_PNG_CALLS(X) X(png_create_info_struct) X(png_create_read_struct_2) \
   X(png_create_write_struct) X(png_destroy_read_struct) X(png_destroy_write_struct) \
   X(png_get_IHDR) X(png_get_rowbytes) X(png_get_text) X(png_init_io) X(png_longjmp) \
   X(png_read_end) X(png_read_image) X(png_read_info) X(png_read_update_info) X(png_set_IHDR) \
   X(png_set_PLTE) X(png_set_chunk_malloc_max) X(png_set_expand) X(png_set_filler) \
   X(png_set_gray_to_rgb) X(png_set_interlace_handling) X(png_set_longjmp_fn) X(png_set_packing) \
   X(png_set_sig_bytes) X(png_set_strip_16) X(png_set_tRNS) X(png_set_text) \
   X(png_set_user_limits) X(png_sig_cmp) X(png_write_end) X(png_write_info) X(png_write_row)
VORN_LAZY_CALLS(PngCalls, Png, VORN_PNG_SONAME, VORN_PNG_CALLS)

using iconinternal::CeilDiv;
using iconinternal::DefaultSize;



// ---- Metadata text

void AppendDelay(std::string& out, float delay) {
  // Six decimals are printed, then the trailing zeros go and a bare point with them: 2.500000
  // becomes 2.5 and 1.000000 becomes 1. The largest float needs 47 characters with its sign, so 64
  // are enough.
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%f", double(delay));
  char* point = strchr(buffer, '.');
  if (point && !strpbrk(point, "eE")) {
    size_t n = strlen(buffer);
    while (n > size_t(point - buffer) + 1 && buffer[n - 1] == '0') buffer[--n] = 0;
    if (buffer[n - 1] == '.') buffer[n - 1] = 0;
  }
  out += buffer;
}

// "\t<key> = <value>\n".
void AppendLine(std::string& out, const char* key, int value) {
  char buffer[64];
  snprintf(buffer, sizeof buffer, "\t%s = %d\n", key, value);
  out += buffer;
}

}  // namespace

bool WriteIconMetadata(Icon* icon, char** text) {
  *text = nullptr;
  // An icon of type kImagePng gets no metadata, and WriteIconPng crops its image instead.
  // Otherwise the icon is marked as an icon file and *text becomes a malloc block the caller
  // frees.
  if (!icon || icon->type == kImagePng) return false;
  icon->type = kImageIconFile;
  std::string out = "# BEGIN QZI\nversion = 4.0\n";
  AppendLine(out, "width", icon->width);
  AppendLine(out, "height", icon->height);
  for (const IconState* state : icon->states) {
    // Tile states are left out since CutIconSheet makes them again from their base state.
    if (state->IsTile()) continue;
    out += "state = \"";
    for (const char* p = state->name ? state->name : ""; *p; ++p) {
      // Quotes and backslashes get a backslash, which ParseStateName takes off again: a"b is
      // written as a\"b.
      if (*p == '"' || *p == '\\') out += '\\';
      out += *p;
    }
    out += "\"\n";
    AppendLine(out, "dirs", state->dirs);
    AppendLine(out, "frames", state->frames);
    // One delay per frame, read from the cells of direction 0; the parser gives it to that frame
    // in each direction.
    if (state->frames > 1) {
      out += "\tdelay = ";
      for (int f = 0; f < state->frames; ++f) {
        if (f) out += ',';
        const IconFrame* cell = state->Cell(0, f);
        AppendDelay(out, cell ? cell->delay : 1.0f);
      }
      out += '\n';
    }
    if (state->loop != 0) AppendLine(out, "loop", state->loop);
    if (state->flags & kIconStateRewind) out += "\trewind = 1\n";
    if (state->flags & kIconStateMovement) out += "\tmovement = 1\n";
    for (size_t i = 0; i < state->cells.size(); ++i) {
      const IconFrame* cell = state->cells[i];
      // A hotspot is stored as x + y * width. In a cell 32 wide, 70 is written as 6,2 followed by
      // the cell's number from 1; a value outside the pixels counts as none.
      if (cell->hotspot < 0 || cell->hotspot >= cell->count || cell->width <= 0) continue;
      char buffer[96];
      snprintf(buffer, sizeof buffer, "\thotspot = %d,%d,%d\n", cell->hotspot % cell->width,
               cell->hotspot / cell->width, int(i) + 1);
      out += buffer;
    }
  }
  out += "# END QZI\n";
  *text = static_cast<char*>(malloc(out.size() + 1));
  if (!*text) return false;
  memcpy(*text, out.c_str(), out.size() + 1);
  return true;
}

// Compares letters and digits only, ignoring case, so " Dirs " equals "dirs" and "# BEGIN QZI"
// equals "begin qzi". The result is ordered like strcmp's; null sorts before a string and equals
// null.
int MatchMetadataKey(const char* a, const char* b) {
  if (!a || !b) return a == b ? 0 : a ? 1 : -1;
  for (;;) {
    while (*a && !isalnum(static_cast<unsigned char>(*a))) ++a;
    while (*b && !isalnum(static_cast<unsigned char>(*b))) ++b;
    int ca = tolower(static_cast<unsigned char>(*a)), cb = tolower(static_cast<unsigned char>(*b));
    if (ca != cb) return ca - cb;
    if (!ca) return 0;
    ++a;
    ++b;
  }
}

namespace {

int ScanInt(const std::string& value) {
  int v = 0;
  return sscanf(value.c_str(), "%d", &v) == 1 ? v : 0;
}

std::string Trim(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  return text.substr(a, b - a);
}

// Takes the text between the first quote and the next unescaped one. A value with no quote, or
// with no closing one, is returned whole with the spaces at its ends removed.
std::string ParseStateName(const std::string& value) {
  size_t open = value.find('"');
  if (open != std::string::npos) {
    std::string name;
    for (size_t i = open + 1; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) {
        name += value[++i];
      } else if (value[i] == '"') {
        return name;
      } else {
        name += value[i];
      }
    }
  }
  return Trim(value);
}

// The numbers of a delay list: a digit, then digits, an optional '.' with digits, an optional
// exponent.
std::vector<float> ParseNumbers(const std::string& value) {
  // Whatever cannot start a number is skipped, signs included: "1, -2.5" gives 1 and 2.5, and ".5"
  // gives 5.
  std::vector<float> numbers;
  const char* p = value.c_str();
  while (*p) {
    if (!isdigit(static_cast<unsigned char>(*p))) {
      ++p;
      continue;
    }
    const char* start = p;
    while (isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == '.' && isdigit(static_cast<unsigned char>(p[1]))) {
      ++p;
      while (isdigit(static_cast<unsigned char>(*p))) ++p;
    }
    if (*p == 'e' || *p == 'E') {
      const char* q = p + 1;
      if (*q == '+' || *q == '-') ++q;
      if (isdigit(static_cast<unsigned char>(*q))) {
        p = q;
        while (isdigit(static_cast<unsigned char>(*p))) ++p;
      }
    }
    numbers.push_back(strtof(std::string(start, size_t(p - start)).c_str(), nullptr));
  }
  return numbers;
}

int64_t IconCells(const Icon& icon) {
  int64_t cells = 0;
  for (const IconState* s : icon.states) cells += int64_t(s->dirs) * s->frames;
  return cells;
}

}  // namespace

// Adds states to the icon and answers whether the opening marker was found; a missing end marker
// is no failure. A line that is unknown, out of range or over a limit is skipped and parsing goes
// on. Order matters: a hotspot is checked against the size, dirs and frames read before it.
bool ParseIconMetadata(const char* text, Icon* icon) {
  if (!text || !icon) return false;
  bool begun = false;
  IconState* state = nullptr;
  int64_t cells = IconCells(*icon);  // kept up to date, so that long texts parse in linear time
  int dw, dh;
  DefaultSize(&dw, &dh);
  const int64_t framePixels = std::max<int64_t>(int64_t(dw) * dh, 1);
  const char* p = text;
  while (*p) {
    const char* end = strchr(p, '\n');
    std::string line = end ? std::string(p, size_t(end - p)) : std::string(p);
    p = end ? end + 1 : p + line.size();
    if (!begun) {
      begun = MatchMetadataKey(line.c_str(), "# BEGIN QZI") == 0;
      continue;
    }
    if (MatchMetadataKey(line.c_str(), "# END QZI") == 0) break;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    const char* k = key.c_str();
    if (MatchMetadataKey(k, "width") == 0 || MatchMetadataKey(k, "height") == 0) {
      int v = ScanInt(value);
      if (v < 1 || v > kMaxImageSide) continue;
      (MatchMetadataKey(k, "width") == 0 ? icon->width : icon->height) = v;
    } else if (MatchMetadataKey(k, "state") == 0) {
      if (icon->Count() >= kMaxIconStates || cells + 1 > kMaxIconCells) {
        // Without this the lines of the refused state would change the one before it.
        state = nullptr;
        continue;
      }
      state = new IconState(1, 1, 0, 0);
      state->SetName(ParseStateName(value).c_str());
      // Appended as it is: the icon keeps the size the metadata gives, not its blank frames'.
      state->index = icon->Count();
      icon->states.push_back(state);
      cells += 1;
    } else if (!state) {
      continue;
    } else if (MatchMetadataKey(k, "dirs") == 0 || MatchMetadataKey(k, "frames") == 0) {
      int v = ScanInt(value);
      if (v < 1) continue;
      bool dirs = MatchMetadataKey(k, "dirs") == 0;
      int64_t nd = dirs ? v : state->dirs, nf = dirs ? state->frames : v;
      // Takes the state's old cells out of the running total and puts the new ones in. With 10
      // cells and a state of 1 x 1, dirs = 4 gives 10 - 1 + 4 = 13, then frames = 3 gives 13 - 4 +
      // 12 = 21. Resize runs after the limits, so an oversized request allocates no frames.
      int64_t total = cells - int64_t(state->dirs) * state->frames + nd * nf;
      if (nd * nf > kMaxIconCells || total > kMaxIconCells || total * framePixels > kMaxIconPixels)
        continue;
      state->Resize(int(nd), int(nf), true);
      cells = total;
    } else if (MatchMetadataKey(k, "delay") == 0) {
      std::vector<float> numbers = ParseNumbers(value);
      if (numbers.empty()) continue;
      for (IconFrame* cell : state->cells) {
        // Frames past the end of the list take the first number: "2,5" on four frames gives 2, 5,
        // 2, 2. A delay of 0 becomes 1.
        float d = size_t(cell->frame) < numbers.size() ? numbers[size_t(cell->frame)] : numbers[0];
        cell->delay = d == 0 ? 1.0f : d;
      }
    } else if (MatchMetadataKey(k, "loop") == 0) {
      state->loop = ScanInt(value);
    } else if (MatchMetadataKey(k, "rewind") == 0 || MatchMetadataKey(k, "movement") == 0) {
      uint8_t bit = MatchMetadataKey(k, "rewind") == 0 ? kIconStateRewind : kIconStateMovement;
      if (ScanInt(value))
        state->flags |= bit;
      else
        state->flags &= uint8_t(~bit);
    } else if (MatchMetadataKey(k, "hotspot") == 0) {
      std::vector<int64_t> runs;
      for (const char* q = value.c_str(); *q;) {
        if (!isdigit(static_cast<unsigned char>(*q))) {
          ++q;
          continue;
        }
        int64_t v = 0;
        while (isdigit(static_cast<unsigned char>(*q))) {
          // Stops growing past 2^40, so a long run of digits cannot overflow; the remaining digits
          // are still consumed.
          if (v < (int64_t(1) << 40)) v = v * 10 + (*q - '0');
          ++q;
        }
        runs.push_back(v);
      }
      if (runs.size() != 3) continue;
      int64_t x = runs[0], y = runs[1], i = runs[2];
      int64_t w = icon->Width(), h = icon->Height();
      if (x >= w || y >= h || i < 1 || i > int64_t(state->dirs) * state->frames ||
          i > state->Length())
        continue;
      // The reverse of WriteIconMetadata: 6,2,1 at width 32 gives 6 + 2 * 32 = 70 in the first
      // cell.
      state->cells[size_t(i - 1)]->hotspot = int(x + y * w);
    }
  }
  return begun;
}

// ---- PNG

namespace {

// libpng's messages go to the trace only, never to standard error (the server's log).
void PngWarning(png_structp png, png_const_charp message) {
  (void)png;
  if (TraceEnabled) DebugPrintf("png: %s\n", message);
}

// libpng requires its error function not to return. The jump lands at the setjmp in ReadPngCore or
// WritePngCore, which then answers false.
[[noreturn]] void PngError(png_structp png, png_const_charp message) {
  if (TraceEnabled) DebugPrintf("png error: %s\n", message);
  Png()->png_longjmp(png, 1);
  abort();  // png_longjmp does not return; its pointer does not say so
}

// libpng allocates a chunk's whole declared length before reading it, and a length past the
// chunk limit is only warned about: such a request is refused here, so the chunk is skipped and
// the read ends at the end of the file. Nothing a file within the limits needs comes near it.
constexpr size_t kMaxPngAllocation = 2 * kMaxPngChunkMemory;

png_voidp PngMalloc(png_structp, png_alloc_size_t size) {
  return size <= kMaxPngAllocation ? malloc(size) : nullptr;
}

void PngFree(png_structp, png_voidp p) { free(p); }

// Everything the libpng reader makes; freed by the caller whatever happens.
struct PngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  uint32_t* pixels = nullptr;
  png_bytep* rows = nullptr;
  char* text = nullptr;  // the first "Description" or "Comment" text, copied
  // Stays true when the copy could not be allocated; text is then null, and ParseIconMetadata
  // refuses it.
  bool hasText = false;
  int width = 0, height = 0;
  bool tooLarge = false;
};

void FreePngRead(PngRead* r) {
  if (r->png) Png()->png_destroy_read_struct(&r->png, r->info ? &r->info : nullptr, nullptr);
  free(r->rows);
  free(r->pixels);
  free(r->text);
}

// The libpng calls of a read; they longjmp on error, so this frame holds no C++ object with a
// destructor and the caller cleans up.
bool ReadPngCore(FILE* file, PngRead* r, bool wantPixels, bool wantText) {
  r->png = Png()->png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning,
                                           nullptr, PngMalloc, PngFree);
  if (!r->png) return false;
  r->info = Png()->png_create_info_struct(r->png);
  if (!r->info) return false;
  // An error in a libpng call below comes back here with a nonzero value. What the read has made
  // so far is in *r, which belongs to the caller's frame, so it is still known and gets freed.
  if (setjmp(*Png()->png_set_longjmp_fn(r->png, longjmp, sizeof(jmp_buf)))) return false;
  Png()->png_set_user_limits(r->png, kMaxImageSide, kMaxImageSide);
  Png()->png_set_chunk_malloc_max(r->png, kMaxPngChunkMemory);
  Png()->png_init_io(r->png, file);
  // The caller has already read the 8 signature bytes.
  Png()->png_set_sig_bytes(r->png, 8);
  Png()->png_read_info(r->png, r->info);
  if (wantText) {
    png_textp texts = nullptr;
    int count = 0;
    // Sees the text chunks stored ahead of the image data, which is how far png_read_info reads.
    // libpng owns these strings, so the one taken is copied.
    Png()->png_get_text(r->png, r->info, &texts, &count);
    for (int i = 0; i < count; ++i) {
      if (strcmp(texts[i].key, "Description") != 0 && strcmp(texts[i].key, "Comment") != 0)
        continue;
      size_t n = texts[i].text ? strlen(texts[i].text) : 0;
      r->text = static_cast<char*>(malloc(n + 1));
      if (r->text) {
        if (n) memcpy(r->text, texts[i].text, n);
        r->text[n] = 0;
      }
      r->hasText = true;
      break;
    }
  }
  png_uint_32 w = 0, h = 0;
  int depth = 0, colorType = 0;
  Png()->png_get_IHDR(r->png, r->info, &w, &h, &depth, &colorType, nullptr, nullptr, nullptr);
  if (!ImageSizeAllowed(w, h)) {
    r->tooLarge = true;
    return false;
  }
  r->width = int(w);
  r->height = int(h);
  if (!wantPixels) return true;
  Png()->png_set_strip_16(r->png);
  Png()->png_set_packing(r->png);
  Png()->png_set_expand(r->png);  // palette to RGB, low-bit grey to 8 bits, tRNS to alpha
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
    Png()->png_set_gray_to_rgb(r->png);
  // Three channels get alpha 255 here, so every row is the RGBA words themselves.
  Png()->png_set_filler(r->png, 0xFF, PNG_FILLER_AFTER);
  Png()->png_set_interlace_handling(r->png);
  Png()->png_read_update_info(r->png, r->info);
  // The buffer is laid out for 4 bytes a pixel; a row of another length would not fit the row
  // pointers below.
  if (Png()->png_get_rowbytes(r->png, r->info) != size_t(w) * 4) return false;
  r->pixels = static_cast<uint32_t*>(malloc(size_t(w) * size_t(h) * 4));
  r->rows = static_cast<png_bytep*>(malloc(size_t(h) * sizeof(png_bytep)));
  if (!r->pixels || !r->rows) return false;
  for (png_uint_32 y = 0; y < h; ++y)
    r->rows[y] = reinterpret_cast<png_bytep>(r->pixels + size_t(y) * w);
  Png()->png_read_image(r->png, r->rows);
  Png()->png_read_end(r->png, nullptr);
  return true;
}

}  // namespace

bool IsPngFile(FILE* file) {
  if (!Png()) return false;
  long at = ftell(file);
  png_byte sig[8];
  bool ok = fread(sig, 1, 8, file) == 8 && Png()->png_sig_cmp(sig, 0, 8) == 0;
  if (at >= 0) fseek(file, at, SEEK_SET);
  return ok;
}

// Expects the file at the signature. With pixels null the image is not decoded, and with icon null
// the text is ignored. On success *pixels is a malloc block that becomes the caller's.
bool ReadIconPng(FILE* file, uint32_t** pixels, int* width, int* height, Icon* icon) {
  if (pixels) *pixels = nullptr;
  if (!Png()) return false;
  png_byte sig[8];
  if (fread(sig, 1, 8, file) != 8 || Png()->png_sig_cmp(sig, 0, 8) != 0) return false;
  PngRead r;
  bool ok = ReadPngCore(file, &r, pixels != nullptr, icon != nullptr);
  // The text is parsed even if the pixels failed, so the icon may have states when the answer is
  // false. Text without the opening marker clears the icon.
  if (icon && r.hasText) {
    icon->type = kImagePng;
    if (ParseIconMetadata(r.text, icon))
      icon->type = kImageIconFile;
    else
      icon->Clear();
  }
  if (ok) {
    if (width) *width = r.width;
    if (height) *height = r.height;
    if (pixels) {
      *pixels = r.pixels;
      r.pixels = nullptr;
    }
  }
  FreePngRead(&r);
  return ok;
}

namespace {

// The PNG to write, prepared before any libpng call.
struct PngWrite {
  // Kept in WriteIconPng's frame so that png and info are still known there after an error jumps
  // out of a libpng call.
  png_structp png = nullptr;
  png_infop info = nullptr;
  const uint32_t* pixels = nullptr;  // RGBA rows, or
  const uint8_t* indices = nullptr;  // one palette index per pixel
  int width = 0, height = 0;
  png_color palette[256];
  int colours = 0;
  bool transparent = false;
  int depth = 8;
  const char* text = nullptr;
  uint8_t* row = nullptr;
};

bool WritePngCore(FILE* file, PngWrite* w) {
  if (!Png()) return false;
  w->png = Png()->png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!w->png) return false;
  w->info = Png()->png_create_info_struct(w->png);
  if (!w->info) return false;
  if (setjmp(*Png()->png_set_longjmp_fn(w->png, longjmp, sizeof(jmp_buf)))) return false;
  Png()->png_init_io(w->png, file);
  bool palette = w->indices != nullptr;
  Png()->png_set_IHDR(w->png, w->info, png_uint_32(w->width), png_uint_32(w->height), w->depth,
               palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (palette) {
    Png()->png_set_PLTE(w->png, w->info, w->palette, w->colours);
    if (w->transparent) {
      // A tRNS chunk of one entry makes index 0 clear and leaves the rest opaque, which is why
      // WriteIconPng moves clear colours to index 0.
      png_byte alpha = 0;
      Png()->png_set_tRNS(w->png, w->info, &alpha, 1, nullptr);
    }
  }
  png_text text;
  if (w->text) {
    memset(&text, 0, sizeof text);
    text.compression = PNG_TEXT_COMPRESSION_zTXt;
    text.key = const_cast<char*>("Description");
    text.text = const_cast<char*>(w->text);
    text.text_length = strlen(w->text);
    Png()->png_set_text(w->png, w->info, &text, 1);
  }
  Png()->png_write_info(w->png, w->info);
  // Lets rows come with one index per byte when the depth is 1, 2 or 4; libpng packs them.
  Png()->png_set_packing(w->png);
  for (int y = 0; y < w->height; ++y) {
    if (palette) {
      Png()->png_write_row(w->png, w->indices + size_t(y) * size_t(w->width));
    } else {
      Png()->png_write_row(w->png,
                    reinterpret_cast<png_const_bytep>(w->pixels + size_t(y) * size_t(w->width)));
    }
  }
  Png()->png_write_end(w->png, nullptr);
  return true;
}

// Mixes the bits of the key so that similar colours spread over BuildPalette's table, which uses
// the low 10 bits. Unsigned overflow wraps and is part of the mix.
uint32_t MixHash(uint32_t a) {
  a = (a + 0x7ed55d16) + (a << 12);
  a = (a ^ 0xc761c23c) ^ (a >> 19);
  a = (a + 0x165667b1) + (a << 5);
  a = (a + 0xd3a2646c) ^ (a << 9);
  a = (a + 0xfd7046c5) + (a << 3);
  a = (a ^ 0xb55a4ec2) ^ (a >> 16);
  return a;
}

// The palette test: every pixel fully transparent or opaque and at most 256 colours, indices in
// order of first appearance. Fills indices and the palette and answers the colour count, or 0.
int BuildPalette(const uint32_t* pixels, size_t count, std::vector<uint8_t>& indices,
                 uint32_t* colours) {
  struct Slot {
    uint32_t key;
    int index;
  };
  // 1024 slots for at most 256 colours: at least three quarters stay empty, so the probing below
  // ends. An index of -1 marks an empty slot.
  std::vector<Slot> table(1024, Slot{0, -1});
  int n = 0;
  indices.resize(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t p = pixels[i];
    int alpha = int(p >> 24);
    if (alpha != 0 && alpha != 255) return 0;
    // The alpha is part of the key, so a clear pixel and an opaque one of the same colour get
    // separate entries.
    uint32_t key = (p & 0xFF) << 24 | ((p >> 8) & 0xFF) << 16 | ((p >> 16) & 0xFF) << 8 |
                   uint32_t(alpha);
    uint32_t slot = MixHash(key) & 1023;
    while (table[slot].index >= 0 && table[slot].key != key) slot = (slot + 1) & 1023;
    if (table[slot].index < 0) {
      if (n == 256) return 0;
      table[slot] = Slot{key, n};
      colours[n++] = p;
    }
    indices[i] = uint8_t(table[slot].index);
  }
  return n;
}

}  // namespace

bool WriteIconPng(FILE* file, const uint32_t* pixels, int width, int height, Icon* icon) {
  if (!pixels || width < 1 || height < 1) return false;
  char* text = nullptr;
  uint32_t* region = nullptr;
  if (icon && !WriteIconMetadata(icon, &text)) {
    int pw = icon->PaddedWidth(), ph = icon->PaddedHeight();
    // Without metadata nothing tells a reader where frames lie, so the image is cut to one padded
    // icon; a smaller image stays as it is.
    if (pw > 0 && ph > 0 && (width > pw || height > ph)) {
      int w = std::min(width, pw), h = std::min(height, ph);
      region = CopyRgbaRegion(pixels, width, height, w, h, nullptr);
      if (!region) return false;
      pixels = region;
      width = w;
      height = h;
    }
  }
  PngWrite w;
  w.pixels = pixels;
  w.width = width;
  w.height = height;
  w.text = text;
  std::vector<uint8_t> indices;
  uint32_t colours[256];
  int n = BuildPalette(pixels, size_t(width) * size_t(height), indices, colours);
  if (n > 0) {
    // Transparent entries all go to index 0: the first swaps places with entry 0, later ones
    // are merged into it.
    int firstClear = -1;
    // For the colours red, clear, blue, clear: entry 1 swaps with entry 0, giving clear, red,
    // blue, clear, and pixels of 0 and 1 trade indices; entry 3 is then merged, its pixels set to
    // 0. The merged entry keeps its place in the palette, so n does not shrink.
    for (int i = 0; i < n; ++i) {
      if ((colours[i] >> 24) != 0) continue;
      if (firstClear < 0) {
        firstClear = i;
        std::swap(colours[0], colours[i]);
        // Both directions of the swap are done in one pass; two passes would turn the first set of
        // changes back.
        for (uint8_t& idx : indices) {
          if (idx == i)
            idx = 0;
          else if (idx == 0)
            idx = uint8_t(i);
        }
      } else {
        for (uint8_t& idx : indices)
          if (idx == i) idx = 0;
      }
    }
    for (int i = 0; i < n; ++i) {
      w.palette[i].red = png_byte(colours[i] & 0xFF);
      w.palette[i].green = png_byte((colours[i] >> 8) & 0xFF);
      w.palette[i].blue = png_byte((colours[i] >> 16) & 0xFF);
    }
    w.colours = n;
    w.transparent = firstClear >= 0;
    // Bits per index: up to 2 colours take 1, 3 or 4 take 2, 5 to 15 take 4, and 16 or more take
    // 8.
    w.depth = n <= 2 ? 1 : n <= 4 ? 2 : n <= 15 ? 4 : 8;
    w.indices = indices.data();
  }
  bool ok = WritePngCore(file, &w);
  if (w.png) Png()->png_destroy_write_struct(&w.png, w.info ? &w.info : nullptr);
  free(text);
  free(region);
  // A full disk may show up only when buffered data is flushed, so this can turn a finished write
  // into a failure.
  if (fflush(file) != 0 || ferror(file)) ok = false;
  return ok;
}

// ---- Sheets

bool PackIconSheet(const Icon* icon, uint32_t** pixels, int* width, int* height, bool square) {
  *pixels = nullptr;
  *width = *height = 0;
  if (!icon) return false;
  const int n = icon->TileCount();
  // With several tiles each base state is followed by its n tile states. For 4 tiles the bases are
  // at 0, 5, 10 and so on.
  const int group = n == 1 ? 1 : n + 1;
  int64_t images = 0;
  for (int i = 0; i < icon->Count(); i += group) {
    const IconState* base = icon->states[size_t(i)];
    // A list that breaks this grouping, with a tile where a base belongs, a group cut short or a
    // tile state with another cell count, cannot be laid out.
    if (base->IsTile()) return false;
    int64_t cells = int64_t(base->dirs) * base->frames;
    if (n > 1) {
      if (i + n >= icon->Count()) return false;
      for (int j = 1; j <= n; ++j) {
        const IconState* tile = icon->states[size_t(i + j)];
        if (int64_t(tile->dirs) * tile->frames != cells) return false;
      }
    }
    images += cells;
  }
  const int pw = icon->PaddedWidth(), ph = icon->PaddedHeight();
  if (pw < 1 || ph < 1) return false;
  int64_t cols = std::max<int64_t>(images, 1), rows = 1;
  if (square && images > 1) {
    // t and v are the columns and rows that would make the sheet square. Two roundings that hold
    // all images are tried and the smaller wins, the second on a tie. For 10 images of 32 x 32
    // both are 3.16: 3 x 4 and 4 x 3 hold 12 each, so 4 columns and 3 rows are used.
    double t = std::sqrt(double(ph) * double(images) / pw);
    double v = std::sqrt(double(pw) * double(images) / ph);
    int64_t ft = int64_t(std::floor(t)), ct = int64_t(std::ceil(t));
    int64_t fv = int64_t(std::floor(v)), cv = int64_t(std::ceil(v));
    int64_t aCols = ft * cv < images ? ct : ft, aRows = cv;
    int64_t bCols = ct, bRows = ct * fv < images ? cv : fv;
    if (bCols * bRows <= aCols * aRows) {
      cols = bCols;
      rows = bRows;
    } else {
      cols = aCols;
      rows = aRows;
    }
  }
  int64_t sw = cols * pw, sh = rows * ph;
  if (sw > INT32_MAX || sh > INT32_MAX || sw * sh > kMaxIconPixels) return false;
  // Zeroed, so places no frame fills stay clear. The caller frees it.
  uint32_t* sheet = static_cast<uint32_t*>(calloc(size_t(sw) * size_t(sh), 4));
  if (!sheet) return false;
  int tw = icon->untiled ? pw : icon->Width(), th = icon->untiled ? ph : icon->Height();
  int across = icon->TilesAcross(), down = icon->TilesDown();
  // Copies a frame into the sheet at (x0, y0), clipped to w x h.
  auto put = [&](const IconFrame* cell, int64_t x0, int64_t y0, int w, int h) {
    if (!cell->pixels) return;
    int cols2 = std::min(cell->width, w), rows2 = std::min(cell->height, h);
    for (int y = 0; y < rows2; ++y)
      memcpy(sheet + size_t(y0 + y) * size_t(sw) + size_t(x0),
             cell->pixels + size_t(y) * size_t(cell->width), size_t(std::max(cols2, 0)) * 4);
  };
  // Counts images across the states; it moves on even when a cell is missing, so later images keep
  // their place.
  int64_t k = 0;
  for (int i = 0; i < icon->Count(); i += group) {
    const IconState* base = icon->states[size_t(i)];
    int cells = base->dirs * base->frames;
    for (int c = 0; c < cells; ++c, ++k) {
      int64_t cx = (k % cols) * pw, cy = (k / cols) * ph;
      if (n == 1) {
        if (c < base->Length()) put(base->cells[size_t(c)], cx, cy, pw, ph);
        continue;
      }
      for (int j = 0; j < n; ++j) {
        const IconState* tile = icon->states[size_t(i + 1 + j)];
        if (c >= tile->Length()) continue;
        // Tiles count from the bottom-left. With 2 x 2 tiles of 32, tile 2 lands at x 0, y (2 - 1
        // - 1) * 32 = 0, the top row of its cell.
        put(tile->cells[size_t(c)], cx + (j % across) * tw, cy + (down - 1 - j / across) * th,
            tw, th);
      }
    }
  }
  *pixels = sheet;
  *width = int(sw);
  *height = int(sh);
  return true;
}

// Fills in a size the metadata did not give. The width is the sheet's width shared among the
// images as if in one row, rounded up: 100 pixels for 3 images give 34. An untiled icon takes the
// height along with the width; a tiled one sets each missing side by itself and falls back to the
// default size.
void EnsureIconSize(int width, int height, Icon* icon) {
  int64_t c = 0;
  for (const IconState* s : icon->states)
    if (!s->IsTile()) c += int64_t(s->dirs) * s->frames;
  if (c < 1) c = 1;
  if (icon->untiled) {
    if (width > 0 && icon->width == 0) {
      icon->width = int((width + c - 1) / c);
      icon->height = height;
    }
    return;
  }
  int dw, dh;
  DefaultSize(&dw, &dh);
  if (icon->width == 0 && width > 0) icon->width = int((width + c - 1) / c);
  if (icon->height == 0 && height > 0) icon->height = height;
  if (icon->width == 0) icon->width = dw;
  if (icon->height == 0) icon->height = dh;
}

namespace {

// Copies the w x h region of src at (x0, y0) into dst (of w x h), pixels beyond src being 0.
void CutRegion(const uint32_t* src, int sw, int sh, int64_t x0, int64_t y0, RgbaImage& dst) {
  dst.Clear();
  for (int y = 0; y < dst.height; ++y) {
    int64_t sy = y0 + y;
    if (sy < 0 || sy >= sh) continue;
    for (int x = 0; x < dst.width; ++x) {
      int64_t sx = x0 + x;
      if (sx < 0 || sx >= sw) continue;
      dst.pixels[size_t(y) * size_t(dst.width) + size_t(x)] = src[size_t(sy) * size_t(sw) + size_t(sx)];
    }
  }
}

}  // namespace

// The bound on the frames cut from a sheet: this many times the sheet's pixels, or the
// constant below when that is more.
constexpr int64_t kBlankFrameSheets = 4;
constexpr int64_t kFreeFramePixels = int64_t(1) << 20;

// Fills the frames of the icon's states from the sheet. Answers 0 when a limit would be passed and
// 1 otherwise, also when there are no pixels to cut. The icon's size and frames may already be
// changed when it answers 0.
int CutIconSheet(const uint32_t* pixels, int width, int height, Icon* icon) {
  if (!pixels || width < 1 || height < 1) return 1;
  EnsureIconSize(width, height, icon);
  int dw, dh;
  DefaultSize(&dw, &dh);
  int64_t cellCount = 0;
  for (const IconState* s : icon->states) cellCount += int64_t(s->dirs) * s->frames;
  int64_t framePixels = icon->untiled ? int64_t(icon->width) * icon->height : int64_t(dw) * dh;
  // Tiled, every cell also has a frame in each tile state.
  int64_t perCell = icon->untiled ? 1 : 1 + int64_t(icon->TilesAcross()) * icon->TilesDown();
  // Two tiles across and one down make perCell 1 + 2 = 3. The limit is tested before a frame is
  // resized.
  if (cellCount * perCell * framePixels > kMaxIconPixels) return 0;
  // Frames past what the sheet holds stay blank, and a short text could ask for many large
  // ones beside a tiny image: the frames may take a few times the sheet's pixels (a small
  // icon any number of frames), no more.
  if (cellCount * framePixels > std::max(kBlankFrameSheets * width * height, kFreeFramePixels))
    return 0;
  if (icon->untiled) {
    // Backwards, so a removal does not shift the states still to visit.
    for (int i = icon->Count() - 1; i >= 0; --i) {
      IconState* s = icon->states[size_t(i)];
      if (!s->IsTile()) continue;
      icon->RemoveState(s);
      delete s;
    }
    for (IconState* s : icon->states)
      for (IconFrame* cell : s->cells) cell->Reset(icon->width, icon->height);
  } else {
    for (IconState* s : icon->states)
      for (IconFrame* cell : s->cells) cell->Reset(dw, dh);
  }
  int64_t images = 0;
  for (const IconState* s : icon->states) images += int64_t(s->dirs) * s->frames;

  // A tiled sheet is enlarged to whole padded cells, each image at its cell's bottom-left.
  std::vector<uint32_t> enlarged;
  const uint32_t* sheet = pixels;
  int sw = width, sh = height;
  if (!icon->untiled) {
    int pw = icon->PaddedWidth(), ph = icon->PaddedHeight();
    // r rows of the icon's height and c columns are taken to hold the images. For 20 x 20 images
    // padded to 32 x 32, 5 images on a 60 x 40 sheet give r = 2 and c = 3, so the sheet grows to
    // 96 x 64.
    int64_t r = std::max<int64_t>(1, CeilDiv(height, std::max(icon->height, 1)));
    int64_t c = std::max<int64_t>(1, (images + r - 1) / r);
    if (int64_t(width) < c * pw || int64_t(height) < r * ph || icon->width < pw ||
        icon->height < ph) {
      int64_t nw = width < c * pw ? c * pw : width, nh = height < r * ph ? r * ph : height;
      if (nw > kMaxImageSide * 2 || nh > kMaxImageSide * 2 || nw * nh > kMaxIconPixels)
        return 0;
      enlarged.assign(size_t(nw) * size_t(nh), 0);
      // A sheet too narrow for c images shares its width among them.
      int iw = width < c * icon->width ? int(CeilDiv(width, int(c))) : icon->width;
      int ih = icon->height;
      for (int64_t k = 0; k < c * r; ++k) {
        int64_t sx0 = (k % c) * iw, sy0 = (k / c) * ih;
        // In that example image 4 moves from (20, 20) to x 32, y 32 + 32 - 20 = 44, so it ends at
        // the lower edge of its cell.
        int64_t dx0 = (k % c) * pw, dy0 = (k / c) * ph + ph - ih;
        for (int y = 0; y < ih; ++y) {
          int64_t sy = sy0 + y, dy = dy0 + y;
          if (sy >= height || dy < 0 || dy >= nh) continue;
          for (int x = 0; x < iw; ++x) {
            int64_t sx = sx0 + x, dx = dx0 + x;
            if (sx >= width || dx >= nw) continue;
            enlarged[size_t(dy) * size_t(nw) + size_t(dx)] = pixels[size_t(sy) * size_t(width) + size_t(sx)];
          }
        }
      }
      sheet = enlarged.data();
      sw = int(nw);
      sh = int(nh);
      // The sheet is now made of whole padded cells, and the icon's size has to agree.
      icon->width = pw;
      icon->height = ph;
    }
  }

  const int n = icon->TileCount();
  const int cw = std::max(icon->Width(), 1), ch = std::max(icon->Height(), 1);
  // Without states, each image of the sheet becomes a state of one frame; with several tiles, n
  // cells make one image.
  if (icon->states.empty()) {
    int64_t cells = int64_t(CeilDiv(sw, cw)) * CeilDiv(sh, ch);
    int64_t count = cells / std::max(n, 1);
    if (count * framePixels > kMaxIconPixels || count > kMaxIconStates) return 0;
    for (int64_t i = 0; i < count; ++i) {
      IconState* s = new IconState(1, 1, 0, 0);
      for (IconFrame* cell : s->cells) cell->Reset(cw, ch);
      s->index = icon->Count();
      icon->states.push_back(s);
    }
  }

  // With several tiles every image is first scaled down into one tile.
  std::vector<uint32_t> scaled;
  const uint32_t* cutFrom = sheet;
  int fw = sw, fh = sh;
  if (n > 1) {
    int pw = icon->PaddedWidth(), ph = icon->PaddedHeight();
    // With 64 x 64 images and 32 x 32 tiles, a 128 x 64 sheet becomes 64 x 32. The tile states are
    // cut later from the unscaled sheet.
    fw = std::max(1, int(int64_t(sw) * cw / pw));
    fh = std::max(1, int(int64_t(sh) * ch / ph));
    scaled.resize(size_t(fw) * size_t(fh));
    ResampleRgba(sheet, sw, sh, fw, fh, scaled.data());
    cutFrom = scaled.data();
  }
  const int64_t across = CeilDiv(fw, cw), totalCells = across * CeilDiv(fh, ch);
  int64_t k = 0;
  for (IconState* s : icon->states) {
    for (IconFrame* cell : s->cells) {
      // Frames past the end of the sheet keep their blank pixels.
      if (k >= totalCells) break;
      if (cell->width != cw || cell->height != ch) cell->Reset(cw, ch);
      CutRegion(cutFrom, fw, fh, (k % across) * cw, (k / across) * ch, *cell);
      ++k;
    }
  }

  if (n > 1) {
    const int pw = icon->PaddedWidth(), ph = icon->PaddedHeight();
    const int tilesAcross = icon->TilesAcross(), tilesDown = icon->TilesDown();
    const int64_t imagesAcross = std::max<int64_t>(1, CeilDiv(sw, pw));
    int64_t image = 0;
    char name[96];
    // The states with their tile states after each base, built as a new array.
    std::vector<IconState*> grouped;
    for (IconState* base : icon->states) {
      grouped.push_back(base);
      if (base->IsTile()) continue;
      int64_t first = image;
      image += base->Length();
      for (int y = 0; y < tilesDown; ++y) {
        for (int x = 0; x < tilesAcross; ++x) {
          IconState* tile = new IconState(*base);
          tile->flags |= kIconStateTile;
          const char* baseName = base->name ? base->name : "";
          // Tile 1,0 of state "walk" is named "walk 1,0", and of an unnamed state "1,0"; the
          // buffer cuts off what goes past 95 characters.
          snprintf(name, sizeof name, "%s%s%d,%d", baseName, *baseName ? " " : "", x, y);
          tile->SetName(name);
          for (int f = 0; f < tile->Length(); ++f) {
            int64_t img = first + f;
            int64_t x0 = (img % imagesAcross) * pw + int64_t(x) * cw;
            // y counts tiles upwards: with ph 64 and ch 32, row 0 starts at 32 and row 1 at 0
            // within the cell, the order in which PackIconSheet puts them back.
            int64_t y0 = (img / imagesAcross) * ph + ph - int64_t(y + 1) * ch;
            IconFrame* cell = tile->cells[size_t(f)];
            cell->Reset(cw, ch);
            CutRegion(sheet, sw, sh, x0, y0, *cell);
          }
          grouped.push_back(tile);
        }
      }
    }
    icon->states.swap(grouped);
    // Positions moved when the tile states went in, so each index is set again.
    for (size_t i = 0; i < icon->states.size(); ++i) icon->states[i]->index = int(i);
  }
  return 1;
}
