// Screen objects: the things a world places on the player's screen (or on a named map control)
// instead of on the map. Each appearance with a screen location text keeps its converted record;
// the client state's screen object set holds the screen list and the tile grids that say which
// screen things cover each tile, rebuilt from the list whenever the map geometry is recomputed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "libvorn/client/clientvalue.h"

// A coordinate that the location did not give.
inline constexpr int32_t kScreenCoordUnset = -1053;

// Flags of ClientScreenLoc: counted from the right or top edge, or from the centre.
enum : uint8_t {
  kScreenFirstXRight = 0x01,
  kScreenFirstYTop = 0x02,
  kScreenSecondXRight = 0x04,
  kScreenSecondYTop = 0x08,
  kScreenFirstXCenter = 0x10,
  kScreenFirstYCenter = 0x20,
  kScreenSecondXCenter = 0x40,
  kScreenSecondYCenter = 0x80,
};

// The converted screen location of one appearance (owned by it, new/delete).
struct ClientScreenLoc {
  uint32_t valid = 0;
  int32_t firstX = kScreenCoordUnset, firstY = kScreenCoordUnset;
  int32_t secondX = kScreenCoordUnset, secondY = kScreenCoordUnset;
  int16_t firstPixelX = 0, firstPixelY = 0, secondPixelX = 0, secondPixelY = 0;
  uint8_t flags = 0;
  char* name = nullptr;   // map control name (malloc'ed), none for the main map

  ClientScreenLoc() = default;
  ClientScreenLoc(const ClientScreenLoc& other);
  ClientScreenLoc& operator=(const ClientScreenLoc& other);
  ~ClientScreenLoc();
};
// Copies every field and a duplicate of the name.
void ScreenLocAssign(ClientScreenLoc* to, const ClientScreenLoc& from);
// Frees the name and restores the initial values.
void ScreenLocReset(ClientScreenLoc* loc);

// One tile: the screen things on it in composition order, with their pixel offsets. The arrays
// start empty and grow on demand.
struct MW_ScreenTile {
  std::vector<ClientValue> values;
  std::vector<int16_t> xOffsets, yOffsets;
  void Clear() {
    values.clear();
    xOffsets.clear();
    yOffsets.clear();
  }
};

// A grid of tiles, column-major (column x, row y at x * allocatedRows + y); row 0 is the bottom.
template <class T>
struct Array2D {
  uint16_t allocatedCols = 0, allocatedRows = 0;
  T* tiles = nullptr;
  int32_t viewWidth = 0, viewHeight = 0;
  int32_t width = 0, height = 0;
  int32_t left = 0, right = 0, top = 0, bottom = 0;
  int32_t lastWidth = 0, lastHeight = 0;

  Array2D() = default;
  Array2D(const Array2D& other) { *this = other; }
  Array2D& operator=(const Array2D& other);
  ~Array2D() { delete[] tiles; }

  T& At(uint32_t x, uint32_t y) { return tiles[(size_t)x * allocatedRows + y]; }
  // Nothing when unchanged; otherwise a new array of empty tiles, keeping the overlapping ones
  // when keep is set. False (one "BUG: " line, the old array kept) for more than kMaxTiles
  // tiles or no memory.
  bool SetSize(int32_t cols, int32_t rows, bool keep);
  void ClearTiles();
  void ZeroSizes() { width = height = left = right = top = bottom = 0; }
};
// The largest tile count of one grid.
inline constexpr size_t kMaxScreenTiles = (size_t)1 << 20;
// A thing covering more tiles is left out (with a debug line).
inline constexpr size_t kMaxTilesPerThing = 250000;
// One composition places at most this many thing-on-tile entries in all; later things are left
// out (with a debug line).
inline constexpr size_t kMaxScreenTileEntries = (size_t)1 << 22;
// At most this many invalid screen location texts are remembered as reported.
inline constexpr size_t kMaxWarnedScreenLocs = 1000;

typedef Array2D<MW_ScreenTile> ScreenTileGrid;

class ScreenObjectSet {
public:
  ScreenObjectSet();
  ~ScreenObjectSet();
  ScreenObjectSet(const ScreenObjectSet&) = delete;
  ScreenObjectSet& operator=(const ScreenObjectSet&) = delete;
  // The per-world reset (ScreenObjectSetClear).
  void Clear();

  ClientValueNode* screenList = nullptr;     // in the server's order
  std::vector<char*> warned;                 // invalid texts already reported (owned)
  uint32_t shown = 0;
  uint32_t changed = 0;
  ScreenTileGrid main;
  std::map<std::string, ScreenTileGrid*> named;
};

void ScreenObjectSetInit(ScreenObjectSet* set);
void ScreenObjectSetClear(ScreenObjectSet* set);
void ScreenObjectSetDestroy(ScreenObjectSet* set);
// The screen object set of the current client state, none without one.
ScreenObjectSet* CurrentScreenObjects();

// Converts a screen location text into *loc (created, replaced or deleted).
void ClientParseScreenLoc(ScreenObjectSet* set, const char* text, ClientScreenLoc** loc);
// The things on tile (x, y) of the main grid (null or empty name) or a named grid, last pushed
// first, with their pixel offsets against where each is drawn (base offsets included); the
// offset vectors may be none. Appends to the vectors; the count appended.
uint32_t ScreenObjectsAt(ScreenObjectSet* set, const char* name, int x, int y, std::vector<ClientValue>* values,
                         std::vector<int16_t>* xOffsets, std::vector<int16_t>* yOffsets, int baseX, int baseY);
void ScreenComposeTiles(ScreenObjectSet* set, int32_t viewWidth, int32_t viewHeight, bool shown);
