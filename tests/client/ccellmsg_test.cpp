// Map-cell messages: window moves with the kept rectangle and the run marker, cells outside the
// map, appearance lists and areas of the window, and the boxes of cell records.
#include <gtest/gtest.h>

#include <vector>

#include "libvorn/client/cappear.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/ctick.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/debugio.h"
#include "tests/testlib/headless_frontend.h"
#include "tests/testlib/servermsgwriter.h"

namespace {

using vorntest::HeadlessFrontEnd;
using vorntest::ServerMsgWriter;

class CellMsgTest : public ::testing::Test {
protected:
  void SetUp() override {
    fe = new HeadlessFrontEnd;
    ClientWideIds = 1;
    ClientMap.mapWidth = 10;
    ClientMap.mapHeight = 10;
    ASSERT_TRUE(ClientSetMapWindowSize(3, 3));
    ClientMap.windowX = ClientMap.windowY = 0;
    ClientMap.level = 0;
  }
  void TearDown() override {
    delete fe;
    ClientEngineReset();
    ClientWideIds = 0;
    ResetDebugIOState();
  }
  void Send(NetMsg& m) { ClientMessageDispatch(&m); }
  uint32_t Marker() const { return w.wideIds ? 0xFFFFFFFFu : 0xFFFEu; }
  // The appearances of the window, row by row.
  static std::vector<uint32_t> Turfs() {
    std::vector<uint32_t> out;
    for (int r = 0; r < ClientMap.windowHeight; r++)
      for (int c = 0; c < ClientMap.windowWidth; c++)
        out.push_back(ClientWindow.cells[(size_t)c * ClientWindow.allocatedRows + r].appearance);
    return out;
  }
  // Message 18 or 20 to (x0, y0, z) with the given cell values.
  NetMsg& Move(uint16_t type, uint16_t x0, uint16_t y0, uint16_t z, std::vector<uint32_t> ids) {
    w.Begin(type).Short(x0).Short(y0).Short(z);
    for (uint32_t id : ids) w.Id(id);
    return w.msg;
  }
  HeadlessFrontEnd* fe = nullptr;
  ServerMsgWriter w;
};

TEST_F(CellMsgTest, RunMarkerFillsTheWindowInEitherIdWidth) {
  for (bool wide : {true, false}) {
    ClientWideIds = wide;
    w.wideIds = wide;
    w.Begin(18).Short(0).Short(0).Short(0).Id(5).Id(Marker()).Byte(7).Id(9);
    Send(w.msg);
    EXPECT_EQ(std::vector<uint32_t>(9, 5), Turfs()) << "wide " << wide;
    EXPECT_NE(nullptr, ClientAppearanceByIndex(5)) << "the value is referenced";
  }
}

TEST_F(CellMsgTest, MovesReadOnlyTheCellsThatCameIn) {
  Send(Move(18, 0, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
  Send(Move(20, 1, 0, 0, {10, 11, 12}));
  EXPECT_EQ((std::vector<uint32_t>{2, 3, 10, 5, 6, 11, 8, 9, 12}), Turfs()) << "one column east re-reads one column";
  Send(Move(20, 1, 0, 1, {21, 22, 23, 24, 25, 26, 27, 28, 29}));
  EXPECT_EQ((std::vector<uint32_t>{21, 22, 23, 24, 25, 26, 27, 28, 29}), Turfs()) << "a level change re-reads all";
  Send(Move(18, 1, 0, 1, {31, 32, 33, 34, 35, 36, 37, 38, 39}));
  EXPECT_EQ(31u, Turfs()[0]) << "message 18 keeps nothing";
  Send(w.Begin(97).Short(1).Short(0).Short(1).Id(40).Id(Marker()).Byte(8).msg);
  EXPECT_EQ(std::vector<uint32_t>(9, 40), Turfs()) << "97 clears and re-reads every cell";
}

TEST_F(CellMsgTest, CellsOutsideTheMapTakeNoValue) {
  // Columns 8 and 9 lie on the map, column 10 does not; rows 0-2 all do.
  Send(Move(18, 8, 0, 0, {1, 2, 3, 4, 5, 6}));
  EXPECT_EQ((std::vector<uint32_t>{1, 2, kClientNone, 3, 4, kClientNone, 5, 6, kClientNone}), Turfs());
}

TEST_F(CellMsgTest, AppearanceListsAndAreasOfTheWindow) {
  Send(Move(18, 0, 0, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1}));
  Send(w.Begin(102).Id(4).Id(Marker()).Byte(6).Id(6).msg);
  EXPECT_EQ(4u, ClientWindow.cells[0].appearanceList);
  EXPECT_EQ(6u, ClientWindow.cells[2 * 3 + 2].appearanceList);
  Send(w.Begin(32).Id(2).Id(Marker()).Byte(6).Id(3).Short(1).Id(2).Id(50).msg);
  EXPECT_EQ(3u, ClientWindow.cells[2 * 3 + 2].area);
  ASSERT_NE(nullptr, ClientAreaByIndex(2));
  EXPECT_EQ(50u, ClientAreaByIndex(2)->appearance);
  // A short body stops the walk: the rest keep their values.
  Send(w.Begin(32).Id(8).msg);
  EXPECT_EQ(8u, ClientWindow.cells[0].area);
  EXPECT_EQ(2u, ClientWindow.cells[1].area);
}

TEST_F(CellMsgTest, RecordRanges) {
  auto box = [&](uint16_t x1, uint16_t y1, uint16_t z1, uint16_t x2, uint16_t y2, uint16_t z2) {
    w.Byte(1).Short(x1).Short(y1).Short(z1).Short(x2).Short(y2).Short(z2);
  };
  // 202: a box of four cells outside the window (two of them outside the map), then a range with
  // z2 < z1 that consumes its fields only, then a single cell.
  w.Begin(202);
  box(8, 5, 0, 11, 5, 0);
  w.Id(7).Id(Marker()).Byte(3);
  box(1, 1, 3, 1, 1, 2);
  box(5, 0, 0, 4, 65535, 65535);   // no column at all: nothing to visit in its rows and levels
  w.Byte(0).Short(4).Short(4).Short(0).Id(9);
  Send(w.msg);
  ASSERT_NE(nullptr, ClientFindCellRecord(8, 5, 0));
  EXPECT_EQ(7u, ClientFindCellRecord(9, 5, 0)->cell.appearance);
  EXPECT_EQ(nullptr, ClientFindCellRecord(10, 5, 0)) << "outside the map";
  EXPECT_EQ(nullptr, ClientFindCellRecord(1, 1, 2));
  EXPECT_EQ(9u, ClientFindCellRecord(4, 4, 0)->cell.appearance) << "the empty ranges did not shift the values";

  // 203: a run pending at the end of one range does not carry into the next.
  w.Begin(203);
  box(8, 5, 0, 8, 5, 0);
  w.Id(3).Id(Marker()).Byte(5);
  w.Byte(0).Short(9).Short(5).Short(0).Id(Marker()).Byte(0);
  Send(w.msg);
  EXPECT_EQ(3u, ClientFindCellRecord(8, 5, 0)->cell.area);
  EXPECT_EQ(kClientNone, ClientFindCellRecord(9, 5, 0)->cell.area) << "the next range starts with no last value";

  // A short 202 stops at its end; a huge box of 201 returns at once and drops what it covers.
  w.Begin(202);
  box(0, 0, 0, 65535, 65535, 65535);
  w.Id(2);
  Send(w.msg);
  EXPECT_EQ(2u, ClientFindCellRecord(0, 0, 0)->cell.appearance);
  EXPECT_EQ(nullptr, ClientFindCellRecord(1, 0, 0));
  w.Begin(201).Byte(0).Short(1);
  box(0, 0, 0, 65535, 65535, 65535);
  w.Byte(1).Short(1).Byte(0).Short(4).Short(4).Short(0);
  Send(w.msg);
  EXPECT_EQ(0u, ClientCellRecords.count) << "every record dropped; the skip group changes nothing";
}

}  // namespace
