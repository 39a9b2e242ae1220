/*
 * Holds the memory and structure of icons: an icon owns its states, a state owns its cells, and
 * each cell owns one malloc'ed pixel buffer, so copying is deep and deleting the icon frees it
 * all. Cells are found by arithmetic on their position, which is why code that changes a state's
 * grid builds or sorts the cells in frame-then-direction order. A tiled icon keeps a base state
 * followed directly by its tile states, and the assembling and splitting methods convert between
 * that run and one whole image. Tile geometry is computed on demand from the process-wide default
 * size.
 */
#include "libvorn/icons/icon.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "libvorn/icons/icon_internal.h"
#include "libvorn/icons/iconpixels.h"
#include "libvorn/icons/imagelimits.h"

namespace {

// Shared by the whole process and read without locking. The size is looked up at each use, so
// changing it also changes the tile geometry of tiled icons that already exist; the untiled flag
// is copied into an icon when it is constructed.
uint16_t g_defaultIconWidth = 32;
uint16_t g_defaultIconHeight = 32;
bool g_defaultIconUntiled = true;

int DefaultWidth() { return g_defaultIconWidth; }
int DefaultHeight() { return g_defaultIconHeight; }

using iconinternal::CeilDiv;


// Gives a malloc'ed copy, to be released with free; null for null text and also when memory runs
// out.
char* CopyText(const char* text) {
  if (!text) return nullptr;
  size_t n = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(n));
  if (copy) memcpy(copy, text, n);
  return copy;
}

}  // namespace

void GetDefaultIconSize(uint16_t* width, uint16_t* height) {
  if (width) *width = g_defaultIconWidth;
  if (height) *height = g_defaultIconHeight;
}

void SetDefaultIconSize(uint16_t width, uint16_t height) {
  g_defaultIconWidth = width;
  g_defaultIconHeight = height;
}

bool GetDefaultIconUntiled() { return g_defaultIconUntiled; }

void SetDefaultIconUntiled(bool untiled) { g_defaultIconUntiled = untiled; }

// ---- RgbaImage

RgbaImage::RgbaImage() : pixels(nullptr), width(0), height(0), count(0) {
  // A constructor cannot report failure, so when memory runs out the image is simply left empty at
  // 0 x 0.
  Reset(DefaultWidth(), DefaultHeight(), true);
}

RgbaImage::RgbaImage(int w, int h) : pixels(nullptr), width(0), height(0), count(0) {
  Reset(w, h, true);
}

RgbaImage::RgbaImage(const RgbaImage& other) : pixels(nullptr), width(0), height(0), count(0) {
  AssignPixels(other);
}

RgbaImage::~RgbaImage() { free(pixels); }

bool RgbaImage::Reset(int newWidth, int newHeight, bool force) {
  // The product is taken in 64 bits because it could wrap in 32: 65536 x 65536 would become 0 and
  // pass the limit. A refused size also drops the old pixels.
  if (newWidth < 0 || newHeight < 0 ||
      int64_t(newWidth) * int64_t(newHeight) > kMaxIconPixels) {
    free(pixels);
    pixels = nullptr;
    width = height = count = 0;
    return false;
  }
  if (force || newWidth != width || newHeight != height || (!pixels && count)) {
    size_t n = size_t(newWidth) * size_t(newHeight);
    // Only the pixel count matters for reuse: going from 32 x 64 to 64 x 32 keeps the same
    // 2048-pixel buffer and just changes the shape.
    if (n != size_t(count) || !pixels || force) {
      free(pixels);
      // Zero pixels are stored as a null pointer rather than the result of malloc(0), so a null
      // buffer with a nonzero n can only mean failure.
      pixels = n ? static_cast<uint32_t*>(malloc(n * sizeof(uint32_t))) : nullptr;
      if (n && !pixels) {
        width = height = count = 0;
        return false;
      }
    }
    width = newWidth;
    height = newHeight;
    count = static_cast<int>(n);
  }
  // Runs even when nothing was reallocated, so callers can rely on a blank image after each
  // successful call.
  Clear();
  return true;
}

void RgbaImage::Clear() {
  if (pixels) memset(pixels, 0, size_t(count) * sizeof(uint32_t));
}

bool RgbaImage::AssignPixels(const RgbaImage& other) {
  if (&other == this) return true;
  // The old buffer is freed before the new one is requested, so a failed copy loses the previous
  // contents and leaves an empty image.
  if (other.count != count || !pixels) {
    free(pixels);
    pixels = other.count ? static_cast<uint32_t*>(malloc(size_t(other.count) * 4)) : nullptr;
    if (other.count && !pixels) {
      width = height = count = 0;
      return false;
    }
  }
  width = other.width;
  height = other.height;
  count = other.count;
  if (count) memcpy(pixels, other.pixels, size_t(count) * 4);
  return true;
}

void RgbaImage::Swap(RgbaImage& other) {
  std::swap(pixels, other.pixels);
  std::swap(width, other.width);
  std::swap(height, other.height);
  std::swap(count, other.count);
}

// Ownership of the buffer passes to the image, which later calls free on it. A null buffer gives
// an empty image whatever w and h say. The size is not checked against the pixel limit here.
void RgbaImage::Adopt(uint32_t* buffer, int w, int h) {
  free(pixels);
  pixels = buffer;
  width = buffer ? w : 0;
  height = buffer ? h : 0;
  count = width * height;
}

// ---- IconFrame

IconFrame::IconFrame() : hotspot(-1), imageId(0), dir(0), frame(0), delay(1.0f) {}

IconFrame::IconFrame(int d, int f, float dl) : hotspot(-1), imageId(0) { Set(d, f, dl); }

void IconFrame::Set(int d, int f, float dl) {
  dir = d;
  frame = f;
  // Only an exact 0 is replaced; other values, negative ones included, are stored as given.
  delay = dl == 0 ? 1.0f : dl;
}

bool IconFrame::Assign(const IconFrame& other) {
  if (&other == this) return true;
  // The fields are copied before the pixels, so on a false return the cell already has the other's
  // position, delay and hotspot but an empty image.
  dir = other.dir;
  frame = other.frame;
  delay = other.delay;
  imageId = other.imageId;
  hotspot = other.hotspot;
  return AssignPixels(other);
}

// ---- IconState

IconState::IconState()
    : dirs(0), frames(0), flags(0), name(nullptr), loop(0), index(-1) {}

// Delegating to the default constructor first sets the name to null, which Init needs because
// SetName frees the old name.
IconState::IconState(int d, int f, uint8_t fl, int lp) : IconState() { Init(d, f, fl, lp); }

IconState::IconState(const IconState& other) : IconState() { Assign(other); }

IconState::~IconState() {
  for (IconFrame* cell : cells) delete cell;
  free(name);
}

void IconState::Init(int newDirs, int newFrames, uint8_t newFlags, int newLoop) {
  for (IconFrame* cell : cells) delete cell;
  cells.clear();
  dirs = std::max(newDirs, 0);
  frames = std::max(newFrames, 0);
  cells.reserve(size_t(dirs) * size_t(frames));
  // Frames are the outer loop so that the cells are created already in lookup order: with 4
  // directions, frame 2 and direction 1 land at 2 x 4 + 1 = 9.
  for (int f = 0; f < frames; ++f) {
    for (int d = 0; d < dirs; ++d) cells.push_back(new IconFrame(d, f, 1.0f));
  }
  flags = newFlags;
  loop = newLoop;
  SetName(nullptr);
  index = -1;
}

void IconState::Assign(const IconState& other) {
  if (&other == this) return;
  for (IconFrame* cell : cells) delete cell;
  cells.clear();
  cells.reserve(other.cells.size());
  for (const IconFrame* cell : other.cells) {
    IconFrame* copy = new IconFrame();
    copy->Assign(*cell);
    cells.push_back(copy);
  }
  dirs = other.dirs;
  frames = other.frames;
  flags = other.flags;
  loop = other.loop;
  index = other.index;
  // Needs the new dirs and frames, which decide the cells that count as valid, so it must follow
  // their assignment. Spare cells beyond the grid are copied too.
  SortFrames();
  SetName(other.name);
}

// The valid cells (dir < dirs, frame < frames) come first in ascending (frame, dir) order; the
// others keep their order after them. A stable sort, so that long states sort in n log n.
int IconState::SortFrames() {
  const int d = dirs, f = frames;
  auto valid = [d, f](const IconFrame* c) { return c->dir < d && c->frame < f; };
  std::stable_sort(cells.begin(), cells.end(), [&](const IconFrame* a, const IconFrame* b) {
    bool va = valid(a), vb = valid(b);
    if (va != vb) return va;
    // Two spare cells compare as equal, which lets the stable sort keep their existing order.
    if (!va) return false;
    return a->frame != b->frame ? a->frame < b->frame : a->dir < b->dir;
  });
  // This is the size of the grid, not the number of cells held, which may be larger when spare
  // cells follow it.
  return dirs * frames;
}

void IconState::Resize(int newDirs, int newFrames, bool trim) {
  if (newDirs == dirs && newFrames == frames) return;
  newDirs = std::max(newDirs, 0);
  newFrames = std::max(newFrames, 0);
  // Growing either dimension fills only the slots that no cell claims. From 1 x 2 to 4 directions
  // x 2 frames, the two old cells mark slots 0 and 4 and six blanks are added. Spare cells kept by
  // an earlier shrink without trim are picked up again here instead of being replaced by blanks.
  if (newDirs > dirs || newFrames > frames) {
    std::vector<uint8_t> marked(size_t(newDirs) * size_t(newFrames), 0);
    for (const IconFrame* cell : cells) {
      if (cell->dir >= 0 && cell->frame >= 0 && cell->dir < newDirs && cell->frame < newFrames)
        marked[size_t(cell->frame) * size_t(newDirs) + size_t(cell->dir)] = 1;
    }
    for (int f = 0; f < newFrames; ++f) {
      for (int d = 0; d < newDirs; ++d) {
        if (!marked[size_t(f) * size_t(newDirs) + size_t(d)])
          cells.push_back(new IconFrame(d, f, 1.0f));
      }
    }
  }
  dirs = newDirs;
  frames = newFrames;
  // New blanks were appended at the end and old positions assumed the former direction count, so
  // lookups are wrong until this sort. It must also precede the trim, which deletes by position.
  SortFrames();
  size_t want = size_t(dirs) * size_t(frames);
  if (trim && cells.size() != want) {
    for (size_t i = want; i < cells.size(); ++i) delete cells[i];
    if (cells.size() > want) cells.resize(want);
    cells.shrink_to_fit();
  }
}

void IconState::GrowFrameArray(int n) { cells.reserve(size_t(std::max(n, 0))); }

void IconState::SetName(const char* text) {
  // The copy is made before the old name is freed, so text may point into the current name.
  char* copy = CopyText(text);
  free(name);
  name = copy;
}

IconFrame* IconState::Cell(int d, int f) const {
  if (d < 0 || f < 0 || d >= dirs || f >= frames) return nullptr;
  size_t i = size_t(f) * size_t(dirs) + size_t(d);
  // The size check covers a state whose cell list is shorter than its grid. The position is only
  // right while the cells are sorted.
  return i < cells.size() ? cells[i] : nullptr;
}

// ---- Icon

Icon::Icon() : type(kImageIconFile), width(0), height(0), untiled(GetDefaultIconUntiled()) {}

Icon::Icon(const Icon& other) : Icon() { Assign(other); }

Icon::~Icon() { Clear(); }

void Icon::Assign(const Icon& other) {
  if (&other == this) return;
  Clear();
  type = other.type;
  states.reserve(other.states.size());
  // Each copied state brings its index along, which stays correct because the order of the states
  // is the same.
  for (const IconState* state : other.states) states.push_back(new IconState(*state));
  width = other.width;
  height = other.height;
  untiled = other.untiled;
}

// Deletes the states but leaves the type, size and untiled flag as they were.
void Icon::Clear() {
  for (IconState* state : states) delete state;
  states.clear();
}

void Icon::Swap(Icon& other) {
  std::swap(type, other.type);
  states.swap(other.states);
  std::swap(width, other.width);
  std::swap(height, other.height);
  std::swap(untiled, other.untiled);
}

// For a tiled icon this is the size of one tile, while the width field holds the full image. With
// 32 x 32 tiles, a 64 x 96 icon reports 32 x 32, 2 tiles across, 3 down and 6 in total.
int Icon::Width() const { return untiled ? width : DefaultWidth(); }
int Icon::Height() const { return untiled ? height : DefaultHeight(); }
int Icon::TilesAcross() const { return untiled ? 1 : CeilDiv(width, DefaultWidth()); }
int Icon::TilesDown() const { return untiled ? 1 : CeilDiv(height, DefaultHeight()); }
int Icon::TileCount() const { return TilesAcross() * TilesDown(); }
int Icon::PaddedWidth() const { return untiled ? width : DefaultWidth() * TilesAcross(); }
int Icon::PaddedHeight() const { return untiled ? height : DefaultHeight() * TilesDown(); }

// The icon takes ownership of the state and will delete it. The search first prevents the same
// pointer from being held twice, which would delete it twice.
int Icon::AddState(IconState* state, int position) {
  for (size_t i = 0; i < states.size(); ++i) {
    if (states[i] == state) {
      state->index = static_cast<int>(i);
      return state->index;
    }
  }
  if (position < 0 || position > Count()) position = Count();
  states.insert(states.begin() + position, state);
  // States behind the insertion point have moved up by one, and their stored index must follow.
  for (size_t i = size_t(position) + 1; i < states.size(); ++i) states[i]->index++;
  state->index = position;
  // The first state of an untiled icon sets the icon's size from its first cell; states added
  // later do not change it.
  if (untiled && states.size() == 1 && !state->cells.empty()) {
    width = state->cells[0]->width;
    height = state->cells[0]->height;
  }
  return position;
}

// Ownership goes back to the caller, since the state is no longer deleted with the icon.
int Icon::RemoveState(IconState* state) {
  for (size_t i = 0; i < states.size(); ++i) {
    if (states[i] != state) continue;
    states.erase(states.begin() + static_cast<long>(i));
    // After the erase, the state that followed now sits at i, so the renumbering starts there.
    for (size_t k = i; k < states.size(); ++k) states[k]->index--;
    return static_cast<int>(i);
  }
  return -1;
}

void Icon::GrowStateArray(int n) { states.reserve(size_t(std::max(n, 0))); }

int Icon::AppendStateGroup() {
  int base = Count();
  int n = TileCount();
  int total = n > 1 ? n + 1 : 1;
  for (int i = 0; i < total; ++i) {
    IconState* state = new IconState();
    // Read before the push, when the count equals the position the new state is about to take.
    state->index = Count();
    states.push_back(state);
  }
  return base;
}

void Icon::TileName(char* buffer, const char* baseName, int x, int y) {
  // The buffer must hold 80 bytes; longer text is cut to 79 characters and the terminator.
  if (baseName)
    snprintf(buffer, 80, "%s %d,%d", baseName, x, y);
  else
    snprintf(buffer, 80, "%d,%d", x, y);
}

Icon* Icon::Retile(int newWidth, int newHeight) const {
  int across = CeilDiv(newWidth, DefaultWidth());
  int total = across * CeilDiv(newHeight, DefaultHeight());
  // A single-tile image needs no tile states because the base state holds its pixels, so the count
  // drops to 0 and only the base is created.
  int n = total == 1 ? 0 : total;
  Icon* icon = new Icon();
  icon->type = type;
  icon->untiled = false;
  icon->width = newWidth;
  icon->height = newHeight;
  char tileName[80];
  for (const IconState* old : states) {
    // Old tile states are skipped because the loop below makes a fresh set for the new size from
    // each base state.
    if (old->IsTile()) continue;
    // Pass -1 makes the base state and the later passes its tiles, so each base is followed
    // directly by its tiles. With 2 tiles across, tile 3 is named with x 1 and y 1, where y counts
    // rows from the bottom.
    for (int j = -1; j < n; ++j) {
      IconState* state = new IconState(old->dirs, old->frames, old->flags, old->loop);
      if (j < 0) {
        state->SetName(old->name);
      } else {
        state->flags |= kIconStateTile;
        TileName(tileName, old->name, j % across, j / across);
        state->SetName(tileName);
      }
      for (size_t i = 0; i < state->cells.size() && i < old->cells.size(); ++i)
        state->cells[i]->delay = old->cells[i]->delay;
      state->index = icon->Count();
      icon->states.push_back(state);
    }
  }
  return icon;
}

namespace {

// Whether the group at base is well formed: n tile states after it, each with as many cells as
// the base and every cell of the given frame index of the tile size.
bool GroupIsWellFormed(const Icon& icon, int base, int frameIndex, int n) {
  // The base and its n tiles must all exist: base 3 with 6 tiles uses positions 3 to 9, so at
  // least 10 states are needed.
  if (base < 0 || base + n >= icon.Count()) return false;
  const IconState* baseState = icon.states[size_t(base)];
  if (baseState->cells.empty() || frameIndex < 0 || frameIndex >= baseState->Length())
    return false;
  if (n <= 1) return true;
  const IconFrame* first = icon.states[size_t(base) + 1]->cells.empty()
                               ? nullptr
                               : icon.states[size_t(base) + 1]->cells[size_t(frameIndex)];
  for (int j = 1; j <= n; ++j) {
    const IconState* tile = icon.states[size_t(base + j)];
    if (!tile->IsTile() || tile->Length() != baseState->Length()) return false;
    const IconFrame* cell = tile->cells[size_t(frameIndex)];
    if (!first || cell->width != first->width || cell->height != first->height ||
        !cell->pixels)
      return false;
  }
  return true;
}

}  // namespace

bool Icon::AssembleTiles(int base, int frameIndex, RgbaImage* out) const {
  int n = TileCount();
  // Without tiles, the base cell itself is the whole image and is copied as it stands.
  if (n == 1) n = 0;
  if (!GroupIsWellFormed(*this, base, frameIndex, n)) return false;
  const IconFrame* baseCell = states[size_t(base)]->cells[size_t(frameIndex)];
  if (n <= 1) return out->AssignPixels(*baseCell);
  // The tiles carry the pixels; their common size is the tile size.
  const IconFrame* tile0 = states[size_t(base) + 1]->cells[size_t(frameIndex)];
  int tw = tile0->width, th = tile0->height;
  int across = TilesAcross(), down = TilesDown();
  if (!out->Reset(tw * across, th * down)) return false;
  for (int j = 0; j < n; ++j) {
    const IconFrame* tile = states[size_t(base + 1 + j)]->cells[size_t(frameIndex)];
    int x0 = (j % across) * tw;
    // Tiles are numbered from the bottom left, while pixel rows run from the top, so the row is
    // inverted. With 2 across, 3 down and 32-pixel tiles, tile 0 goes to (0, 64) and tile 5 to
    // (32, 0).
    int y0 = (down - 1 - j / across) * th;
    for (int row = 0; row < th; ++row) {
      memcpy(out->pixels + size_t(y0 + row) * size_t(out->width) + size_t(x0),
             tile->pixels + size_t(row) * size_t(tw), size_t(tw) * 4);
    }
  }
  return true;
}

bool Icon::SplitTiles(int base, int frameIndex, const RgbaImage& whole) {
  int n = TileCount();
  if (n < 2) {
    if (base < 0 || base >= Count()) return false;
    IconState* state = states[size_t(base)];
    if (frameIndex < 0 || frameIndex >= state->Length()) return false;
    return state->cells[size_t(frameIndex)]->AssignPixels(whole);
  }
  if (base < 0 || base + n >= Count()) return false;
  int length = states[size_t(base)]->Length();
  if (frameIndex < 0 || frameIndex >= length) return false;
  // The whole group is checked before any tile is written, so a malformed group is refused with
  // its pixels untouched.
  for (int j = 1; j <= n; ++j) {
    const IconState* tile = states[size_t(base + j)];
    if (!tile->IsTile() || tile->Length() != length) return false;
  }
  int tw = DefaultWidth(), th = DefaultHeight();
  int across = TilesAcross(), down = TilesDown();
  for (int j = 0; j < n; ++j) {
    IconFrame* tile = states[size_t(base + 1 + j)]->cells[size_t(frameIndex)];
    // Also clears the tile, so parts that the whole image does not cover stay transparent.
    if (!tile->Reset(tw, th)) return false;
    int x0 = (j % across) * tw;
    int y0 = (down - 1 - j / across) * th;
    // Clipped to the whole image, whose own width is the row stride.
    for (int row = 0; row < th; ++row) {
      int y = y0 + row;
      if (y < 0 || y >= whole.height) continue;
      // A 40-pixel-wide image over 32-pixel tiles gives the second column 40 - 32 = 8 pixels per
      // row; a column entirely past the edge gives zero or less and is skipped.
      int cols = std::min(tw, whole.width - x0);
      if (cols <= 0) continue;
      memcpy(tile->pixels + size_t(row) * size_t(tw),
             whole.pixels + size_t(y) * size_t(whole.width) + size_t(x0), size_t(cols) * 4);
    }
  }
  return true;
}

// ---- Hooks and callbacks

void IconResourceHooks::Init(IconResourceHooks* hooks, int worldVersion, int delayPercent,
                             FetchHook fetch, OpenHook open, CloseHook close,
                             IconByIdHook iconById, IconReadyHook iconReady,
                             IconLoadedHook iconLoaded) {
  hooks->fetch = fetch;
  hooks->open = open;
  hooks->close = close;
  hooks->iconById = iconById;
  hooks->iconReady = iconReady;
  hooks->iconLoaded = iconLoaded;
  hooks->worldVersion = worldVersion;
  hooks->delayPercent = delayPercent;
}

IconContextCallback::IconContextCallback(ClassyCallbackFunction function,
                                         ClassyCallbackCleanup* owner, void* userData,
                                         const IconResourceHooks* h)
    : ClassyCallback(function, owner, userData) {
  // The hooks are copied, so the caller's record need not outlive this constructor; a null pointer
  // keeps the member defaults.
  if (h) hooks = *h;
}

ReadPixelsCallback::ReadPixelsCallback(ClassyCallbackFunction function,
                                       ClassyCallbackCleanup* owner, void* userData,
                                       const IconResourceHooks* h)
    : IconContextCallback(function, owner, userData, h) {}

ReadPixelsCallback::~ReadPixelsCallback() {
  free(pixels);
  free(stateName);
  // Tells the holder of the byte that this request is gone. The byte is not owned here and must
  // still be valid at this point.
  if (alive) *alive = 0;
  icon.Clear();
}
