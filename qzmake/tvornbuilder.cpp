/*
 * Holds a world map in memory for the builder and prints the builder's messages to standard
 * output. A map is a dense grid of cells with a turf and an area, plus one contents list per block
 * of consecutive cells, whose entries name their cell by its offset in the block. Grid and lists
 * store 16-bit indexes into one shared instance table, and setters turn ids into indexes while
 * getters turn them back. Entry 0 of that table stands for "none", so zeroed memory reads as an
 * empty map. ResetMap or ResizeMap has to give the map a size first; until then every cell access
 * falls outside it and is ignored.
 */
#include "qzmake/tvornbuilder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libvorn/builder/value.h"

namespace {

// Instance-table growth step; ids are 16-bit, so the table never needs more than 65536 entries.
constexpr uint32_t kInstanceStep = 100;
constexpr uint32_t kMaxInstances = 0x10000;

// Maps a value type to the kind number stored in an instance entry. Anything unlisted gets 5, the
// kind the "none" entry also carries.
uint32_t KindOfValueType(uint8_t type) {
  switch (type) {
    case kValTurfType: return 0;
    case kValObjType: return 1;
    case kValMobType: return 2;
    case kValAreaType: return 3;
    case kValResource: return 4;
    default: return 5;
  }
}

}  // namespace

TVornBuilder::TVornBuilder() {
  instances = static_cast<Instance*>(malloc(kInstanceStep * sizeof(Instance)));
  if (instances) {
    instanceCapacity = kInstanceStep;
    // Entry 0 is reserved for "none": cells fresh from calloc point here and read back as 0xFFFF,
    // and a 0 in indexOfId can mean "not entered yet".
    instances[0] = {5, 0xFFFF};
    instanceCount = 1;
  }
}

TVornBuilder::~TVornBuilder() {
  FreeMap();
  free(instances);
  free(indexOfId);
}

void TVornBuilder::PutsText(const char* text) { printf("%s", text ? text : ""); }

// Errors go to standard output as well, in sequence with the normal text. Passing the text through
// "%s" keeps percent signs in it from being read as formats.
void TVornBuilder::PutsErr(const char* text) { printf("%s", text ? text : ""); }

// Returns the table index of an id, entering the id on first use, so equal ids share one index. 0
// means none, whether the id was 0xFFFF or no entry could be made.
uint16_t TVornBuilder::FindOrAddInstance(uint16_t id) {
  if (id == 0xFFFF) return 0;
  // Made at the first instance: a project without a map never needs it.
  if (!indexOfId) indexOfId = static_cast<uint16_t*>(calloc(kMaxInstances, sizeof(uint16_t)));
  if (!indexOfId) return 0;
  if (indexOfId[id]) return indexOfId[id];
  // Ids 0 to 0xFFFE need indexes 1 to 65535 at most; together with entry 0 that is exactly 65536
  // entries, and the last index still fits 16 bits.
  if (instanceCount == 0 || instanceCount >= kMaxInstances) return 0;
  if (instanceCount == instanceCapacity) {
    uint32_t grown = instanceCapacity + kInstanceStep;
    // Steps of 100 reach 65500; the next would be 65600 and is cut to 65536.
    if (grown > kMaxInstances) grown = kMaxInstances;
    Instance* table = static_cast<Instance*>(realloc(instances, grown * sizeof(Instance)));
    if (!table) {
      PutsErr("error: out of memory for the map's instance table\n");
      SetErr(true);
      return 0;
    }
    instances = table;
    instanceCapacity = grown;
  }
  uint16_t index = static_cast<uint16_t>(instanceCount++);
  instances[index] = {KindOfValueType(GetInstanceKind(id)), id};
  indexOfId[id] = index;
  return index;
}

// Cells run along x first, then y, then z: in a 10 x 5 map, (7, 1, 1) is 7 + 10 * (1 + 5 * 1) =
// 67. Callers must test for -1 before indexing.
int64_t TVornBuilder::CellIndex(int x, int y, int z) const {
  if (x < 0 || y < 0 || z < 0 || x >= sizeX || y >= sizeY || z >= sizeZ) return -1;
  return x + static_cast<int64_t>(sizeX) * (y + static_cast<int64_t>(sizeY) * z);
}

// Storing 0xFFFF clears the turf, since it becomes index 0. Positions outside the map are ignored.
void TVornBuilder::SetTurf(int16_t x, int16_t y, int16_t z, uint16_t id) {
  int64_t c = CellIndex(x, y, z);
  if (c >= 0) grid[c].turf = FindOrAddInstance(id);
}

uint16_t TVornBuilder::GetTurf(int16_t x, int16_t y, int16_t z) {
  int64_t c = CellIndex(x, y, z);
  return c >= 0 ? instances[grid[c].turf].id : 0xFFFF;
}

void TVornBuilder::SetArea(int16_t x, int16_t y, int16_t z, uint16_t id) {
  int64_t c = CellIndex(x, y, z);
  if (c >= 0) grid[c].area = FindOrAddInstance(id);
}

uint16_t TVornBuilder::GetArea(int16_t x, int16_t y, int16_t z) {
  int64_t c = CellIndex(x, y, z);
  return c >= 0 ? instances[grid[c].area].id : 0xFFFF;
}

// Adds entries for cell c, which must lie inside the map, to the end of its block's list. When the
// cell would pass the cap, the entries that still fit are kept, the rest are dropped, the error
// flag is set and the result is false.
bool TVornBuilder::AppendContents(uint32_t c, const uint16_t* indexes, uint32_t count) {
  uint32_t b = c / kBlockCells;
  uint8_t offset = static_cast<uint8_t>(c % kBlockCells);
  uint32_t n = blockCounts[b];
  uint32_t inCell = 0;
  // If the whole block stays within the cap, so does the cell, and the scan is skipped; inCell
  // then stays 0, which still gives the right answer in the test below.
  if (n + count > kMaxCellContents)  // only then can the cell pass the cap
    for (uint32_t i = 0; i < n; i++)
      if (blockLists[b][i].offset == offset) inCell++;
  bool refused = false;
  if (inCell + count > kMaxCellContents) {
    count = kMaxCellContents - inCell;
    refused = true;
  }
  if (count) {
    // The extra element holds the {0, 0} terminator, which blockCounts leaves out, so the next
    // append overwrites it. If realloc fails, the old list and its count remain valid.
    ContentEntry* list = static_cast<ContentEntry*>(
        realloc(blockLists[b], (static_cast<size_t>(n) + count + 1) * sizeof(ContentEntry)));
    if (!list) {
      PutsErr("error: out of memory for the map's contents\n");
      SetErr(true);
      return false;
    }
    for (uint32_t i = 0; i < count; i++) list[n + i] = {offset, indexes[i]};
    list[n + count] = {0, 0};
    blockLists[b] = list;
    blockCounts[b] = n + count;
  }
  if (refused) {
    PutsErr("error: too many instances in one map cell\n");
    SetErr(true);
  }
  return !refused;
}

// Adds to what the cell already holds rather than replacing it; repeated ids are kept as separate
// entries.
void TVornBuilder::SetContents(int16_t x, int16_t y, int16_t z, const uint16_t* ids,
                               uint16_t count) {
  int64_t c = CellIndex(x, y, z);
  if (c < 0 || !ids || !count) return;
  uint16_t* indexes = static_cast<uint16_t*>(malloc(count * sizeof(uint16_t)));
  if (!indexes) {
    PutsErr("error: out of memory for the map's contents\n");
    SetErr(true);
    return;
  }
  uint32_t m = 0;
  for (uint16_t i = 0; i < count; i++) {
    uint16_t k = FindOrAddInstance(ids[i]);
    if (k) indexes[m++] = k;  // none (0xFFFF) is no instance; a full table has no index for it
  }
  AppendContents(static_cast<uint32_t>(c), indexes, m);
  free(indexes);
}

// Copies the cell's ids in the order they were added and returns their number. The buffer belongs
// to the caller and may be moved by realloc, so it must be null with capacity 0 or come from
// malloc.
uint16_t TVornBuilder::GetContents(int16_t x, int16_t y, int16_t z, uint16_t** buffer,
                                   uint16_t* capacity) {
  int64_t c = CellIndex(x, y, z);
  if (c < 0 || !buffer || !capacity) return 0;
  uint32_t b = static_cast<uint32_t>(c / kBlockCells);
  const ContentEntry* list = blockLists[b];
  if (!list) return 0;
  uint8_t offset = static_cast<uint8_t>(c % kBlockCells);
  uint32_t n = blockCounts[b], inCell = 0;
  for (uint32_t i = 0; i < n; i++)
    if (list[i].offset == offset) inCell++;
  if (inCell > kMaxCellContents) inCell = kMaxCellContents;  // AppendContent keeps below it
  if (*capacity < inCell) {
    uint16_t* grown = static_cast<uint16_t*>(realloc(*buffer, inCell * sizeof(uint16_t)));
    if (!grown) {
      PutsErr("error: out of memory reading the map's contents\n");
      SetErr(true);
      return 0;
    }
    *buffer = grown;
    *capacity = static_cast<uint16_t>(inCell);
  }
  uint32_t copied = 0;
  for (uint32_t i = 0; i < n && copied < inCell; i++)
    if (list[i].offset == offset) (*buffer)[copied++] = instances[list[i].index].id;
  return static_cast<uint16_t>(copied);
}

// Leaves the instance table alone, so indexes taken from an old map stay valid in the next one;
// ResizeMap depends on this.
void TVornBuilder::FreeMap() {
  free(grid);
  grid = nullptr;
  for (uint32_t b = 0; blockLists && b < blockListCount; b++) free(blockLists[b]);
  free(blockLists);
  free(blockCounts);
  blockLists = nullptr;
  blockCounts = nullptr;
  blockListCount = 0;
  cellCount = 0;
  sizeX = sizeY = sizeZ = 0;
}

void TVornBuilder::RefuseMap(const char* message, int x, int y, int z) {
  FreeMap();
  char line[160];
  snprintf(line, sizeof line, "error: %s (%d x %d x %d)\n", message, x, y, z);
  PutsErr(line);
  SetErr(true);
}

void TVornBuilder::ResetMap(int16_t x, int16_t y, int16_t z) {
  FreeMap();
  if (x < 0 || y < 0 || z < 0) {
    RefuseMap("bad map size", x, y, z);
    return;
  }
  // Widened before multiplying, because three 16-bit sizes can overflow 32 bits.
  int64_t cells = static_cast<int64_t>(x) * y * z;
  if (cells > kMaxCells) {
    RefuseMap("map too large", x, y, z);
    return;
  }
  // Rounds up so that a partial last block has a list; an exact multiple gets one spare, empty
  // list.
  uint32_t lists = static_cast<uint32_t>(cells / kBlockCells + 1);
  // A map of zero cells still gets an allocation, because a null grid means failure here and in
  // ResizeMap.
  grid = static_cast<Cell*>(calloc(cells ? cells : 1, sizeof(Cell)));
  blockLists = static_cast<ContentEntry**>(calloc(lists, sizeof(ContentEntry*)));
  blockCounts = static_cast<uint32_t*>(calloc(lists, sizeof(uint32_t)));
  if (!grid || !blockLists || !blockCounts) {
    blockListCount = 0;  // every list is still null
    RefuseMap("out of memory for a map of that size", x, y, z);
    return;
  }
  blockListCount = lists;
  cellCount = static_cast<uint32_t>(cells);
  // The sizes are set last: while they are 0, CellIndex rejects every position.
  sizeX = x;
  sizeY = y;
  sizeZ = z;
}

void TVornBuilder::GetMapSize(int16_t* x, int16_t* y, int16_t* z) {
  if (x) *x = sizeX;
  if (y) *y = sizeY;
  if (z) *z = sizeZ;
}

// Moves each old cell by (ox, oy, oz) into a new map and drops what lands outside. On failure the
// old map is gone too, leaving no map and the error flag set.
void TVornBuilder::ResizeMap(int16_t x, int16_t y, int16_t z, int16_t ox, int16_t oy,
                             int16_t oz) {
  Cell* oldGrid = grid;
  ContentEntry** oldLists = blockLists;
  uint32_t* oldCounts = blockCounts;
  uint32_t oldListCount = blockListCount, oldCells = cellCount;
  int oldX = sizeX, oldY = sizeY;
  // Detached so that the FreeMap inside ResetMap does not free the old map while it is still to be
  // copied.
  grid = nullptr;
  blockLists = nullptr;
  blockCounts = nullptr;
  blockListCount = 0;
  ResetMap(x, y, z);
  if (grid) {
    // Undoes CellIndex with the old sizes: in a 10 x 5 map, 67 gives x 7, y 6 % 5 = 1 and z 1. The
    // shifted position is then looked up in the new map.
    auto moved = [&](uint32_t old) {
      int i = static_cast<int>(old % oldX), j = static_cast<int>(old / oldX % oldY);
      int k = static_cast<int>(old / oldX / oldY);
      return CellIndex(i + ox, j + oy, k + oz);
    };
    for (uint32_t c = 0; c < oldCells; c++) {
      int64_t to = moved(c);
      if (to >= 0) grid[to] = oldGrid[c];
    }
    // Each old cell lands on at most one new cell, so the cap of a cell holds; the entries are
    // counted per new block first so that each list is allocated once.
    bool ok = true;
    // Pass 0 counts and allocates; pass 1 uses the counts, reset to 0, as write positions. A block
    // due 3 entries gets room for 4, its terminator at 3, and ends with its count back at 3.
    for (int pass = 0; pass < 2 && ok; pass++) {
      for (uint32_t b = 0; b < oldListCount && ok; b++) {
        for (uint32_t e = 0; e < oldCounts[b]; e++) {
          uint32_t old = b * kBlockCells + oldLists[b][e].offset;
          int64_t to = old < oldCells ? moved(old) : -1;
          if (to < 0) continue;
          uint32_t nb = static_cast<uint32_t>(to / kBlockCells);
          if (pass == 0) {
            blockCounts[nb]++;
            continue;
          }
          blockLists[nb][blockCounts[nb]++] = {static_cast<uint8_t>(to % kBlockCells),
                                               oldLists[b][e].index};
        }
      }
      for (uint32_t nb = 0; pass == 0 && nb < blockListCount; nb++) {
        if (!blockCounts[nb]) continue;
        blockLists[nb] = static_cast<ContentEntry*>(
            malloc((static_cast<size_t>(blockCounts[nb]) + 1) * sizeof(ContentEntry)));
        if (!blockLists[nb]) ok = false;
      }
      if (!ok) {
        RefuseMap("out of memory for a map of that size", x, y, z);
        break;
      }
      for (uint32_t nb = 0; pass == 0 && nb < blockListCount; nb++) {
        // The terminator has to be placed before the count that locates it is reset.
        if (blockLists[nb]) blockLists[nb][blockCounts[nb]] = {0, 0};
        blockCounts[nb] = 0;
      }
    }
  }
  free(oldGrid);
  for (uint32_t b = 0; b < oldListCount; b++) free(oldLists[b]);
  free(oldLists);
  free(oldCounts);
}
