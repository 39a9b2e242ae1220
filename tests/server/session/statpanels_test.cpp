// Stat panels: the client's Stat pass matched line by line against what the client holds, and
// the differences in message 106, read back by a small decoder of the message.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/session/clienthandlers.h"
#include "libvorn/server/session/statpanels.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "tests/testlib/miniworld.h"

namespace {

// Message 106 as the client reads it; values as their printable form ("n5", "tabc", "o12" ...).
struct StatUpdate {
  // Each bit of flags announces an optional section, in wire order: 1 a reference, 2 the panel
  // names, 4 the selected index, 8 a second reference. The changed and removed lists follow in
  // every message and have no bit.
  uint8_t flags = 0, echo = 0;
  std::vector<std::string> panels;
  // Stays -1 when bit 4 is clear, so a test can tell "no selection sent" from a selection of panel
  // 0.
  int selected = -1;
  struct Line {
    std::string name, value;
    uint16_t slot;
  };
  std::vector<Line> changed;
  std::vector<uint16_t> removed;
  // True only when decoding ended exactly at the message's length; a field read with the wrong
  // size shows up here.
  bool complete = false;
};

// Reads one type byte and then a payload whose size depends on it, moving the caller's cursor past
// both. The appearance and serial are read only to step over them: skipping one would shift every
// later field of the message.
std::string ReadRef(NetMsg& m, uint32_t& cur) {
  uint8_t type = 0;
  m.GetByte(type, cur);
  uint32_t id = 0, appearance = 0;
  uint16_t serial = 0;
  switch (type) {
    case 1: m.GetLong(id, cur), m.GetLong(appearance, cur); return "turf" + std::to_string(id);
    case 2: case 3:
      m.GetLong(id, cur), m.GetShort(serial, cur), m.GetLong(appearance, cur);
      return (type == 2 ? "o" : "m") + std::to_string(id);
    case 4: m.GetLong(id, cur), m.GetLong(appearance, cur); return "a" + std::to_string(id);
    case 6: return std::string("t") + m.GetString(cur);
    case 42: {
      m.GetLong(id, cur);
      float f;
      // The number travels as the raw bits of a float in a u32, so the bits are copied, not
      // converted. The cast to int drops any fraction: 5.0 prints as "n5", and 2.5 would print as
      // "n2".
      memcpy(&f, &id, 4);
      return "n" + std::to_string((int)f);
    }
    // These types take nothing beyond the type byte. A type with a payload needs its own case
    // above, or the fields after it are read from the wrong place.
    default: return type == 15 ? "list" : "null";
  }
}

// Copies the body into a message of its own and reads it from cursor 0. The order of the reads is
// the wire format, so the sections can't be swapped here. Both references are read for their
// length alone and their text is dropped.
StatUpdate Decode(const std::string& body) {
  NetMsg m(106);
  m.PutBytes(body.data(), (uint32_t)body.size());
  StatUpdate u;
  uint32_t cur = 0;
  m.GetByte(u.flags, cur);
  m.GetByte(u.echo, cur);
  if (u.flags & 1) ReadRef(m, cur);
  uint16_t n = 0;
  if (u.flags & 2) {
    m.GetShort(n, cur);
    for (uint16_t i = 0; i < n; ++i) u.panels.push_back(m.GetString(cur));
  }
  if (u.flags & 4) {
    uint16_t at = 0;
    m.GetShort(at, cur);
    u.selected = at;
  }
  if (u.flags & 8) ReadRef(m, cur);
  m.GetShort(n, cur);
  for (uint16_t i = 0; i < n; ++i) {
    StatUpdate::Line line;
    line.name = m.GetString(cur);
    line.value = ReadRef(m, cur);
    m.GetShort(line.slot, cur);
    u.changed.push_back(line);
  }
  m.GetShort(n, cur);
  for (uint16_t i = 0; i < n; ++i) {
    uint16_t slot = 0;
    m.GetShort(slot, cur);
    u.removed.push_back(slot);
  }
  u.complete = cur == m.length;
  return u;
}

// Stands in for the session's links during a test: each 106 is decoded as it is sent, so a test
// compares fields and not bytes, and other message types are ignored.
class RecordingLinks : public FakeLinks {
public:
  bool ServerLog(const char* text) override {
    log += text;
    return true;
  }
  void SentToClient(uint16_t index, const NetMsg* msg) override {
    (void)index;
    if (msg->type == 106) updates.push_back(Decode(std::string((const char*)msg->body, msg->length)));
  }
  std::vector<StatUpdate> updates;
  std::string log;
};

// MakeNumberValue is given the float's bit pattern, not its numeric value: 5 goes in as
// 0x40A00000.
Value Num(float f) { return MakeNumberValue(*(uint32_t*)&f); }

class StatPanelTest : public ::testing::Test {
protected:
  // The world is declared before the links and so is built first; only then do the recording links
  // take over the session hooks. The Stat proc is a hook that counts its runs and calls whatever
  // body holds at that moment, so a test can change the panel between passes by changing captured
  // variables.
  StatPanelTest() {
    InstalledSessionHooks = &links;
    InstalledInterpHooks = &world.procs;
    client = links.Connect("player");
    world.procs.byName[kPredefStat] = [this](const ProcHooks::Call&) {
      ++passes;
      body();
      return kNullValue;
    };
  }
  // Runs before any member is destroyed, so the link's record and the string table can still be
  // used for the cleanup. The hooks go back to the world's own clients because links is destroyed
  // before world, and the global pointer would otherwise outlive its object.
  ~StatPanelTest() override {
    Link* r = Rec();
    ReleaseStatPanels(r);
    ClearValue(&r->statObj);
    ClearValue(&r->statObjLoc);
    InstalledSessionHooks = &world.clients;
  }
  Link* Rec() { return links.GetLink(client); }
  uint32_t Id(const char* text) { return AddString(text); }
  void Panel(const char* name) { ClientStatPanel(client, Id(name)); }
  // A null name becomes 0xFFFF, the id for a line without a name.
  void Line(const char* name, Value v) { ClientStatLine(client, name ? Id(name) : 0xFFFF, v); }
  // One pass; the update it sent, or none.
  std::vector<StatUpdate> Pass() {
    // Cleared first, so the result holds only what this pass sent; an empty vector means that the
    // pass sent nothing.
    links.updates.clear();
    RunClientStat(client);
    return links.updates;
  }

  MiniWorld world;
  RecordingLinks links;
  uint16_t client;
  int passes = 0;
  // Starts as a lambda that does nothing, since calling an empty std::function throws.
  std::function<void()> body = [] {};
};

// Each step builds on what the earlier ones left with the client, so their order matters: two
// lines sent, none, one changed, one removed, one inserted.
TEST_F(StatPanelTest, OnlyDifferencesTravel) {
  float hp = 5;
  bool withMp = true, withLevel = false;
  body = [&] {
    Panel("Stats");
    if (withLevel) Line("level", Num(2));
    Line("hp", Num(hp));
    if (withMp) Line("mp", Num(3));
  };
  auto first = Pass();
  ASSERT_EQ(1u, first.size());
  EXPECT_TRUE(first[0].complete);
  // 6 is 2 + 4; neither reference is sent.
  EXPECT_EQ(6, first[0].flags);   // the panel list and the selection
  EXPECT_EQ(0, first[0].echo);
  EXPECT_EQ(std::vector<std::string>{"Stats"}, first[0].panels);
  EXPECT_EQ(0, first[0].selected);
  ASSERT_EQ(2u, first[0].changed.size());
  EXPECT_EQ("hp", first[0].changed[0].name);
  EXPECT_EQ("n5", first[0].changed[0].value);
  EXPECT_EQ(1, first[0].changed[1].slot);

  EXPECT_TRUE(Pass().empty());   // nothing changed: no message

  hp = 6;
  auto changed = Pass();
  ASSERT_EQ(1u, changed.size());
  // The client already holds the panel list and the selection, so no optional section is sent and
  // only slot 0 travels.
  EXPECT_EQ(0, changed[0].flags);
  EXPECT_EQ(1, changed[0].echo);
  ASSERT_EQ(1u, changed[0].changed.size());
  EXPECT_EQ("n6", changed[0].changed[0].value);
  EXPECT_EQ(0, changed[0].changed[0].slot);
  EXPECT_TRUE(changed[0].removed.empty());

  withMp = false;
  auto dropped = Pass();
  ASSERT_EQ(1u, dropped.size());
  EXPECT_TRUE(dropped[0].changed.empty());
  // The removal names the slot, not the line: mp was second, so slot 1 goes.
  EXPECT_EQ(std::vector<uint16_t>{1}, dropped[0].removed);

  // A line inserted before hp takes slot 0; hp keeps its value and is not resent.
  withLevel = true;
  auto inserted = Pass();
  ASSERT_EQ(1u, inserted.size());
  ASSERT_EQ(1u, inserted[0].changed.size());
  EXPECT_EQ("level", inserted[0].changed[0].name);
  EXPECT_EQ(0, inserted[0].changed[0].slot);
  EXPECT_TRUE(inserted[0].removed.empty());
  // statSlots is the server's picture of what the client holds. It must follow the insertion, [hp]
  // becoming [level, hp], or the next pass would compare against the wrong slots.
  ASSERT_EQ(2u, Rec()->statSlots.size());
  EXPECT_STREQ("hp", GetStringText(Rec()->statSlots[1]->name));
}

// An associative list gives one line per key, with the key as the name. A plain list gives
// nameless lines, and a list inside it is left out: 1, inner, 3 yields only "=n1" and "=n3".
TEST_F(StatPanelTest, NamelessListsShowTheirElements) {
  uint32_t assoc = AllocateList(0), plain = AllocateList(0), inner = AllocateList(0);
  Value a = MakeValue(assoc, kValList), p = MakeValue(plain, kValList), in = MakeValue(inner, kValList);
  ListSetAssoc(a, MakeValue(Id("a"), kValText), Num(1));
  ListSetAssoc(a, MakeValue(Id("b"), kValText), Num(2));
  ListAppend(in, Num(2));
  ListAppend(p, Num(1));
  ListAppend(p, in);
  ListAppend(p, Num(3));
  body = [&] {
    Panel("Inventory");
    Line(nullptr, a);
    Line(nullptr, p);
  };
  auto u = Pass();
  ASSERT_EQ(1u, u.size());
  std::vector<std::string> lines;
  for (auto& l : u[0].changed) lines.push_back(l.name + "=" + l.value);
  EXPECT_EQ((std::vector<std::string>{"a=n1", "b=n2", "=n1", "=n3"}), lines);
  DecRefCount(a), DecRefCount(p), DecRefCount(in);
}

TEST_F(StatPanelTest, StatOutsideAPassIsARuntimeError) {
  // Called directly and not from the Stat body, so no pass is running: the line must raise the
  // error and leave no slot behind.
  Line("hp", Num(1));
  ASSERT_EQ(1u, world.procs.runtimeErrors.size());
  EXPECT_EQ("unexpected stat", world.procs.runtimeErrors[0]);
  EXPECT_TRUE(Rec()->statSlots.empty());
}

TEST_F(StatPanelTest, SelectionOfAPanelThatVanishesFallsBackToTheFirst) {
  bool spells = true;
  float mana = 1;
  body = [&] {
    Panel("Stats");
    Line("hp", Num(1));
    if (spells) {
      Panel("Spells");
      Line("mana", Num(mana));
    }
  };
  Pass();
  // The player picks "Spells" (index 1, selection serial 2): its lines arrive, and keep coming
  // with the serial echoed on every later update.
  NetMsg pick(107);
  pick.PutShort(1);
  pick.PutByte(2);
  pick.PutString("Spells");
  // Drops the update of the first pass. The selection handler sends its own update without waiting
  // for the next pass, and that is the one checked below.
  links.updates.clear();
  HandleStatPanelSelect(&pick, client);
  ASSERT_EQ(1u, links.updates.size());
  EXPECT_EQ(2, links.updates[0].echo);
  EXPECT_EQ(1, links.updates[0].selected);
  ASSERT_EQ(1u, links.updates[0].changed.size());
  EXPECT_EQ("mana", links.updates[0].changed[0].name);
  // Each value differs from the one before it, mana having started at 1, so every pass has exactly
  // one line to send.
  for (float m : {2.0f, 3.0f}) {
    mana = m;
    auto u = Pass();
    ASSERT_EQ(1u, u.size());
    EXPECT_EQ(2, u[0].echo);
    ASSERT_EQ(1u, u[0].changed.size());
  }
  // The next pass no longer registers "Spells": the first panel is selected and Stat re-runs once
  // before the update goes out with "Stats"'s lines.
  spells = false;
  passes = 0;
  auto u = Pass();
  EXPECT_EQ(2, passes);
  ASSERT_EQ(1u, u.size());
  EXPECT_EQ(std::vector<std::string>{"Stats"}, u[0].panels);
  EXPECT_EQ(0, u[0].selected);
  ASSERT_EQ(1u, u[0].changed.size());
  EXPECT_EQ("hp", u[0].changed[0].name);
  // Nothing needs removing: the client held one line, mana in slot 0, and hp overwrites that same
  // slot.
  EXPECT_TRUE(u[0].removed.empty());
}

TEST_F(StatPanelTest, FirstPanelOfAClientBecomesTheShownOne) {
  body = [&] { Panel("Only"); };
  Pass();
  EXPECT_STREQ("Only", GetStringText(Rec()->statPanel));
  // One run is enough here: the panel becomes the shown one while Stat is still running, so no
  // second run is needed to collect its lines.
  EXPECT_EQ(1, passes);
}

TEST_F(StatPanelTest, StatObjectChoiceNeedsAThingTheClientWasShown) {
  uint32_t own = world.NewObj(), foreign = world.NewObj();
  uint32_t mob = world.NewMob();
  AssignValue(&Rec()->mob, MakeValue(mob, kValMob));
  ObjRecord* o = GetObj(own);
  (void)o;
  // Marks own as seen in this client's inventory. The foreign object exists in the world too but
  // has no such entry, which is the only difference between the two cases.
  ListEntry e{own, 0xFFFF, kListEntrySeen};
  Rec()->inventoryObjs.push_back(e);
  // The refused object comes first, while statObj has not yet been set by an accepted choice.
  for (auto [id, accepted] : {std::pair{foreign, false}, std::pair{own, true}}) {
    NetMsg m(106);
    m.PutByte(1);
    m.PutLong(id);
    SetClientStatObject(&m, client);
    EXPECT_EQ(accepted, ValuesEqual(Rec()->statObj, MakeValue(id, kValObj))) << id;
  }
  EXPECT_TRUE(Rec()->statObjChanged);
  // The entry and the mob were put into the record by hand, and the fixture's destructor clears
  // only the stat objects and panels.
  Rec()->inventoryObjs.clear();
  ClearValue(&Rec()->mob);
}

}  // namespace
