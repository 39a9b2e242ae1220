// A builder host for the compiler's tests: it keeps every text, diagnostic and error-flag change
// it receives, holds a small bounds-checked map grid, and can render the object tree as text so
// tests compare whole trees against expected dumps. Creating one installs it as the global
// builder (and the process-wide error sink); only one may exist at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libvorn/builder/objtree.h"
#include "libvorn/builder/vornbuilder.h"

namespace vorntest {

class TestBuilder : public VornBuilder {
public:
  struct Cell {
    uint16_t turf = 0xFFFF;
    uint16_t area = 0xFFFF;
    std::vector<uint16_t> contents;
  };

  void PutsText(const char* text) override { out += text ? text : "(null)"; }
  void PutsErr(const char* text) override { err += text ? text : "(null)"; }
  void NoteUndefinedName(const char* name) override { undefinedNames.push_back(name ? name : ""); }
  void SetErr(bool flag) override {
    errFlag = flag;
    if (flag) errSets++;
  }
  bool GetErr() override { return errFlag; }
  void Reserved8() override {}
  void Reserved9() override {}
  void LineCount(uint32_t lines) override { lineCounts.push_back(lines); }
  int16_t Reserved11() override { return 80; }
  void AddInstanceIcon(uint16_t id) override { instanceIcons.push_back(id); }
  void AddInstance(uint16_t id) override { instances.push_back(id); }
  void SetDefaultTurfArea(uint16_t turf, uint16_t area) override {
    defaultTurf = turf;
    defaultArea = area;
  }
  void SetTurf(int16_t x, int16_t y, int16_t z, uint16_t id) override;
  uint16_t GetTurf(int16_t x, int16_t y, int16_t z) override;
  void SetArea(int16_t x, int16_t y, int16_t z, uint16_t id) override;
  uint16_t GetArea(int16_t x, int16_t y, int16_t z) override;
  void SetContents(int16_t x, int16_t y, int16_t z, const uint16_t* ids, uint16_t count) override;
  uint16_t GetContents(int16_t x, int16_t y, int16_t z, uint16_t** buffer,
                       uint16_t* capacity) override;
  void ResetMap(int16_t x, int16_t y, int16_t z) override;
  void GetMapSize(int16_t* x, int16_t* y, int16_t* z) override;
  void ResizeMap(int16_t x, int16_t y, int16_t z, int16_t ox, int16_t oy, int16_t oz) override;

  // The cell at x, y, z, or null outside the grid (calls outside it are counted in badCells).
  Cell* At(int x, int y, int z);
  // Forgets the captured texts, the flag and the counters (the map stays).
  void ClearCapture();

  std::string out, err;
  bool errFlag = false;
  int errSets = 0;  // how often SetErr(true) was called
  std::vector<std::string> undefinedNames;
  std::vector<uint32_t> lineCounts;
  std::vector<uint16_t> instanceIcons, instances;
  uint16_t defaultTurf = 0xFFFF, defaultArea = 0xFFFF;
  int16_t mapX = 0, mapY = 0, mapZ = 0;
  std::vector<Cell> cells;
  int badCells = 0;
};

// One line per node below `node` (the node itself excluded), children indented by one tab:
// the word's text or "-" for a nameless node, then " = " and the value (a number by "%g", a text
// in double quotes, a file name in single quotes, a path as its text), then with positions
// " [file:line]". Lines end with "\n".
std::string DumpObjTree(const ObjTreeNode* node, bool positions = false);
// The line of one node as DumpObjTree writes it, without indentation and newline.
std::string DumpObjNode(const ObjTreeNode* node, bool positions = false);

}  // namespace vorntest

using vorntest::TestBuilder;
