// Outside map files through the map reader: any bytes, read as a ".qzm" into a small grid. The
// grid refuses sizes past a million cells (it stays empty then), so every cell the reader places
// must lie inside the size it was given. Nothing may crash, hang, leak or write outside the grid.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <vector>

#include "libvorn/builder/ctables.h"
#include "libvorn/builder/mapfile.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/vornbuilder.h"
#include "fuzz/fuzz_compiler.h"

namespace {

class GridBuilder : public FuzzQuietBuilder {
public:
  struct Cell {
    uint16_t turf = 0xFFFF, area = 0xFFFF;
    std::vector<uint16_t> contents;
  };
  Cell& At(int16_t x, int16_t y, int16_t z) {
    if (x < 0 || y < 0 || z < 0 || x >= mx || y >= my || z >= mz) abort();
    return cells[static_cast<size_t>(x) + static_cast<size_t>(mx) * (y + static_cast<size_t>(my) * z)];
  }
  void SetTurf(int16_t x, int16_t y, int16_t z, uint16_t id) override { At(x, y, z).turf = id; }
  uint16_t GetTurf(int16_t x, int16_t y, int16_t z) override { return At(x, y, z).turf; }
  void SetArea(int16_t x, int16_t y, int16_t z, uint16_t id) override { At(x, y, z).area = id; }
  uint16_t GetArea(int16_t x, int16_t y, int16_t z) override { return At(x, y, z).area; }
  void SetContents(int16_t x, int16_t y, int16_t z, const uint16_t* ids, uint16_t n) override {
    At(x, y, z).contents.assign(ids, ids + n);
  }
  uint16_t GetContents(int16_t, int16_t, int16_t, uint16_t**, uint16_t*) override { return 0; }
  void ResetMap(int16_t x, int16_t y, int16_t z) override {
    if (x < 0 || y < 0 || z < 0) abort();
    if (static_cast<int64_t>(x) * y * z > (1 << 20)) x = y = z = 0;
    mx = x;
    my = y;
    mz = z;
    cells.assign(static_cast<size_t>(x) * y * z, Cell());
  }
  void GetMapSize(int16_t* x, int16_t* y, int16_t* z) override {
    *x = mx;
    *y = my;
    *z = mz;
  }
  void ResizeMap(int16_t x, int16_t y, int16_t z, int16_t, int16_t, int16_t) override {
    ResetMap(x, y, z);
  }
  int16_t mx = 0, my = 0, mz = 0;
  std::vector<Cell> cells;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GridBuilder* builder = new GridBuilder;
  FuzzResetLexer();
  ResetTreeAndPaths();
  ClearWorldTables();
  builder->ResetMap(0, 0, 0);

  char path[] = "/tmp/mapfile_fuzz_XXXXXX";
  if (!FuzzWriteTempFile(path, data, size)) return 0;
  MarkMapFresh();
  LoadMapFileAt(path, 0, 0, 0);
  unlink(path);
  return 0;
}
