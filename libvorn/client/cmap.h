// The client's map cells: the window of cells around the view (addressed by position), the sorted
// table of cell records for cells outside it that still carry something, the occupancy lists that
// name the large atoms reaching into each cell, and the per-view run grids that list the mobs and
// objs standing in each view cell. The map-cell messages, the drawing code and the parser use them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libvorn/utils/inlinearray.h"

// One node of a cell's occupancy list. A list is kept ascending by (kind, index), each pair once.
struct CellOccupant {
  uint8_t kind;      // 2 obj, 3 mob (the server's value type codes)
  uint32_t index;    // into the obj or mob table
  CellOccupant* next;
};

// One turf of the window or of a record. Every id word uses 0xFFFF for none. Copies are deep: the
// occupancy list is duplicated; destroying a cell frees its list.
struct ClientMapCell {
  uint32_t area;             // index into the area table
  uint32_t appearanceList;   // index into the appearance-list table
  uint32_t flick;            // the flick running on the turf
  uint32_t appearance;       // the turf's current appearance
  uint32_t shownAppearance;  // the last fully defined appearance, drawn while the current one is pending
  CellOccupant* occupants;   // first node, none when empty

  ClientMapCell();
  ClientMapCell(const ClientMapCell& other);
  ClientMapCell& operator=(const ClientMapCell& other);
  ~ClientMapCell();
  // The first five words become 0xFFFF; the occupants are left.
  void Clear();
  void FreeOccupants();
};

// A cell outside the window. Copies are deep (occupants and both arrays).
struct ClientCellRecord {
  ClientMapCell cell;
  uint16_t x, y, z;
  bool dropped;                      // released while a flick still runs on it
  WideInlineArray<uint32_t> objs;    // objs standing here, filled by the count passes
  WideInlineArray<uint32_t> mobs;
  uint32_t imageHead;                // first turf image attached to this cell, 0xFFFF none

  ClientCellRecord();
  ClientCellRecord(const ClientCellRecord& other);
  ClientCellRecord& operator=(const ClientCellRecord& other);
};

// The window: allocatedCols x allocatedRows cells, column-major (column c, row r is element
// c * allocatedRows + r). The columns and rows in use, the origin and the level are the map state's
// window fields (ClientMapInfo); the cells past the allocation are never reached.
struct ClientMapWindow {
  ClientMapCell* cells;
  uint16_t allocatedCols;
  uint16_t allocatedRows;
};
extern ClientMapWindow ClientWindow;

// The record table, ascending by (z, y, x) as unsigned 16-bit values. It holds the records through
// pointers, so a record stays where it is while others come and go, and an insertion moves only
// pointers. The capacity grows by 8 records, or by half when that is more.
struct ClientCellRecordTable {
  ClientCellRecord** records;
  uint16_t count;
  uint16_t capacity;
};
extern ClientCellRecordTable ClientCellRecords;
// The table never holds more; a further insertion fails with one "BUG: " line.
inline constexpr uint16_t kMaxCellRecords = 65528;
// The window and each run grid hold at most this many cells; a larger size from the server is
// refused with one "BUG: " line.
inline constexpr size_t kMaxGridCells = 1u << 20;

// A run grid with its run list, one for objs and one for mobs. The view's size and the grid's origin
// are the map state's obj and mob grid fields (ClientMapInfo); the grid has (width + 2) x
// (height + 2) cells (a border of one cell) of run starts, column-major with stride height + 2, and
// is reallocated by the count pass when that size changes. A start indexes the run list, whose word
// there is the run's slot count n followed by n ids (0xFFFF an empty slot); start 0 holds the empty
// run (count 0). While a count pass runs, the grid cells hold counters.
struct ClientRunGrid {
  uint32_t* cells;
  uint32_t cellCount;        // allocated cells
  uint32_t* runs;
  uint32_t runCapacity;      // words
  uint32_t runUsed;          // next free word
};
// Set when a run was left with empty slots or a mob went: the map changed under the view.
extern uint8_t ClientMapChanged;
extern ClientRunGrid ClientObjGrid;
extern ClientRunGrid ClientMobGrid;
inline constexpr uint8_t kRunGridObjs = 2;   // the kind codes select a grid
inline constexpr uint8_t kRunGridMobs = 3;

// ---- cells and records ----
// The window's cell when (x, y, z) lies in the window, else the record with that key, else none.
ClientMapCell* ClientCellAt(uint16_t x, uint16_t y, uint16_t z);
CellOccupant* ClientCellOccupants(uint16_t x, uint16_t y, uint16_t z);
// Bisection of the record table alone.
ClientCellRecord* ClientFindCellRecord(uint16_t x, uint16_t y, uint16_t z);
// The record with that key, inserted in order when missing; none when the table is full or cannot
// grow (reported). The pointer stays valid until that record is removed.
ClientCellRecord* ClientAddCellRecord(uint16_t x, uint16_t y, uint16_t z);
// Releases a record: removed at once when no flick runs on it, else only marked dropped (the flick's
// end or the sweep removes it). A missing key or an index past the count changes nothing.
void ClientDropCellRecord(uint16_t x, uint16_t y, uint16_t z);
void ClientDropCellRecordAt(uint32_t i);
// Removes record i unconditionally (the flick end and the sweep use it).
void ClientRemoveCellRecordAt(uint32_t i);
void ClientFreeCellRecords();

// ---- window ----
// Makes room for cols x rows window cells, keeping nothing (every cell cleared, no occupants), and
// sets the window size in use. False when the size cannot be had (the window is then 0 x 0).
bool ClientSetMapWindowSize(uint16_t cols, uint16_t rows);
// Carries the window's cells to the new origin and level (sets them): on the same level the cells
// that stay inside keep their contents and occupants and the others are cleared with no occupants;
// on a level change the flicks and moving effects are freed, every cell is cleared, the gliding
// list is reset and the turf images are marked for regrouping.
void ClientShiftMapWindow(uint16_t oldX0, uint16_t oldY0, uint16_t oldZ, uint16_t newX0, uint16_t newY0, uint16_t newZ);
// Clears every cell in use and sets the origin to 0x7FFF, 0x7FFF.
void ClientClearMapWindow();
// Area, appearance list, flick, appearance and shown appearance of every window cell become 0xFFFF.
void ClientClearWindowCells();
void ClientClearWindowFlicks();
// Frees the window's cells and their lists (program exit, tests).
void ClientFreeMapWindow();

// ---- occupancy ----
void ClientAddOccupant(uint8_t kind, uint32_t index);
void ClientRemoveOccupant(uint8_t kind, uint32_t index);
void ClientRegisterOccupant(uint8_t kind, uint32_t index);
void ClientUnregisterOccupantKind(uint8_t kind);
void ClientRebuildOccupants();
void ClientClearOccupants();
void ClientFreeRegistrations();

// ---- run grids ----
// Counts the objs (mobs) of every view cell into the grid, lays out one run per non-empty cell,
// collects the atoms of cells that have a record into the record's array, then fills the runs.
void ClientCountObjsInView();
void ClientCountMobsInView();
// Empties a grid: counters 0, the run list holds only the empty run, the next free word (1) is
// written to *position, every record's array of that kind is emptied. With a null position the
// grid's origin also becomes (0, 0) and every atom of the kind is taken off the map.
void ClientResetObjGrid(uint32_t* position = nullptr);
void ClientResetMobGrid(uint32_t* position = nullptr);
void ClientRunGridInit(uint8_t kind);
// Writes a run header for n slots at *position (room is made), the n slots 0xFFFF, and advances
// *position past the header (the caller skips the slots). Out of memory: reported, *position 0.
void ClientRunGridAppend(uint8_t kind, uint32_t n, uint32_t* position);
void ClientRunGridFree(uint8_t kind);
// Writes every atom on the map into the run of its cell, following the chain of next-in-cell ids
// from each atom that no other atom on that cell names, so a run holds the server's cell order.
void ClientFillMobRuns();
void ClientFillObjRuns();
// The n-th id of the run of grid cell (x, y) (grid coordinates, origin included); 0xFFFF past the
// run or the grid.
uint32_t ClientObjAt(uint16_t x, uint16_t y, uint32_t n);
uint32_t ClientMobAt(uint16_t x, uint16_t y, uint32_t n);
uint32_t ClientMobCountAt(uint16_t x, uint16_t y);
// Stores a word of the run list (ignored past its end).
void ClientSetObjRun(uint32_t value, uint32_t position);
void ClientSetMobRun(uint32_t value, uint32_t position);
// The slot count of map cell (x, y)'s obj run and its start; 0 outside the grid.
uint32_t ClientObjCountAt(int16_t x, int16_t y, uint32_t* start);
// The n-th obj (mob) of map cell (x, y) on the current level: from the run inside the grid, from
// the cell record's array outside it; 0xFFFF beyond.
uint32_t ClientObjIdAt(int16_t x, int16_t y, uint32_t n);
uint32_t ClientMobIdAt(int16_t x, int16_t y, uint32_t n);

// ---- resets ----
// The end-of-connection reset: the console's pending prompts, every cell record and registration,
// and the map state's view defaults (the borders are kept), the view set-up values and the glides,
// the id width, the server's version, the client appearance and the eye value.
void ClientResetMapState();
// For tests (through ClientEngineReset): the window, the run grids, the records, the registrations
// and the flags of the map code, the appearances' and images' bookkeeping, back to program start.
void ClientMapEngineReset();
