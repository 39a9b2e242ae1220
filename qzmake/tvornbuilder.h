// The compiler program's builder host: it prints the compiler's text and diagnostics to standard
// output, keeps the error flag, and holds the map the compiler reads from map files and writes
// into the world. qzmake's main file creates one; its tests use it alone.
#pragma once

#include <cstdint>

#include "libvorn/builder/vornbuilder.h"

// The map is a grid of cells, each naming a turf and an area by a 16-bit index into one instance
// table, and a contents list per block of 100 cells. Instances are stored once, so a large map
// of one turf costs two indexes per cell and a null pointer per block.
class TVornBuilder : public VornBuilder {
public:
  // Cells per contents block; a block's entries carry their cell's offset in it.
  static constexpr uint32_t kBlockCells = 100;
  // The most cells a map may have (sizes come from map files: outside input).
  static constexpr int64_t kMaxCells = INT32_MAX;
  // The most further instances one cell holds (GetContents answers a 16-bit count).
  static constexpr uint32_t kMaxCellContents = 0xFFFF;

  TVornBuilder();
  ~TVornBuilder() override;
  TVornBuilder(const TVornBuilder&) = delete;
  TVornBuilder& operator=(const TVornBuilder&) = delete;

  void PutsText(const char* text) override;
  void PutsErr(const char* text) override;
  void NoteUndefinedName(const char*) override {}
  void SetErr(bool flag) override { errorFlag = flag ? 1 : 0; }
  bool GetErr() override { return errorFlag != 0; }
  void Reserved8() override {}
  void Reserved9() override {}
  void LineCount(uint32_t) override {}
  int16_t Reserved11() override { return 80; }
  void AddInstanceIcon(uint16_t) override {}
  void AddInstance(uint16_t id) override { FindOrAddInstance(id); }
  void SetDefaultTurfArea(uint16_t, uint16_t) override {}
  // The cell operations ignore coordinates outside the map (setters do nothing, getters answer
  // none), although the compiler only passes coordinates inside it.
  void SetTurf(int16_t x, int16_t y, int16_t z, uint16_t id) override;
  uint16_t GetTurf(int16_t x, int16_t y, int16_t z) override;
  void SetArea(int16_t x, int16_t y, int16_t z, uint16_t id) override;
  uint16_t GetArea(int16_t x, int16_t y, int16_t z) override;
  // Appends the ids to the cell's contents (what the cell holds already stays first). Past
  // kMaxCellContents further ids are refused with an error.
  void SetContents(int16_t x, int16_t y, int16_t z, const uint16_t* ids, uint16_t count) override;
  // Copies the cell's ids in the order they were added; *buffer grows (realloc) to the cell's
  // own count when *capacity is below it.
  uint16_t GetContents(int16_t x, int16_t y, int16_t z, uint16_t** buffer,
                       uint16_t* capacity) override;
  // An empty grid of that size; the instance table stays. A negative size, or one of more than
  // kMaxCells cells, is refused with an error (PutsErr, SetErr) and leaves the map empty (0, 0, 0);
  // so does running out of memory.
  void ResetMap(int16_t x, int16_t y, int16_t z) override;
  void GetMapSize(int16_t* x, int16_t* y, int16_t* z) override;
  // A new grid of that size holding the old cells and contents moved by the offsets; what falls
  // outside is dropped. A refused size leaves the map empty, as ResetMap does.
  void ResizeMap(int16_t x, int16_t y, int16_t z, int16_t ox, int16_t oy, int16_t oz) override;

  // The instance table: entry 0 is always the id 0xFFFF (none).
  uint32_t InstanceCount() const { return instanceCount; }
  uint32_t InstanceCapacity() const { return instanceCapacity; }

private:
  struct Cell {
    uint16_t turf;  // instance-table index, 0 for none
    uint16_t area;
  };
  struct Instance {
    uint32_t kind;  // 0 turf, 1 obj, 2 mob, 3 area, 4 resource, 5 anything else
    uint16_t id;    // map-population id
  };
  // An entry of a block's contents list; a list ends with an entry of index 0.
  struct ContentEntry {
    uint8_t offset;  // the cell's offset in its block, 0-99
    uint16_t index;  // instance-table index
  };

  // The instance-table index of the id, added when new (0 when the table cannot grow).
  uint16_t FindOrAddInstance(uint16_t id);
  // The cell index, or -1 outside the map.
  int64_t CellIndex(int x, int y, int z) const;
  // Appends instance indexes to the contents of cell c; what would pass kMaxCellContents, or
  // everything when memory runs out, is refused with an error (false).
  bool AppendContents(uint32_t c, const uint16_t* indexes, uint32_t count);
  // Frees the grid and the block lists and zeroes the size.
  void FreeMap();
  // Refuses a size or an allocation: the message, the error flag, an empty map.
  void RefuseMap(const char* message, int x, int y, int z);

  uint8_t errorFlag = 0;
  Cell* grid = nullptr;
  uint32_t cellCount = 0;
  int16_t sizeX = 0, sizeY = 0, sizeZ = 0;
  Instance* instances = nullptr;
  ContentEntry** blockLists = nullptr;
  // Entries in each block list (without the end marker), so that an append does not count them.
  uint32_t* blockCounts = nullptr;
  uint32_t blockListCount = 0;
  uint32_t instanceCount = 0;
  uint32_t instanceCapacity = 0;
  // The instance-table index of each id, 0 while the id is not in the table (only 0xFFFF has
  // index 0); ids are 16-bit, so a direct table replaces the linear search and hands out the
  // same indexes.
  uint16_t* indexOfId = nullptr;
};
