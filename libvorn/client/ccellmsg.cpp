// The map-cell messages: the window's cells after a move (18, 20, 97), their appearance lists
// (102) and areas (32), and the boxes of cell records dropped (201) or given turf appearances
// (202) and areas (203). Cell values come as ids with a run marker: the marker repeats the last
// value for itself and the next n cells.
#include <cstdint>

#include "libvorn/client/cappear.h"
#include "libvorn/client/catommsg.h"
#include "libvorn/client/centry.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/net/netmsg.h"

namespace {

// The window positions whose cells the last move kept (columns and rows); 0x7FFF: none.
struct KeptRect {
  int16_t col1 = 0x7FFF, col2 = 0x7FFF, row1 = 0x7FFF, row2 = 0x7FFF;
  bool Holds(int32_t col, int32_t row) const {
    return col1 != 0x7FFF && col >= col1 && col <= col2 && row >= row1 && row <= row2;
  }
};
KeptRect kept;

// The run state of cell values: the last value read and the cells still to take it.
struct CellValueReader {
  NetMsg& msg;
  uint32_t& cur;
  uint32_t last = kClientNone;
  uint32_t pending = 0;

  CellValueReader(NetMsg& m, uint32_t& c) : msg(m), cur(c) {}
  void Restart() {
    last = kClientNone;
    pending = 0;
  }
  // The next cell's value; false once the message is used up.
  bool Next(uint32_t* value) {
    if (pending) {
      pending--;
      *value = last;
      return true;
    }
    bool wide = ClientWideIds != 0;
    uint32_t v = 0;
    if (!msg.GetShortOrLong(v, wide, cur)) return false;
    if (v == (wide ? 0xFFFFFFFFu : 0xFFFEu)) {
      uint8_t n = 0;
      if (!msg.GetByte(n, cur)) return false;
      pending = n;
      *value = last;
      return true;
    }
    last = v;
    *value = v;
    return true;
  }
};

bool InsideMap(int32_t x, int32_t y) {
  return x >= 0 && y >= 0 && x < ClientMap.mapWidth && y < ClientMap.mapHeight;
}

// The window cells not kept and inside the map, row by row, each given the next value; stops when
// the message is used up.
template <class Apply>
void WalkWindow(CellValueReader& reader, Apply apply) {
  int32_t cols = ClientMap.windowWidth, rows = ClientMap.windowHeight;
  if (!ClientWindow.cells || cols <= 0 || rows <= 0) return;
  if (cols > ClientWindow.allocatedCols) cols = ClientWindow.allocatedCols;
  if (rows > ClientWindow.allocatedRows) rows = ClientWindow.allocatedRows;
  for (int32_t row = 0; row < rows; row++) {
    for (int32_t col = 0; col < cols; col++) {
      if (kept.Holds(col, row)) continue;
      if (!InsideMap((int32_t)(uint16_t)ClientMap.windowX + col, (int32_t)(uint16_t)ClientMap.windowY + row)) continue;
      uint32_t value;
      if (!reader.Next(&value)) return;
      apply(ClientWindow.cells[(size_t)col * ClientWindow.allocatedRows + row], value);
    }
  }
}

void SetTurf(ClientMapCell& cell, uint32_t value) {
  cell.shownAppearance = ClientEffectiveAppearance(cell.shownAppearance, cell.appearance, 0xFFFFFFFFu);
  cell.appearance = value;
}

void WindowMoved(NetMsg* msg, bool keepNothing) {
  uint16_t oldX = (uint16_t)ClientMap.windowX, oldY = (uint16_t)ClientMap.windowY, oldZ = (uint16_t)ClientMap.level;
  uint32_t cur = 0;
  uint16_t x0 = 0, y0 = 0, z = 0;
  msg->GetShort(x0, cur);
  msg->GetShort(y0, cur);
  msg->GetShort(z, cur);
  ClientClearOccupants();
  ClientUnregisterOccupantKind(1);
  ClientShiftMapWindow(oldX, oldY, oldZ, x0, y0, z);
  kept = KeptRect();
  if (!keepNothing && oldZ == z && oldX != 0x7FFF && oldY != 0x7FFF) {
    int32_t c = (int32_t)oldX - x0, r = (int32_t)oldY - y0;
    kept.col1 = (int16_t)c;
    kept.col2 = (int16_t)(c + ClientMap.windowWidth - 1);
    kept.row1 = (int16_t)r;
    kept.row2 = (int16_t)(r + ClientMap.windowHeight - 1);
    // A rectangle that lies wholly outside the window keeps nothing.
    if (c >= ClientMap.windowWidth || r >= ClientMap.windowHeight || c + ClientMap.windowWidth <= 0 ||
        r + ClientMap.windowHeight <= 0)
      kept = KeptRect();
  }
  CellValueReader reader(*msg, cur);
  WalkWindow(reader, [](ClientMapCell& cell, uint32_t value) {
    SetTurf(cell, value);
    ClientWantAppearance(value);
  });
  ClientRebuildOccupants();
  ClientRedrawFlag = 1;
  ClientAddRefreshFlags(0x01);
}

// One range: byte shape, x1, y1, z1 and, for a box, x2, y2, z2. False when the message is used up.
struct CellRange {
  uint16_t x1, y1, z1, x2, y2, z2;
};
bool ReadRange(NetMsg* msg, uint32_t& cur, CellRange* r) {
  uint8_t shape = 0;
  msg->GetByte(shape, cur);
  msg->GetShort(r->x1, cur);
  msg->GetShort(r->y1, cur);
  msg->GetShort(r->z1, cur);
  if (shape) {
    msg->GetShort(r->x2, cur);
    msg->GetShort(r->y2, cur);
    msg->GetShort(r->z2, cur);
  } else {
    r->x2 = r->x1;
    r->y2 = r->y1;
    r->z2 = r->z1;
  }
  return !msg->error;
}

// Every cell of each range gets the next value (run state per range); cells outside the map take
// their value and are skipped.
template <class Apply>
void WalkRanges(NetMsg* msg, Apply apply) {
  uint32_t cur = 0;
  CellValueReader reader(*msg, cur);
  while (cur < msg->length && !msg->error) {
    CellRange r;
    if (!ReadRange(msg, cur, &r)) return;
    // An empty side leaves nothing to visit (and nothing to read) however long the others are.
    if (r.z2 < r.z1 || r.y2 < r.y1 || r.x2 < r.x1) continue;
    reader.Restart();
    for (uint32_t z = r.z1; z <= r.z2; z++)
      for (uint32_t y = r.y1; y <= r.y2; y++)
        for (uint32_t x = r.x1; x <= r.x2; x++) {
          uint32_t value;
          if (!reader.Next(&value)) return;
          if (!InsideMap((int32_t)x, (int32_t)y)) continue;
          if (ClientCellRecord* record = ClientAddCellRecord((uint16_t)x, (uint16_t)y, (uint16_t)z))
            apply(record->cell, value);
        }
  }
}

}  // namespace

void ClientMsgWindowMove(NetMsg* msg) { WindowMoved(msg, true); }

void ClientMsgWindowMove20(NetMsg* msg) { WindowMoved(msg, false); }

void ClientMsgWindowRefill(NetMsg* msg) {
  ClientClearMapWindow();
  WindowMoved(msg, false);
}

void ClientMsgWindowAppearanceLists(NetMsg* msg) {
  if (ClientMap.windowHeight > 0) {
    uint32_t cur = 0;
    CellValueReader reader(*msg, cur);
    WalkWindow(reader, [](ClientMapCell& cell, uint32_t value) {
      cell.appearanceList = value;
      ClientRefAppearanceList(value);
    });
  }
  ClientRedrawFlag = 1;
}

void ClientMsgWindowAreas(NetMsg* msg) {
  uint32_t cur = 0;
  CellValueReader reader(*msg, cur);
  WalkWindow(reader, [](ClientMapCell& cell, uint32_t value) { cell.area = value; });
  if (cur < msg->length && !msg->error) {
    uint16_t count = 0;
    msg->GetShort(count, cur);
    bool wide = ClientWideIds != 0;
    for (uint32_t i = 0; i < count && !msg->error; i++) {
      uint32_t area = 0, appearance = 0;
      msg->GetShortOrLong(area, wide, cur);
      if (!msg->GetShortOrLong(appearance, wide, cur)) break;
      ClientPlaceArea(area, appearance);
    }
  }
  ClientRedrawFlag = 1;
  ClientAddRefreshFlags(0x01);
}

void ClientMsgCellsDropped(NetMsg* msg) {
  uint32_t cur = 0;
  while (cur < msg->length && !msg->error) {
    uint8_t skip = 0;
    uint16_t ranges = 0;
    msg->GetByte(skip, cur);
    msg->GetShort(ranges, cur);
    for (uint32_t i = 0; i < ranges && !msg->error; i++) {
      CellRange r;
      if (!ReadRange(msg, cur, &r) || skip || r.z2 < r.z1) continue;
      // Clipped to the map; only cells with a record have anything to drop, so the records in
      // the box are visited rather than its cells.
      int32_t x2 = r.x2 < ClientMap.mapWidth ? r.x2 : ClientMap.mapWidth - 1;
      int32_t y2 = r.y2 < ClientMap.mapHeight ? r.y2 : ClientMap.mapHeight - 1;
      for (uint32_t k = ClientCellRecords.count; k-- > 0;) {
        if (k >= ClientCellRecords.count) continue;
        const ClientCellRecord* rec = ClientCellRecords.records[k];
        if (rec->x >= r.x1 && rec->x <= x2 && rec->y >= r.y1 && rec->y <= y2 && rec->z >= r.z1 && rec->z <= r.z2)
          ClientDropCellRecordAt(k);
      }
    }
  }
  ClientRedrawFlag = 1;
  ClientAddRefreshFlags(0x01);
}

void ClientMsgCellTurfs(NetMsg* msg) {
  WalkRanges(msg, [](ClientMapCell& cell, uint32_t value) { SetTurf(cell, value); });
}

void ClientMsgCellAreas(NetMsg* msg) {
  WalkRanges(msg, [](ClientMapCell& cell, uint32_t value) { cell.area = value; });
  ClientRedrawFlag = 1;
  ClientAddRefreshFlags(0x01);
}
