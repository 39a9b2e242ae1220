// The map view: the cell stream codec, the turf view as the eye moves (4 against 5 cells), a
// level change and a refresh, the map's corner, the obj view cut at 100 entries, and the eye
// inside a container. The client's side is a small mirror that decodes the messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/appearancemsgs.h"
#include "libvorn/server/session/clientsettings.h"
#include "libvorn/server/session/mapview.h"
#include "libvorn/server/session/mapviewindex.h"
#include "libvorn/server/session/viewgeometry.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/changestamp.h"
#include "libvorn/server/world/deletion.h"
#include "libvorn/server/world/mapcells.h"
#include "libvorn/server/world/pixelbox.h"
#include "libvorn/server/world/placement.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/setters.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#include "tests/testlib/miniworld.h"

namespace {

// The client's reading of a cell stream: an id, or the marker 0xFFFFFFFF with a byte n for n + 1
// more copies of the last id (0xFFFF before the first).
std::vector<uint32_t> DecodeCells(NetMsg& m, uint32_t& cur) {
  std::vector<uint32_t> ids;
  uint32_t last = 0xFFFF, v;
  while (cur + 4 <= m.length && m.GetLong(v, cur)) {
    if (v != 0xFFFFFFFFu) {
      ids.push_back(last = v);
      continue;
    }
    uint8_t n = 0;
    m.GetByte(n, cur);
    ids.insert(ids.end(), n + 1u, last);
  }
  return ids;
}

TEST(CellStream, RunsRoundTripAndUseTheMarker) {
  struct Row {
    std::vector<std::pair<uint32_t, int>> runs;   // id, copies
    uint32_t bytes;
  } rows[] = {
      {{{7, 1}}, 4},
      {{{7, 2}}, 8},                 // two copies: the id twice
      {{{7, 3}}, 9},                 // id, marker, 0
      {{{7, 10}}, 9},                // id, marker, 8
      {{{7, 255}}, 9},
      {{{7, 256}}, 9},
      {{{7, 257}}, 13},              // the byte stops at 254: a new run

      {{{7, 600}}, 27},
      {{{0xFFFF, 3}, {5, 1}}, 9},    // a leading 0xFFFF repeats the stream's start value
      {{{1, 1}, {2, 2}, {1, 1}, {2, 1}}, 20},
  };
  for (const Row& row : rows) {
    NetMsg m(20);
    uint32_t last = 0xFFFF, count = 0;
    std::vector<uint32_t> want;
    for (auto [id, n] : row.runs)
      for (int i = 0; i < n; ++i) PutRunLengthId(&m, id, &last, &count), want.push_back(id);
    FinishCellStream(&m, last, count);
    uint32_t cur = 0;
    EXPECT_EQ(want, DecodeCells(m, cur)) << row.bytes;
    EXPECT_EQ(row.bytes, m.length) << want.size();
  }
}

class RecordingLinks : public FakeLinks {
public:
  void SentToClient(uint16_t index, const NetMsg* msg) override {
    (void)index;
    if (msg->type != 38) sent.push_back(*msg);
  }
  bool HasUnsentOutput(uint16_t) override { return congested; }
  // The clients listed here are still marked changed by every new or released appearance.
  void MarkClientsForAppearances() override {
    FakeLinks::MarkClientsForAppearances();
    for (uint16_t i : markedByEveryAppearance)
      if (Link* r = GetLink(i)) r->viewChanged = 1;
  }
  std::vector<uint16_t> Types() const {
    std::vector<uint16_t> t;
    for (const NetMsg& m : sent) t.push_back(m.type);
    return t;
  }
  const NetMsg* Last(uint16_t type) const {
    for (size_t i = sent.size(); i-- > 0;)
      if (sent[i].type == type) return &sent[i];
    return nullptr;
  }
  std::vector<NetMsg> sent;
  bool congested = false;
  std::vector<uint16_t> markedByEveryAppearance;
};

class MapViewTest : public ::testing::Test {
protected:
  MapViewTest() : world(30, 30, 2) {
    InstalledSessionHooks = &links;
    world.StripeTurfColumns();   // each column its own turf appearance, one per level
    client = links.Connect("player");
    Link* r = Rec();
    r->index = client;
    mob = world.NewMob();
    AssignValue(&r->mob, MakeValue(mob, kValMob));
    GetMob(mob)->clientIndex = client;
    AssignValue(&r->eye, MakeValue(mob, kValMob));
    SetClientView(client, 5, 5, kNullValue);   // scan half 7, grid 7
    MoveTo(10, 10, 0);
  }
  ~MapViewTest() override {
    ReleaseClientViewState(Rec());
    ClearValue(&Rec()->mob);
    InstalledSessionHooks = &world.clients;
  }
  Link* Rec() { return links.GetLink(client); }
  void MoveTo(int x, int y, int z) { SetMobLoc(mob, TurfAt((uint16_t)x, (uint16_t)y, (uint16_t)z)); }
  // Updates the map; the turf message of the update (none: nullptr) and its cells as column
  // numbers ("c3"), with its box origin.
  struct Turfs {
    uint16_t type = 0;
    int left = 0, bottom = 0, z = 0;
    std::vector<std::string> cells;
  };
  Turfs Update() {
    links.sent.clear();
    UpdateClientMap(client);
    Turfs t;
    for (NetMsg& m : links.sent) {
      if (m.type != 20 && m.type != 18 && m.type != 97) continue;
      t.type = m.type;
      uint32_t cur = 0;
      uint16_t v;
      m.GetShort(v, cur), t.left = (int16_t)v;
      m.GetShort(v, cur), t.bottom = (int16_t)v;
      m.GetShort(v, cur), t.z = v;
      for (uint32_t id : DecodeCells(m, cur)) t.cells.push_back(GetStringText(GetAppearanceById(id)->name));
    }
    return t;
  }
  // What the world says the client must be shown of the box's new cells (rows bottom to top).
  static std::vector<std::string> Expected(int left, int bottom, int right, int top, int z, int skipFrom = 99,
                                           int skipTo = -1) {
    std::vector<std::string> cells;
    for (int y = bottom; y <= top; ++y)
      for (int x = left; x <= right; ++x)
        if (x >= 0 && y >= 0 && x < 30 && y < 30 && !(x >= skipFrom && x <= skipTo)) cells.push_back((z ? "u" : "c") + std::to_string(x));
    return cells;
  }

  // A new obj on loc with an appearance of its own (a first reference).
  uint32_t ObjWithLook(const char* name, uint32_t icon, int16_t pixelX, Value loc) {
    uint32_t obj = world.NewObj();
    Appearance look(GetAppearanceById(GetObj(obj)->appearance));
    look.name = AddString(name);
    look.icon = icon;
    look.pixelX = pixelX;
    AssignAppearanceId(&GetObj(obj)->appearance, InternAppearance(&look));
    SetObjLoc(obj, loc);
    return obj;
  }
  // A second client that watches the test's mob with the same view.
  uint16_t Watcher(const char* key) {
    uint16_t index = links.Connect(key);
    Link* w = links.GetLink(index);
    w->index = index;
    AssignValue(&w->mob, MakeValue(mob, kValMob));
    AssignValue(&w->eye, MakeValue(mob, kValMob));
    SetClientView(index, 5, 5, kNullValue);
    return index;
  }
  void Unwatch(uint16_t index) {
    ReleaseClientViewState(links.GetLink(index));
    ClearValue(&links.GetLink(index)->mob);
  }
  // The messages of one map update of a client.
  std::vector<NetMsg> UpdateOf(uint16_t index) {
    links.sent.clear();
    UpdateClientMap(index);
    return links.sent;
  }

  MiniWorld world;
  RecordingLinks links;
  uint16_t client;
  uint32_t mob;
};

// Icon sizes by resource: 77 eight tiles wide, 78 two, 79 three, 80 five; the rest one tile.
bool SizedIcon(uint32_t icon, uint16_t* w, uint16_t* h) {
  *w = icon == 77 ? 256 : icon == 78 ? 64 : icon == 79 ? 96 : icon == 80 ? 160 : 32;
  *h = icon == 79 ? 96 : 32;
  return true;
}

// The cells of the n ranges of a message 202 by place.
std::map<std::vector<int>, uint32_t> RangeCells(const NetMsg& msg) {
  NetMsg m(msg);
  std::map<std::vector<int>, uint32_t> cells;
  uint32_t cur = 0;
  uint8_t box = 0;
  while (cur < m.length && m.GetByte(box, cur)) {
    uint16_t c[6];
    for (int i = 0; i < (box ? 6 : 3); ++i) m.GetShort(c[i], cur);
    if (!box) c[3] = c[0], c[4] = c[1], c[5] = c[2];
    std::vector<std::vector<int>> places;
    for (int z = c[2]; z <= c[5]; ++z)
      for (int y = c[1]; y <= c[4]; ++y)
        for (int x = c[0]; x <= c[3]; ++x) places.push_back({x, y, z});
    size_t got = 0;
    uint32_t last = 0xFFFF, v;
    while (got < places.size() && m.GetLong(v, cur)) {
      uint8_t n = 0;
      if (v == 0xFFFFFFFFu) m.GetByte(n, cur), ++n;
      else last = v, n = 1;
      for (int k = 0; k < n && got < places.size(); ++k) cells[places[got++]] = last;
    }
  }
  return cells;
}

TEST_F(MapViewTest, TurfViewFollowsTheEye) {
  // The first update sends the whole view of the level: centre 10 - 7 = 3, 15 cells wide.
  Turfs first = Update();
  EXPECT_EQ(97, first.type);
  EXPECT_EQ(3, first.left);
  EXPECT_EQ(3, first.bottom);
  EXPECT_EQ(Expected(3, 3, 17, 17, 0), first.cells);
  EXPECT_EQ(Update().type, 0);   // nothing changed

  MoveTo(14, 10, 0);              // 4 cells: within the view's slack
  EXPECT_EQ(0, Update().type);
  MoveTo(15, 10, 0);              // 5 cells from the last centre: the newly exposed columns only
  Turfs scroll = Update();
  EXPECT_EQ(20, scroll.type);
  EXPECT_EQ(8, scroll.left);
  EXPECT_EQ(Expected(18, 3, 22, 17, 0), scroll.cells);

  RequestTurfRefresh(Rec());      // a turf changed in view: the whole view again
  Turfs refresh = Update();
  EXPECT_EQ(18, refresh.type);
  EXPECT_EQ(Expected(8, 3, 22, 17, 0), refresh.cells);

  MoveTo(15, 10, 1);              // another level
  Turfs level = Update();
  EXPECT_EQ(97, level.type);
  EXPECT_EQ(1, level.z);
  EXPECT_EQ(Expected(8, 3, 22, 17, 1), level.cells);

  // In the map's corner the box starts at 0 and no cell outside the map is written.
  MoveTo(0, 0, 1);
  Turfs corner = Update();
  EXPECT_EQ(20, corner.type);
  EXPECT_EQ(0, corner.left);
  EXPECT_EQ(0, corner.bottom);
  std::vector<std::string> fresh;
  for (int y = 0; y <= 14; ++y)
    for (int x = 0; x <= 14; ++x)
      if (!(x >= 8 && y >= 3)) fresh.push_back("u" + std::to_string(x));
  EXPECT_EQ(fresh, corner.cells);
}

TEST_F(MapViewTest, ManyObjsArriveAHundredAtATime) {
  Update();
  for (int i = 0; i < 150; ++i) {
    uint32_t obj = world.NewObj();
    SetObjLoc(obj, TurfAt((uint16_t)(8 + i % 5), 10, 0));
  }
  // A congested link gets one message 8; the rest follows at the next update.
  links.congested = true;
  Update();
  auto placed = [](const NetMsg* m) {
    NetMsg copy(*m);
    uint32_t cur = 0;
    uint8_t flags = 0, removed = 0, n = 0;
    copy.GetByte(flags, cur);
    uint16_t origin;
    if (flags & 2) copy.GetShort(origin, cur);
    if (flags & 4) copy.GetShort(origin, cur);
    copy.GetByte(removed, cur);
    copy.GetByte(n, cur);
    return (int)n;
  };
  std::vector<uint16_t> types = links.Types();
  ASSERT_EQ(1, (int)std::count(types.begin(), types.end(), 8));
  EXPECT_EQ(100, placed(links.Last(8)));
  links.congested = false;
  Update();
  ASSERT_NE(nullptr, links.Last(8));
  EXPECT_EQ(50, placed(links.Last(8)));
  // The order entries of the first hundred follow; then nothing is left to tell.
  for (int i = 0; i < 3 && links.Last(8); ++i) Update();
  EXPECT_EQ(nullptr, links.Last(8));
}

TEST_F(MapViewTest, AnEyeInAContainerShowsItsContents) {
  Update();
  uint32_t room = world.NewArea(), coin = world.NewObj();
  SetObjLoc(coin, MakeValue(room, kValArea));
  SetMobLoc(mob, MakeValue(room, kValArea));   // off the map: the eye's place is the area
  Update();
  std::vector<uint16_t> types = links.Types();
  EXPECT_NE(types.end(), std::find(types.begin(), types.end(), 33));
  const NetMsg* contents = links.Last(34);
  ASSERT_NE(nullptr, contents);
  NetMsg copy(*contents);
  uint32_t cur = 0, id = 0;
  uint16_t removed = 0, changed = 0;
  copy.GetShort(removed, cur), copy.GetShort(changed, cur), copy.GetLong(id, cur);
  EXPECT_EQ(0, removed);
  EXPECT_EQ(1, changed);
  EXPECT_EQ(coin, id);
  EXPECT_EQ(0x7FFF, Rec()->lastCenterX);   // the client left the map view
}

// An icon 8 tiles wide (the view's margins stop at 3): the cells beyond the view whose icons reach
// into it are refreshed with 202 and 203, and forgotten with 201 once the view moved away.
bool WideIcon(uint32_t icon, uint16_t* w, uint16_t* h) {
  *w = icon == 77 ? 256 : 32;
  *h = 32;
  return true;
}

TEST_F(MapViewTest, BigIconsBeyondTheViewAreRefreshedAndForgotten) {
  IconSizeQuery saved = AppearanceIconSize;
  AppearanceIconSize = WideIcon;
  uint32_t obj = world.NewObj();
  Appearance wide(GetAppearanceById(GetObj(obj)->appearance));
  wide.icon = 77;
  uint32_t id = InternAppearance(&wide);
  AssignAppearanceId(&GetObj(obj)->appearance, id);
  MoveTo(20, 20, 0);
  SetObjLoc(obj, TurfAt(7, 20, 0));   // 7 cells wide to its right: into the view that starts at 10
  Update();
  const NetMsg* refresh = links.Last(202);
  ASSERT_NE(nullptr, refresh);
  NetMsg copy(*refresh);
  uint32_t cur = 0;
  uint8_t kind = 9;
  uint16_t x = 0, y = 0, z = 9;
  copy.GetByte(kind, cur), copy.GetShort(x, cur), copy.GetShort(y, cur), copy.GetShort(z, cur);
  EXPECT_EQ(0, kind);
  EXPECT_EQ(7, x);
  EXPECT_EQ(20, y);
  std::vector<uint32_t> cells = DecodeCells(copy, cur);
  ASSERT_EQ(1u, cells.size());
  EXPECT_STREQ("c7", GetStringText(GetAppearanceById(cells[0])->name));
  EXPECT_NE(nullptr, links.Last(203));   // its area too
  EXPECT_EQ(nullptr, links.Last(201));

  // Far away the cell no longer matters: it is forgotten.
  MoveTo(20, 5, 1);
  Update();
  const NetMsg* forget = links.Last(201);
  ASSERT_NE(nullptr, forget);
  NetMsg f(*forget);
  cur = 0;
  uint16_t n = 0;
  f.GetByte(kind, cur), f.GetShort(n, cur), f.GetByte(kind, cur), f.GetShort(x, cur);
  EXPECT_EQ(1, n);
  EXPECT_EQ(7, x);
  EXPECT_TRUE(Rec()->pendingCells.empty());
  AppearanceIconSize = saved;
}

// Appearances that come and go recompute the views only when they move a reach maximum or the
// largest icon size: an unrelated one leaves the view alone (the pending big-icon cell below would
// otherwise be refreshed again).
TEST_F(MapViewTest, OnlyAMovedMaximumRecomputesTheViews) {
  IconSizeQuery saved = AppearanceIconSize;
  AppearanceIconSize = SizedIcon;
  MoveTo(20, 20, 0);
  ObjWithLook("wide", 77, 0, TurfAt(7, 20, 0));   // beyond the view, reaching into it
  ObjWithLook("shifted", 0xFFFF, 40, TurfAt(3, 3, 1));
  Update();
  ASSERT_NE(nullptr, links.Last(202));
  Update();
  auto viewMessages = [&] {
    std::vector<uint16_t> types;
    for (const NetMsg& m : links.sent)
      if (m.type != 7 && m.type != 8) types.push_back(m.type);
    return types;
  };
  EXPECT_EQ(std::vector<uint16_t>{}, viewMessages());
  auto margins = [&] { return std::vector<int16_t>(Rec()->viewMargins, Rec()->viewMargins + 4); };
  const std::vector<int16_t> settled = {4, 0, 0, 3};   // left, right, top, bottom
  EXPECT_EQ(settled, margins());

  uint32_t generation = AppearanceExtentGeneration();
  int marks = links.appearanceMarks;
  ObjWithLook("plain", 0xFFFF, 0, TurfAt(12, 12, 0));
  ObjWithLook("smaller", 80, 0, TurfAt(25, 25, 1));
  uint32_t less = ObjWithLook("less", 0xFFFF, 20, TurfAt(3, 3, 1));
  Update();
  EXPECT_LT(marks, links.appearanceMarks);
  EXPECT_EQ(generation, AppearanceExtentGeneration()) << "unchanged maxima";
  EXPECT_EQ(std::vector<uint16_t>{}, viewMessages());

  // A reach to the left, where none was: the margins grow, the view is resent with its pending
  // cell.
  uint32_t left = ObjWithLook("left", 0xFFFF, -40, TurfAt(3, 3, 1));
  EXPECT_NE(generation, AppearanceExtentGeneration());
  Update();
  EXPECT_EQ((std::vector<int16_t>{4, 2, 0, 3}), margins());
  EXPECT_NE(nullptr, links.Last(62));
  EXPECT_NE(nullptr, links.Last(202));
  // One that was never a maximum goes: nothing changes; the only leftward reach goes: back.
  generation = AppearanceExtentGeneration();
  --GetObj(less)->refs;
  DelObj(less);
  EXPECT_EQ(generation, AppearanceExtentGeneration());
  Update();
  EXPECT_EQ(std::vector<uint16_t>{}, viewMessages());
  --GetObj(left)->refs;
  DelObj(left);
  EXPECT_NE(generation, AppearanceExtentGeneration());
  Update();
  EXPECT_EQ(settled, margins());
  EXPECT_NE(nullptr, links.Last(62));

  // A maximum that changed without a notice (as a loaded world's icon sizes do) is taken up by the
  // next margins computed; going back again, it is noticed by the next appearance.
  world.context->extents[kReachMinusY].AddRef(64);
  Rec()->viewChanged = 1;
  Update();
  EXPECT_EQ((std::vector<int16_t>{4, 0, 2, 3}), margins());
  world.context->extents[kReachMinusY].Release(64);
  ObjWithLook("later", 0xFFFF, 0, TurfAt(12, 12, 0));
  Update();
  EXPECT_EQ(settled, margins());
  AppearanceIconSize = saved;
}

// A second client is still marked changed by every appearance, as all clients once were. Through
// appearances that come and go (some growing or shrinking the largest icon or a reach), the eye
// moving and things moving, both always have the same margins, and a last refresh sends both the
// same view: the same turfs, areas, objs and mobs and the same pending big-icon cells (which the
// marked client may have been sent earlier too).
TEST_F(MapViewTest, TheExtentGenerationGivesTheViewEveryMarkGives) {
  IconSizeQuery saved = AppearanceIconSize;
  AppearanceIconSize = SizedIcon;
  uint16_t marked = Watcher("marked");
  links.markedByEveryAppearance = {marked};
  std::mt19937 random(11);
  auto pick = [&](int n) { return (int)(random() % (uint32_t)n); };
  std::vector<uint32_t> objs;
  int rebuilds = 0, markedRebuilds = 0;
  auto sync = [&](int step) {
    NoteWorldChange();
    std::vector<NetMsg> own = UpdateOf(client), other = UpdateOf(marked);
    auto geometry = [](const std::vector<NetMsg>& sent) {
      std::vector<std::vector<uint8_t>> g;
      for (const NetMsg& m : sent)
        if (m.type == 62) g.emplace_back(m.body, m.body + m.length);
      return g;
    };
    auto count = [](const std::vector<NetMsg>& sent) {
      return (int)std::count_if(sent.begin(), sent.end(), [](const NetMsg& m) { return m.type == 202; });
    };
    rebuilds += count(own), markedRebuilds += count(other);
    ASSERT_EQ(geometry(own), geometry(other)) << "step " << step;
    Link* a = Rec();
    Link* b = links.GetLink(marked);
    ASSERT_EQ(0, memcmp(a->viewMargins, b->viewMargins, sizeof a->viewMargins)) << "step " << step;
    ASSERT_EQ(0, memcmp(a->objectMargins, b->objectMargins, sizeof a->objectMargins)) << "step " << step;
  };
  const uint32_t icons[] = {0xFFFF, 0xFFFF, 78, 79, 80, 77};
  const int16_t shifts[] = {0, 0, 0, 20, -40, 70, 100};
  for (int step = 0; step < 400; ++step) {
    int op = pick(10);
    Value cell = TurfAt((uint16_t)pick(30), (uint16_t)pick(30), (uint16_t)(pick(6) == 0));
    if (op < 4 || objs.empty()) {
      std::string name = "look" + std::to_string(step);
      objs.push_back(ObjWithLook(name.c_str(), icons[pick(6)], shifts[pick(7)], cell));
    } else if (op < 6) {
      size_t i = (size_t)pick((int)objs.size());
      --GetObj(objs[i])->refs;
      DelObj(objs[i]);
      objs.erase(objs.begin() + (long)i);
    } else if (op < 8) {
      SetObjLoc(objs[(size_t)pick((int)objs.size())], cell);
    } else {
      MoveTo(5 + pick(20), 5 + pick(20), pick(8) == 0);
    }
    if (pick(2) == 0) sync(step);
  }
  sync(400);
  RequestTurfRefresh(Rec());
  RequestTurfRefresh(links.GetLink(marked));
  NoteWorldChange();
  std::vector<NetMsg> own = UpdateOf(client), other = UpdateOf(marked);
  auto view = [](const std::vector<NetMsg>& sent) {
    std::map<uint16_t, std::vector<std::vector<uint8_t>>> bytes;
    for (const NetMsg& m : sent)
      if (m.type != 201 && m.type != 202) bytes[m.type].emplace_back(m.body, m.body + m.length);
    return bytes;
  };
  auto ranges = [](const std::vector<NetMsg>& sent) {
    std::map<std::vector<int>, uint32_t> cells;
    for (const NetMsg& m : sent)
      if (m.type == 202) cells.merge(RangeCells(m));
    return cells;
  };
  auto pending = [](const Link* r) {
    std::vector<std::vector<int>> cells;
    for (const CellRange& c : r->pendingCells) cells.push_back({c.x1, c.y1, c.z1, c.x2, c.y2, c.z2});
    std::sort(cells.begin(), cells.end());
    return cells;
  };
  EXPECT_EQ(1u, view(own).count(18));
  EXPECT_EQ(view(own), view(other));
  EXPECT_FALSE(ranges(own).empty());
  EXPECT_EQ(ranges(own), ranges(other));
  EXPECT_EQ(pending(Rec()), pending(links.GetLink(marked)));
  EXPECT_LT(rebuilds, markedRebuilds);   // the marked client was sent its pending cells more often
  links.markedByEveryAppearance.clear();
  Unwatch(marked);
  AppearanceIconSize = saved;
}

// Two clients watch the same mob; the second scans its whole area at every update (as after too
// many changes to keep), the first only what changed since its last scan. Through things
// created, moved, reordered, turned, shifted, resized, put in containers and deleted, and the eye
// moving, both are sent the same bytes.
TEST_F(MapViewTest, ChangedViewScansSendWhatWholeScansSend) {
  uint16_t whole = links.Connect("whole");
  Link* w = links.GetLink(whole);
  w->index = whole;
  AssignValue(&w->mob, MakeValue(mob, kValMob));
  AssignValue(&w->eye, MakeValue(mob, kValMob));
  SetClientView(whole, 5, 5, kNullValue);
  std::mt19937 random(7);
  auto pick = [&](int n) { return (int)(random() % (uint32_t)n); };
  std::vector<Value> things;
  int routed = 0;
  // Both clients update; each must have been sent the same messages.
  auto sync = [&](int step) {
    NoteWorldChange();   // as the proc that made the changes would
    routed += !Rec()->objsEntered.empty() || !Rec()->mobsEntered.empty();
    links.sent.clear();
    UpdateClientMap(client);
    std::vector<NetMsg> own = links.sent;
    links.sent.clear();
    w->enteredOverflow = 3;
    UpdateClientMap(whole);
    ASSERT_EQ(own.size(), links.sent.size()) << "step " << step;
    for (size_t i = 0; i < own.size(); ++i) {
      ASSERT_EQ(own[i].type, links.sent[i].type) << "step " << step;
      ASSERT_EQ(std::vector<uint8_t>(own[i].body, own[i].body + own[i].length),
                std::vector<uint8_t>(links.sent[i].body, links.sent[i].body + links.sent[i].length))
          << "step " << step << " message " << own[i].type;
    }
  };
  for (int step = 0; step < 600; ++step) {
    int op = pick(12);
    Value thing = things.empty() ? kNullValue : things[(size_t)pick((int)things.size())];
    Value cell = TurfAt((uint16_t)(4 + pick(14)), (uint16_t)(4 + pick(14)), (uint16_t)(pick(8) == 0));
    if (op < 2 || things.empty()) {
      Value t = pick(2) ? MakeValue(world.NewObj(), kValObj) : MakeValue(world.NewMob(), kValMob);
      t.type == kValObj ? SetObjLoc(t.data, cell) : SetMobLoc(t.data, cell);
      things.push_back(t);
    } else if (op < 5) {
      thing.type == kValObj ? SetObjLoc(thing.data, cell) : SetMobLoc(thing.data, cell);
    } else if (op == 5) {
      // The same turf again: the thing goes to the end of its chain.
      Value at = GetLoc(thing);
      if (at.type == kValTurf) thing.type == kValObj ? SetObjLoc(thing.data, at) : SetMobLoc(thing.data, at);
    } else if (op == 6) {
      SetAtomDir(thing.type, thing.data, (uint8_t)(1 << pick(4)));
    } else if (op == 7) {
      SetPixelX(thing.type, thing.data, (int16_t)(pick(3) * 4));
    } else if (op == 8 && pick(2)) {
      SetStepX(thing, (int16_t)pick(3));
    } else if (op == 8) {
      SetBounds(thing, (int16_t)pick(3), 0, (uint16_t)(32 - 8 * pick(2)), 32);
    } else if (op == 9 && things.size() > 1 && things[0].type == kValObj && !ValuesEqual(things[0], thing)) {
      thing.type == kValObj ? SetObjLoc(thing.data, things[0]) : SetMobLoc(thing.data, things[0]);
    } else if (op == 10 && thing.type == kValMob) {
      SetMobLoc(thing.data, kNullValue);
    } else if (op == 10 && !ValuesEqual(thing, things[0])) {
      --GetObj(thing.data)->refs;   // the record's own reference: nothing in the test holds it
      DelObj(thing.data);
      things.erase(std::find_if(things.begin(), things.end(), [&](const Value& v) { return ValuesEqual(v, thing); }));
    } else {
      MoveTo(8 + pick(8), 8 + pick(8), 0);
    }
    if (pick(3) == 0) sync(step);
  }
  // One field group at a time of a thing in view.
  Value seen = MakeValue(world.NewObj(), kValObj);
  SetObjLoc(seen.data, TurfAt(11, 11, 0));
  sync(-1);
  SetBounds(seen, 3, 0, 32, 32);
  sync(-2);
  SetBounds(seen, 3, 2, 32, 32);
  sync(-3);
  SetBounds(seen, 3, 2, 16, 32);
  sync(-4);
  SetBounds(seen, 3, 2, 16, 8);
  sync(-5);
  SetStepX(seen, 5);
  sync(-6);
  SetStepY(seen, 5);
  sync(-7);
  SetPixelY(kValObj, seen.data, 6);
  sync(-8);
  SetPixelZ(kValObj, seen.data, 6);
  sync(-9);
  SetAtomDir(kValObj, seen.data, 8);
  sync(-10);
  EXPECT_GT(routed, 20);   // the changed-view scans did take place
  ReleaseClientViewState(w);
  ClearValue(&w->mob);
}

// The view index lists a client under the regions of its view; a thing with a big icon that
// enters a cell redraws exactly the views that hold the cell; a cleared record leaves the index.
TEST_F(MapViewTest, TheViewIndexFollowsViewsAndLetsClientsGo) {
  uint16_t far = links.Connect("far");
  Link* f = links.GetLink(far);
  f->index = far;
  uint32_t farMob = world.NewMob();
  AssignValue(&f->mob, MakeValue(farMob, kValMob));
  AssignValue(&f->eye, MakeValue(farMob, kValMob));
  SetClientView(far, 5, 5, kNullValue);
  SetMobLoc(farMob, TurfAt(25, 25, 0));
  Update();
  UpdateClientMap(far);
  auto listed = [](int x, int y, int z, uint16_t index) {
    const std::vector<uint16_t>* near = ClientsNearCell(x, y, z);
    return near && std::find(near->begin(), near->end(), index) != near->end();
  };
  EXPECT_TRUE(listed(10, 10, 0, client));
  EXPECT_FALSE(listed(10, 10, 0, far));
  EXPECT_TRUE(listed(25, 25, 0, far));
  EXPECT_FALSE(listed(10, 10, 1, client));

  // The view moves: the index follows at the next update.
  MoveTo(10, 25, 0);
  Update();
  EXPECT_TRUE(listed(10, 25, 0, client));
  EXPECT_FALSE(listed(10, 3, 0, client));

  IconSizeQuery saved = AppearanceIconSize;
  AppearanceIconSize = WideIcon;
  uint32_t obj = world.NewObj();
  Appearance wide(GetAppearanceById(GetObj(obj)->appearance));
  wide.icon = 77;
  AssignAppearanceId(&GetObj(obj)->appearance, InternAppearance(&wide));
  Rec()->refreshMapView = f->refreshMapView = 0;
  SetObjLoc(obj, TurfAt(24, 24, 0));
  EXPECT_EQ(0, Rec()->refreshMapView);
  EXPECT_EQ(1, f->refreshMapView);
  AppearanceIconSize = saved;

  ReleaseClientViewState(f);
  EXPECT_FALSE(listed(25, 25, 0, far));
  EXPECT_TRUE(f->viewRegions.empty());
  ClearValue(&f->mob);
}

}  // namespace
