// Map cells, cell records and occupancy lists.
#include "libvorn/client/cmap.h"
#include "libvorn/client/catommsg.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "libvorn/client/cappear.h"
#include "libvorn/client/centry.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/cmap_internal.h"
#include "libvorn/client/cview.h"
#include "libvorn/client/cglide.h"
#include "libvorn/client/cviewlist.h"
#include "libvorn/utils/debugio.h"

// Stores the client's turfs in two places, a dense window array and a sorted table of single
// records, and ClientCellAt looks in the window first and the table second. Large atoms are listed
// in the other cells they cover by walking a footprint computed from the atom's current fields.
// The registration list is separate from those cell lists, so they can be cleared and then rebuilt
// from it. Window size, origin and level live in ClientMap, and the array is read through them,
// clipped to what was allocated.
ClientMapWindow ClientWindow = {nullptr, 0, 0};
ClientCellRecordTable ClientCellRecords = {nullptr, 0, 0};

namespace {

// The registration list: the atoms whose footprints go into the occupancy lists, in the same
// order as an occupancy list.
CellOccupant* Registrations = nullptr;

// Strict order by kind, then index: (2, 9) comes before (3, 1), and equal pairs are before neither
// way.
bool OccupantBefore(uint8_t kind, uint32_t index, const CellOccupant* node) {
  return kind < node->kind || (kind == node->kind && index < node->index);
}

CellOccupant* CopyOccupants(const CellOccupant* from) {
  CellOccupant* head = nullptr;
  CellOccupant** tail = &head;
  for (; from; from = from->next) {
    CellOccupant* node = new (std::nothrow) CellOccupant{from->kind, from->index, nullptr};
    if (!node) {
      ReportOutOfMemory();
      // Out of memory leaves a shorter copy that is still sorted and properly ended, so it can be
      // walked and freed as usual.
      break;
    }
    *tail = node;
    tail = &node->next;
  }
  return head;
}

void FreeOccupantList(CellOccupant* node) {
  while (node) {
    CellOccupant* next = node->next;
    delete node;
    node = next;
  }
}

// Inserts (kind, index) at its sorted place unless it is there; false when it was there already.
bool InsertOccupant(CellOccupant** head, uint8_t kind, uint32_t index) {
  // Walking the links rather than the nodes makes the head an ordinary case. Inserting (2, 9) into
  // (2, 5), (3, 1) passes the first node, stops at the link to (3, 1) and puts the new node there.
  // The sorted order is what guarantees that an existing equal pair is met before the loop stops.
  CellOccupant** at = head;
  while (*at && !OccupantBefore(kind, index, *at)) {
    if ((*at)->kind == kind && (*at)->index == index) return false;
    at = &(*at)->next;
  }
  CellOccupant* node = new (std::nothrow) CellOccupant{kind, index, *at};
  if (!node) {
    ReportOutOfMemory();
    return false;
  }
  *at = node;
  return true;
}

void RemoveOccupantNode(CellOccupant** head, uint8_t kind, uint32_t index) {
  for (CellOccupant** at = head; *at; at = &(*at)->next) {
    if ((*at)->kind == kind && (*at)->index == index) {
      CellOccupant* gone = *at;
      *at = gone->next;
      delete gone;
      // A pair occurs at most once, so the search can end here; going on would also read the link
      // inside the node just deleted.
      return;
    }
  }
}

// (z, y, x) compared as unsigned 16-bit values.
int CompareKey(uint16_t x, uint16_t y, uint16_t z, const ClientCellRecord& r) {
  // z weighs most and x least, so the records of one level lie together, row by row: x 9, y 1
  // sorts before x 0, y 2 on the same level.
  if (z != r.z) return z < r.z ? -1 : 1;
  if (y != r.y) return y < r.y ? -1 : 1;
  if (x != r.x) return x < r.x ? -1 : 1;
  return 0;
}

// Bisection with signed bounds; answers the index of the match, or -1 with *insertAt the place a
// new record goes.
int32_t SearchRecords(uint16_t x, uint16_t y, uint16_t z, int32_t* insertAt) {
  // The bounds are signed because hi becomes -1 for an empty table or a key before the first
  // record. When the loop ends without a match, lo is the index of the first larger record, or
  // count if there is none.
  int32_t lo = 0, hi = (int32_t)ClientCellRecords.count - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) / 2;
    int c = CompareKey(x, y, z, *ClientCellRecords.records[mid]);
    if (c == 0) return mid;
    if (c < 0) hi = mid - 1;
    else lo = mid + 1;
  }
  if (insertAt) *insertAt = lo;
  return -1;
}

int32_t FloorDiv(int32_t a, int32_t b) {
  // C++ division truncates toward zero, but a negative pixel offset belongs to the tile before.
  // For -5 / 32 the quotient is 0 with remainder -5, the signs differ, and the result becomes -1.
  int32_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

// The cells an atom's bounding box reaches, on the window's level: false when it has none.
struct Footprint {
  int32_t x, y;          // the atom's own cell
  int32_t xLo, xHi, yLo, yHi;
};

bool AtomFootprint(uint8_t kind, uint32_t index, Footprint* f) {
  int32_t mapW = MapWidth(), mapH = MapHeight();
  if (mapW <= 0 || mapH <= 0) return false;
  // An atom counts only if its kind is obj or mob, its index resolves, and its x is not negative.
  const ClientAtom* atom = kind == kRunGridObjs ? ClientObjByIndex(index) : kind == kRunGridMobs ? ClientMobByIndex(index) : nullptr;
  if (!atom || atom->x < 0) return false;
  int32_t w = IconWidth(), s = TileHeight();
  if (w <= 0 || s <= 0 || atom->boundW == 0) return false;
  int32_t ox = (int32_t)atom->boundX + atom->stepX, oy = (int32_t)atom->boundY + atom->stepY;
  // Splits the pixel offset into whole tiles and a remainder from 0 to the tile size less 1. With
  // 32-pixel tiles, an offset of 40 and a width of 32, tx is 1 and rx is 8, so the box starts one
  // cell on and (32 + 8 - 1) / 32 = 1 adds a second column.
  int32_t tx = FloorDiv(ox, w), ty = FloorDiv(oy, s);
  int32_t rx = ox - tx * w, ry = oy - ty * s;
  f->x = atom->x;
  f->y = atom->y;
  // A box shifted right or up by whole tiles starts that many cells further on.
  f->xLo = atom->x + tx;
  f->xHi = f->xLo + ((int32_t)atom->boundW + rx - 1) / w;
  f->yLo = atom->y + ty;
  f->yHi = f->yLo + ((int32_t)atom->boundH + ry - 1) / s;
  // Clipping to the map keeps coordinates valid for the 16-bit cell lookups. Only the y range
  // decides the result; an empty x range just gives the walk no columns to visit.
  if (f->xLo < 0) f->xLo = 0;
  if (f->yLo < 0) f->yLo = 0;
  if (f->xHi > mapW - 1) f->xHi = mapW - 1;
  if (f->yHi > mapH - 1) f->yHi = mapH - 1;
  return f->yHi >= f->yLo;
}

// The list head of a cell for the footprint walks: the window's cell, else an existing record.
CellOccupant** OccupantHead(int32_t x, int32_t y, uint16_t z) {
  // The lookup never creates a record, so a covered cell that is neither in the window nor in the
  // table gets no occupant entry.
  ClientMapCell* cell = ClientCellAt((uint16_t)x, (uint16_t)y, z);
  return cell ? &cell->occupants : nullptr;
}

template <class Visit>
void WalkFootprint(uint8_t kind, uint32_t index, Visit visit) {
  Footprint f;
  if (!AtomFootprint(kind, index, &f)) return;
  uint16_t z = (uint16_t)WindowLevel();
  for (int32_t y = f.yLo; y <= f.yHi; y++) {
    for (int32_t x = f.xLo; x <= f.xHi; x++) {
      // The atom's own cell is skipped: the lists name only atoms that reach in from another cell.
      if (x == f.x && y == f.y) continue;
      if (CellOccupant** head = OccupantHead(x, y, z)) visit(head);
    }
  }
}

// The window cells in use, clipped to the allocation.
uint32_t ColsInUse() {
  int32_t c = WindowCols();
  if (c < 0) c = 0;
  // The size in use comes from the map state and the allocation from the window, so the smaller
  // one wins and a walk cannot leave the array.
  return (uint32_t)c < ClientWindow.allocatedCols ? (uint32_t)c : ClientWindow.allocatedCols;
}
uint32_t RowsInUse() {
  int32_t r = WindowRows();
  if (r < 0) r = 0;
  return (uint32_t)r < ClientWindow.allocatedRows ? (uint32_t)r : ClientWindow.allocatedRows;
}

template <class Visit>
void ForCellsInUse(Visit visit) {
  if (!ClientWindow.cells) return;
  uint32_t cols = ColsInUse(), rows = RowsInUse();
  for (uint32_t c = 0; c < cols; c++)
    for (uint32_t r = 0; r < rows; r++) visit(ClientWindow.cells[c * ClientWindow.allocatedRows + r]);
}

template <class Visit>
void ForAllocatedCells(Visit visit) {
  if (!ClientWindow.cells) return;
  // Covers the cells past the size in use as well, which matters when occupant lists or flicks
  // must not be left behind in them.
  uint32_t n = (uint32_t)ClientWindow.allocatedCols * ClientWindow.allocatedRows;
  for (uint32_t i = 0; i < n; i++) visit(ClientWindow.cells[i]);
}

}  // namespace

// ---- cells ----

ClientMapCell::ClientMapCell()
    : area(0xFFFF), appearanceList(0xFFFF), flick(0xFFFF), appearance(0xFFFF), shownAppearance(0xFFFF), occupants(nullptr) {}

ClientMapCell::ClientMapCell(const ClientMapCell& other)
    : area(other.area), appearanceList(other.appearanceList), flick(other.flick), appearance(other.appearance),
      shownAppearance(other.shownAppearance), occupants(CopyOccupants(other.occupants)) {}

ClientMapCell& ClientMapCell::operator=(const ClientMapCell& other) {
  // Without this test, self-assignment would free the occupant list before copying from it.
  if (this == &other) return *this;
  FreeOccupants();
  area = other.area;
  appearanceList = other.appearanceList;
  flick = other.flick;
  appearance = other.appearance;
  shownAppearance = other.shownAppearance;
  occupants = CopyOccupants(other.occupants);
  return *this;
}

ClientMapCell::~ClientMapCell() { FreeOccupants(); }

void ClientMapCell::Clear() {
  // Leaves the occupants alone, because they describe atoms reaching in and not the turf itself;
  // FreeOccupants has to be called separately.
  area = appearanceList = flick = appearance = shownAppearance = 0xFFFF;
}

void ClientMapCell::FreeOccupants() {
  FreeOccupantList(occupants);
  occupants = nullptr;
}

ClientCellRecord::ClientCellRecord() : x(0), y(0), z(0), dropped(false), imageHead(0xFFFF) {}

// Starts from a default record so that the assignment, which first frees the target's occupants,
// works on initialised members.
ClientCellRecord::ClientCellRecord(const ClientCellRecord& other) : ClientCellRecord() { *this = other; }

ClientCellRecord& ClientCellRecord::operator=(const ClientCellRecord& other) {
  if (this == &other) return *this;
  cell = other.cell;
  x = other.x;
  y = other.y;
  z = other.z;
  dropped = other.dropped;
  objs.Assign(other.objs);
  mobs.Assign(other.mobs);
  imageHead = other.imageHead;
  return *this;
}

ClientMapCell* ClientCellAt(uint16_t x, uint16_t y, uint16_t z) {
  if (ClientWindow.cells && z == (uint16_t)WindowLevel()) {
    // The 16-bit subtraction also rejects cells left of or above the origin: with the origin at
    // 10, x 8 gives 65534, which fails the column test, and the search goes on to the records.
    uint16_t c = (uint16_t)(x - (uint16_t)WindowX()), r = (uint16_t)(y - (uint16_t)WindowY());
    if (c < ColsInUse() && r < RowsInUse()) return &ClientWindow.cells[(uint32_t)c * ClientWindow.allocatedRows + r];
  }
  ClientCellRecord* record = ClientFindCellRecord(x, y, z);
  return record ? &record->cell : nullptr;
}

CellOccupant* ClientCellOccupants(uint16_t x, uint16_t y, uint16_t z) {
  ClientMapCell* cell = ClientCellAt(x, y, z);
  return cell ? cell->occupants : nullptr;
}

// ---- records ----

ClientCellRecord* ClientFindCellRecord(uint16_t x, uint16_t y, uint16_t z) {
  int32_t i = SearchRecords(x, y, z, nullptr);
  return i < 0 ? nullptr : ClientCellRecords.records[i];
}

ClientCellRecord* ClientAddCellRecord(uint16_t x, uint16_t y, uint16_t z) {
  int32_t at = 0;
  int32_t found = SearchRecords(x, y, z, &at);
  if (found >= 0) return ClientCellRecords.records[found];
  ClientCellRecordTable& t = ClientCellRecords;
  if (t.count >= kMaxCellRecords) {
    static bool reported = false;
    if (!reported) BugPrintf("Too many cell records (%u)\n", (unsigned)t.count);
    reported = true;
    return nullptr;
  }
  if (t.count >= t.capacity) {
    // Computed in 32 bits so the limit applies before the value is narrowed. Capacity runs 0, 8,
    // 16, 24, 36; from 50000 the sum would be 75000 and is cut to 65528.
    uint32_t capacity = (uint32_t)t.capacity + (t.capacity / 2 > 8 ? t.capacity / 2 : 8);
    if (capacity > kMaxCellRecords) capacity = kMaxCellRecords;
    ClientCellRecord** grown = (ClientCellRecord**)realloc(t.records, capacity * sizeof(ClientCellRecord*));
    if (!grown) {
      ReportOutOfMemory();
      return nullptr;
    }
    // Stored only after realloc succeeds, so a failure leaves the old table whole. The insertion
    // place is an index and so survives the move.
    t.records = grown;
    t.capacity = (uint16_t)capacity;
  }
  ClientCellRecord* fresh = new (std::nothrow) ClientCellRecord;
  if (!fresh) {
    ReportOutOfMemory();
    return nullptr;
  }
  fresh->x = x;
  fresh->y = y;
  fresh->z = z;
  // Shifts only the pointers from the insertion place on, which keeps the order the bisection
  // relies on and leaves the addresses of existing records unchanged.
  memmove(t.records + at + 1, t.records + at, (size_t)(t.count - at) * sizeof(ClientCellRecord*));
  t.records[at] = fresh;
  t.count++;
  return fresh;
}

void ClientRemoveCellRecordAt(uint32_t i) {
  ClientCellRecordTable& t = ClientCellRecords;
  if (i >= t.count) return;
  delete t.records[i];
  // Later records move down by one, so a forward loop that removes record i must look at index i
  // again.
  memmove(t.records + i, t.records + i + 1, (size_t)(t.count - i - 1) * sizeof(ClientCellRecord*));
  t.count--;
}

void ClientDropCellRecordAt(uint32_t i) {
  if (i >= ClientCellRecords.count) return;
  ClientCellRecord& r = *ClientCellRecords.records[i];
  // A record whose flick is still set keeps its place in the table and is still found by searches;
  // only the mark tells it apart.
  if (r.cell.flick == 0xFFFF) ClientRemoveCellRecordAt(i);
  else r.dropped = true;
}

void ClientDropCellRecord(uint16_t x, uint16_t y, uint16_t z) {
  int32_t i = SearchRecords(x, y, z, nullptr);
  if (i >= 0) ClientDropCellRecordAt((uint32_t)i);
}

void ClientFreeCellRecords() {
  for (uint32_t i = 0; i < ClientCellRecords.count; i++) delete ClientCellRecords.records[i];
  free(ClientCellRecords.records);
  ClientCellRecords = {nullptr, 0, 0};
}

// ---- window ----

bool ClientSetMapWindowSize(uint16_t cols, uint16_t rows) {
  // The cast makes the product a size_t, so two large 16-bit sizes cannot overflow int. The limit
  // is inclusive: 1024 x 1024 passes and 1024 x 1025 is refused.
  if ((size_t)cols * rows > kMaxGridCells) {
    BugPrintf("Map window too large (%u x %u)\n", (unsigned)cols, (unsigned)rows);
    ClientFreeMapWindow();
    ClientMap.windowWidth = ClientMap.windowHeight = 0;
    return false;
  }
  // The same size reuses the array and empties it in place; another size, or no array, allocates
  // afresh. With zero columns or rows no array is made, and the call still succeeds.
  if (cols != ClientWindow.allocatedCols || rows != ClientWindow.allocatedRows || !ClientWindow.cells) {
    ClientFreeMapWindow();
    size_t n = (size_t)cols * rows;
    if (n > 0) {
      ClientWindow.cells = new (std::nothrow) ClientMapCell[n];
      if (!ClientWindow.cells) {
        ReportOutOfMemory();
        ClientMap.windowWidth = ClientMap.windowHeight = 0;
        return false;
      }
      ClientWindow.allocatedCols = cols;
      ClientWindow.allocatedRows = rows;
    }
  } else {
    ForAllocatedCells([](ClientMapCell& cell) {
      cell.Clear();
      cell.FreeOccupants();
    });
  }
  ClientMap.windowWidth = (int16_t)cols;
  ClientMap.windowHeight = (int16_t)rows;
  return true;
}

void ClientFreeMapWindow() {
  delete[] ClientWindow.cells;
  ClientWindow = {nullptr, 0, 0};
}

void ClientShiftMapWindow(uint16_t oldX0, uint16_t oldY0, uint16_t oldZ, uint16_t newX0, uint16_t newY0, uint16_t newZ) {
  ClientMap.windowX = (int16_t)newX0;
  ClientMap.windowY = (int16_t)newY0;
  ClientMap.level = (int16_t)newZ;
  if (!ClientWindow.cells) return;
  if (oldZ != newZ) {
    ForAllocatedCells([](ClientMapCell& cell) {
      // The flick must be released while the cell still holds its id, since Clear below overwrites
      // it. Occupant lists are not touched on this level-change path.
      if (cell.flick != 0xFFFF) ClientFreeFlick(cell.flick);
      cell.flick = 0xFFFF;
    });
    ClientFreeMovingEffects();
    ForCellsInUse([](ClientMapCell& cell) { cell.Clear(); });
    GlideListReset();
    ClientTurfImagesRegroup = true;
    return;
  }
  uint32_t stride = ClientWindow.allocatedRows;
  size_t n = (size_t)ClientWindow.allocatedCols * stride;
  // Has the size of the whole allocation, not of the part in use, so the stride and the allocated
  // counts stay true for the new array.
  ClientMapCell* moved = new (std::nothrow) ClientMapCell[n];
  if (!moved) {
    ReportOutOfMemory();
    return;
  }
  // The cells that stay are moved (occupants and all) into a fresh array; every other cell of the
  // new window starts cleared, with no occupants of the position that left.
  uint32_t cols = ColsInUse(), rows = RowsInUse();
  for (uint32_t k = 0; k < cols; k++) {
    for (uint32_t j = 0; j < rows; j++) {
      // Signed arithmetic lets a cell that left come out negative. Moving the origin from 10 to 12
      // sends old column 5 to 3, while old column 1 gives -1 and is skipped.
      int32_t c = (int32_t)oldX0 + (int32_t)k - newX0, r = (int32_t)oldY0 + (int32_t)j - newY0;
      if (c < 0 || r < 0 || (uint32_t)c >= cols || (uint32_t)r >= rows) continue;
      ClientMapCell& from = ClientWindow.cells[k * stride + j];
      ClientMapCell& to = moved[(uint32_t)c * stride + (uint32_t)r];
      to.area = from.area;
      to.appearanceList = from.appearanceList;
      to.flick = from.flick;
      to.appearance = from.appearance;
      to.shownAppearance = from.shownAppearance;
      to.occupants = from.occupants;
      // The list now belongs to the moved cell; without this, delete[] on the old array would free
      // nodes still in use.
      from.occupants = nullptr;
    }
  }
  delete[] ClientWindow.cells;
  ClientWindow.cells = moved;
}

void ClientClearMapWindow() {
  ForCellsInUse([](ClientMapCell& cell) { cell.Clear(); });
  // With this origin ordinary positions miss the window: x 1 gives column 32770 after 16-bit
  // wrapping, so ClientCellAt goes to the records.
  ClientMap.windowX = ClientMap.windowY = 0x7FFF;
}

void ClientClearWindowCells() {
  ForCellsInUse([](ClientMapCell& cell) { cell.Clear(); });
}

void ClientClearWindowFlicks() {
  // Only forgets the ids; the flicks themselves are not freed here.
  ForCellsInUse([](ClientMapCell& cell) { cell.flick = 0xFFFF; });
}

// ---- occupancy ----

void ClientAddOccupant(uint8_t kind, uint32_t index) {
  WalkFootprint(kind, index, [&](CellOccupant** head) { InsertOccupant(head, kind, index); });
}

void ClientRemoveOccupant(uint8_t kind, uint32_t index) {
  // The footprint is worked out again from the atom as it is now. Call this before its position,
  // step or bounds change and while the window is on the same level, or entries stay behind in the
  // cells it covered earlier.
  WalkFootprint(kind, index, [&](CellOccupant** head) { RemoveOccupantNode(head, kind, index); });
}

void ClientRegisterOccupant(uint8_t kind, uint32_t index) {
  // Registered even when the atom has no footprint yet, so a later rebuild can still place it.
  InsertOccupant(&Registrations, kind, index);
  ClientAddOccupant(kind, index);
}

void ClientUnregisterOccupantKind(uint8_t kind) {
  for (CellOccupant** at = &Registrations; *at;) {
    if ((*at)->kind == kind) {
      CellOccupant* gone = *at;
      *at = gone->next;
      delete gone;
    } else {
      // Advances only past a node that is kept; after an unlink the same link already leads to the
      // next candidate. Entries in the cells' own lists are not removed.
      at = &(*at)->next;
    }
  }
}

void ClientRebuildOccupants() {
  // Only adds entries, and pairs already present are skipped. Stale ones go only if
  // ClientClearOccupants runs first.
  for (CellOccupant* node = Registrations; node; node = node->next) ClientAddOccupant(node->kind, node->index);
}

void ClientClearOccupants() {
  ForAllocatedCells([](ClientMapCell& cell) { cell.FreeOccupants(); });
  for (uint32_t i = 0; i < ClientCellRecords.count; i++) ClientCellRecords.records[i]->cell.FreeOccupants();
}

void ClientFreeRegistrations() {
  FreeOccupantList(Registrations);
  Registrations = nullptr;
}

// ---- reset ----

void ClientResetMapState() {
  ConsoleFreePendingPrompts();
  // Every record pointer obtained earlier is invalid from here on. The window's array stays
  // allocated.
  ClientFreeCellRecords();
  ClientFreeRegistrations();
  ClientMapInfoDefaults(&ClientMap, false);
  ClientResetViewSetup();
  GlideEngineReset();
  ClientWideIds = 0;
  ClientServerVersion = 0;
  ClientAppearanceId = kClientNone;
  ClientEyeValue = NullValueRef();
  ClientAtomMessagesReset();
}

void ClientMapEngineReset() {
  ClientFreeMapWindow();
  ClientFreeCellRecords();
  ClientFreeRegistrations();
  ClientRunGridFree(kRunGridObjs);
  ClientRunGridFree(kRunGridMobs);
  for (ClientRunGrid* g : {&ClientObjGrid, &ClientMobGrid}) {
    // The pointer and its count are reset together, so neither grid claims cells it no longer has.
    free(g->cells);
    g->cells = nullptr;
    g->cellCount = 0;
  }
  ClientFreeImages();
  ClientKeyedAppearancesClear();
  ClientMapChanged = 0;
  ClientDeletionFlag = 0;
  ClientEyeDir = ClientEyeCardinal = 2;
  ClientTurfImagesRegroup = false;
  ClientAppearancesSinceSweep = ClientIconsSinceSweep = ClientAppearancesCreated = 0;
  GlideEngineReset();
  ClientViewListReset();
}
