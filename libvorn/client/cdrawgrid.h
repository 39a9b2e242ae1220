// The drawing lists of the map: one grid of drawing cells over the main map's drawing area and one
// per named map control, each cell holding the draw items of what stands there in drawing order,
// two text cells for the character-cell mode, a seen byte and a covered byte; and the client's
// sight view, whose reports set the main grid's seen bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "libvorn/client/clientvalue.h"
#include "libvorn/client/drawitem.h"
#include "libvorn/server/builtins/mapview.h"
#include "libvorn/utils/cellprn.h"
#include "libvorn/utils/inlinearray.h"

struct ClientCellRecord;

struct DrawCell {
  int16_t x = 0, y = 0;
  WideInlineArray<DrawItem> items;
  TextCell mapText;
  TextCell screenText;
  uint8_t seen = 0;
  uint8_t covered = 0;

  DrawCell();
  ~DrawCell() { items.Release(); }
  DrawCell(const DrawCell&) = delete;
  DrawCell& operator=(const DrawCell&) = delete;
  // Items emptied, text cells fresh, seen and covered 0.
  void Empty();
};

// Grids hold at most this many cells; a larger size is refused with one "BUG: " line.
inline constexpr size_t kMaxDrawGridCells = 1u << 20;

struct MapDrawGrid {
  char* name = nullptr;              // none for the main map
  MapDrawGrid* next = nullptr;       // the named grids follow the main grid
  uint16_t serial = 1;               // depth group of the next value drawn
  uint16_t width = 0, height = 0;
  std::unique_ptr<DrawCell[]> cells; // column after column: (x, y) is x * height + y
  int16_t centerX = 0, centerY = 0;
  std::vector<std::unique_ptr<DrawCell>> extra;   // cell records outside the window
  uint16_t extraCount = 0;

  MapDrawGrid() = default;
  ~MapDrawGrid();
  MapDrawGrid(const MapDrawGrid&) = delete;
  MapDrawGrid& operator=(const MapDrawGrid&) = delete;

  // A new cell array when the size changes (refused above kMaxDrawGridCells: the grid keeps its
  // cells); then every cell emptied with its own position, and no extra cells.
  void Resize(uint16_t newWidth, uint16_t newHeight);
  DrawCell* At(int x, int y) {
    return x >= 0 && y >= 0 && x < width && y < height ? &cells[(size_t)x * height + y] : nullptr;
  }
};

// The main grid (heading the chain of named grids).
MapDrawGrid& ClientMainDrawGrid();
// The named grid of that name (case-insensitive), none when it was never filled.
MapDrawGrid* ClientFindDrawGrid(const char* name);

// The client's sight view.
class ClientMapView : public MapView {
public:
  void QueryCell(int gx, int gy, bool* transparent, uint8_t* light, bool* areaLight, uint8_t* range) override;
  void ReportCell(int gx, int gy, uint8_t bits) override;
};
ClientMapView& TheClientMapView();
// Blinds the sight view: nothing is seen until the next configuration.
void ClientBlindMapView();

// Fills the grid of one map (null or empty: the main map); what ClientFillDrawGrid returns.
uint32_t ClientBuildMapLists(const char* name, bool textMode);
uint32_t ClientFillDrawGrid(MapDrawGrid* grid, int centerX, int centerY, bool textMode);
void ClientResizeDrawGrids();
void ClientDrawMapCell(MapDrawGrid* grid, int x, int y);
void ClientDrawMapCellText(MapDrawGrid* grid, int x, int y);
void ClientDrawScreenObjects(MapDrawGrid* grid, int x, int y);
void ClientScreenObjectsText(const char* name, int x, int y, TextCell* cell, WideInlineArray<DrawItem>* items);
void DrawCellSettleLayers(MapDrawGrid* grid, DrawCell* cell);
void ClientDrawExtraCells(MapDrawGrid* grid);
ClientValue CellValueToTurf(ClientValue value);

// What a cell record holds, as the drawing lists it (seen 255 counts as seen).
uint32_t ClientRecordMobs(const ClientCellRecord* record, std::vector<uint32_t>* ids, uint8_t seen, uint32_t sight);
uint32_t ClientRecordObjs(const ClientCellRecord* record, std::vector<uint32_t>* ids, uint8_t seen, uint32_t sight);
uint32_t ClientRecordArea(const ClientCellRecord* record, uint8_t seen, uint32_t sight);
uint32_t ClientRecordTurf(const ClientCellRecord* record, uint32_t* shown, uint8_t seen, uint32_t sight);
uint32_t ClientListCellRecordValues(const ClientCellRecord* record, std::vector<ClientValue>* list, uint8_t seen,
                                    uint32_t sight);

// The view's pixel shift of the latest graphic fill of the main grid, and its origin (-1 none).
extern int16_t ClientViewShiftX, ClientViewShiftY, ClientViewShiftOrigin;
// Frees the named grids and empties the main grid (the engine reset and tests).
void ClientFreeDrawGrids();
// Tests: the once-only reports of invalid record ids may print again.
void ClientDrawGridReset();
