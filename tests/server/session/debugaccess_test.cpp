// Debug access: who gets it in which world, the status report, the object view and the proc
// profiler's report and its message 181.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/session/clienthandlers.h"
#include "libvorn/server/session/debugaccess.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/qorvahome.h"

namespace {

// Checks who is granted debug access and what the debug tools then send, with fake links in place
// of a network. The fixture points InstalledSessionHooks at a RecordingLinks, so session code
// reports to it: texts for a client gather in delivered and are read back through Told, while
// whole messages gather in sent. Each test prepares a link and the bits of WorldFlags, calls the
// code under test and compares the text it produced. WorldFlags and the hooks are global, so the
// fixture puts both back afterwards.
class RecordingLinks : public FakeLinks {
public:
  void SentToClient(uint16_t index, const NetMsg* msg) override {
    (void)index;
    // The body is copied by its length, so zero bytes inside it are kept and the record outlives
    // the message.
    sent.push_back({msg->type, std::string((const char*)msg->body, msg->length)});
  }
  std::vector<std::pair<uint16_t, std::string>> sent;
};

class DebugTest : public ::testing::Test {
protected:
  DebugTest() {
    InstalledSessionHooks = &links;
    savedFlags = WorldFlags;
  }
  ~DebugTest() override {
    WorldFlags = savedFlags;
    // links is declared after world and so is destroyed first; the hooks must stop pointing at it
    // before that happens.
    InstalledSessionHooks = &world.clients;
  }
  // The texts each client was told, in order.
  std::vector<std::string> Told(uint16_t client) {
    // Filters by client but clears nothing: texts pile up over several calls until a test empties
    // links.delivered itself.
    std::vector<std::string> t;
    for (auto& [c, note] : links.delivered)
      if (c == client) t.push_back(note.text);
    return t;
  }
  uint16_t AddProc(const char* path, const char* name) {
    auto* rec = new ProcRecord{};
    rec->name = world.Text(name);
    rec->path = world.Text(path);
    // The proc is a name and a path alone; its other references get 0xFFFF, the value these tests
    // also use for a mob without a client.
    rec->code = rec->arguments = rec->locals = rec->desc = rec->category = 0xFFFF;
    World().procs.push_back(rec);
    // A proc's id is its place in the table, here the entry just appended.
    return (uint16_t)(World().procs.size() - 1);
  }

  // Declared first, so it is set up before world and links and torn down after them.
  vorntest::QorvaHome home;
  MiniWorld world;
  RecordingLinks links;
  uint32_t savedFlags;
};

TEST_F(DebugTest, AccessTable) {
  ASSERT_TRUE(SetConfigValue("boss", "1", kConfigAdmin));
  enum Kind { kLocal, kAdmin, kOther, kNoAddress, kCgi };
  // A local client needs just a debug build. An admin also needs a world that authenticates.
  // Permission is settled before the build is looked at: a guest in a world without debug mode is
  // told of missing access, not to compile differently.
  struct Row {
    Kind kind;
    bool noAuthenticate, debugBuild, access;
    const char* told;
  } rows[] = {
      {kLocal, false, true, true, nullptr},
      {kLocal, true, true, true, nullptr},
      {kLocal, false, false, false, "You must compile in debug mode (#define DEBUG).\n"},
      {kAdmin, false, true, true, nullptr},
      {kAdmin, true, true, false, "You do not have debug access!\n"},
      {kAdmin, false, false, false, "You must compile in debug mode (#define DEBUG).\n"},
      {kOther, false, true, false, "You do not have debug access!\n"},
      {kOther, false, false, false, "You do not have debug access!\n"},
      // A network link whose address is unknown, and a web request, are not this machine.
      {kNoAddress, false, true, false, "You do not have debug access!\n"},
      {kCgi, false, true, false, "You do not have debug access!\n"},
  };
  for (const Row& row : rows) {
    // Delivered texts are not emptied between rows, so the comparison relies on each row's client
    // having an index of its own.
    uint16_t c = links.Connect(row.kind == kAdmin ? "boss" : "guest");
    Link* r = links.GetLink(c);
    r->address = row.kind == kNoAddress ? 0xFFFF : world.Text("10.0.0.7");
    // A web request is marked local as well, which shows that isCgi outweighs isLocal.
    r->isLocal = row.kind == kLocal || row.kind == kCgi;
    r->isCgi = row.kind == kCgi;
    r->verified = 1;
    // Both bits are cleared before the row's own are set, so nothing carries over from the row
    // before.
    WorldFlags = (WorldFlags & ~(kWorldNoAuthenticate | kWorldDebugBuild)) |
                 (row.noAuthenticate ? (uint32_t)kWorldNoAuthenticate : 0u) | (row.debugBuild ? (uint32_t)kWorldDebugBuild : 0u);
    // The refusal text is delivered by this very call, so it has to come before Told is read.
    EXPECT_EQ(row.access, HasDebugAccess(c)) << c;
    std::vector<std::string> want;
    if (row.told) want.push_back(row.told);
    EXPECT_EQ(want, Told(c)) << c;
  }
}

// The object view reads every var without taking the thing's references from it.
TEST_F(DebugTest, ObjectViewLeavesTheVarsItShows) {
  uint16_t c = links.Connect("guest");
  Link* r = links.GetLink(c);
  r->isLocal = 1;
  WorldFlags |= kWorldDebugBuild;
  uint32_t mob = world.NewMob();
  // The view is addressed to a mob; this index is what leads from the mob to the client that is
  // told.
  GetMob(mob)->clientIndex = c;
  Value obj = MakeValue(world.NewObj(), kValObj);
  uint32_t name = AddString("a lamp seen twice");
  WriteBuiltinVar(obj, kPredefName, MakeValue(name, kValText));
  // Shown twice on purpose: a view that released a reference it did not own could leave the name
  // dead after the first pass or spoil the second.
  for (int i = 0; i < 2; ++i) {
    ShowDebugView(MakeValue(mob, kValMob), obj);
    ASSERT_TRUE(IsLiveString(name));
    EXPECT_STREQ("a lamp seen twice", GetStringText(name));
  }
  ASSERT_EQ(2u, Told(c).size());
  EXPECT_NE(std::string::npos, Told(c)[1].find("a lamp seen twice")) << Told(c)[1];
  // The index belongs to links, and the fixture switches the hooks back to world.clients before
  // the world goes, so the mob lets go of it here.
  GetMob(mob)->clientIndex = 0xFFFF;
}

TEST_F(DebugTest, StatusReportCountsSleepingRunsOfAProc) {
  WorldFlags |= kWorldDebugBuild;
  uint16_t c = links.Connect("admin");
  links.GetLink(c)->isLocal = 1;
  uint16_t napper = AddProc("/mob/proc/nap", "nap"), once = AddProc("/obj/proc/<b>once</b>", "once");
  // Runs of the two procs are interleaved to show that they are counted by proc: three naps become
  // one line ending in 3, while a single run is listed without a number.
  for (uint16_t p : {napper, once, napper, napper}) {
    auto* run = new ProcInstance;
    run->procId = p;
    QueueSleeper(run, 50);
  }
  SendStatusReport(c);
  // Emptied before the first ASSERT, which would leave the test early and the runs still queued.
  ReleaseSleepQueue();
  std::vector<std::string> told = Told(c);
  ASSERT_EQ(1u, told.size());
  EXPECT_EQ(0u, told[0].find("Connections: <a href=qorva://?[0x5000000]_debug>")) << told[0];
  // The path of the second proc contains markup, so it must arrive escaped.
  EXPECT_NE(std::string::npos, told[0].find("\nRun Time: 0s\nSleeping procs:\n/mob/proc/nap 3\n"
                                            "/obj/proc/&lt;b&gt;once&lt;/b&gt;\n"))
      << told[0];
}

TEST_F(DebugTest, ProfilerReportAndMessage181) {
  WorldFlags |= kWorldDebugBuild;
  // Cleared so that the flag found set below can only come from the request.
  WorldFlags &= ~kWorldProfiler;
  uint16_t c = links.Connect("admin");
  links.GetLink(c)->isLocal = 1;
  uint16_t quick = AddProc("/proc/quick", "quick"), slow = AddProc("/proc/slow", "slow"), idle = AddProc("/proc/idle", "idle");
  (void)idle;
  // The first request switches profiling on by itself: nothing was counted yet.
  PrintCpuProfile(c, nullptr, 0, 0);
  EXPECT_TRUE(WorldFlags & kWorldProfiler);
  ASSERT_EQ(1u, Told(c).size());
  EXPECT_NE(std::string::npos, Told(c)[0].find("<p>Status: waiting for procs to execute</p></body></html>\n"));
  EXPECT_EQ(132, links.delivered.back().second.type);
  EXPECT_EQ("Profile Report", links.delivered.back().second.second);

  // quick: 4 calls, 0.4 s self; slow: 1 call, 0.3 s self. Totals put quick first, averages slow.
  ProcProfile* q = GetProcProfile(quick);
  // Counter 0 holds the calls and counter 6 the self time in microseconds, so 400000 prints as
  // 0.400. Counter 3 prints as whole seconds in the next column, and counter 1, set for slow, in
  // the one after: 1.000 and 2.000.
  q->counters[0] = 4, q->counters[5] = 0, q->counters[6] = 400000, q->counters[3] = 1;
  ProcProfile* s = GetProcProfile(slow);
  s->counters[0] = 1, s->counters[5] = 0, s->counters[6] = 300000, s->counters[1] = 2;
  for (int avg : {0, 1}) {
    // Emptied so that the first text found is the report of this pass.
    links.delivered.clear();
    PrintCpuProfile(c, nullptr, 0, avg);
    std::string html = Told(c).at(0);
    size_t at = html.find("<table border=1>");
    ASSERT_NE(std::string::npos, at) << html;
    std::string table = html.substr(at);
    if (avg == 0) {
      EXPECT_EQ(0u, table.find("<table border=1><tr><th>Proc</th><th>Self CPU Time</th>"));
      EXPECT_NE(std::string::npos, table.find("<tr><td>/proc/quick</td><td>0.400</td><td>1.000</td><td>0.000</td>"
                                              "<td>4</td></tr>\n<tr><td>/proc/slow</td><td>0.300</td><td>0.000</td>"
                                              "<td>2.000</td><td>1</td></tr>\n</table>"))
          << table;
      EXPECT_NE(std::string::npos, html.find("profiling: [<b>Total</b>]"));
    } else {
      EXPECT_EQ(0u, table.find("<table border=1><tr><th>Proc</th><th>Self CPU Time / Call</th>"));
      // Divided by its 4 calls, quick's 0.4 s becomes 0.100 and its 1 s becomes 0.250, so slow, at
      // 0.300 for its single call, moves ahead.
      EXPECT_NE(std::string::npos, table.find("<tr><td>/proc/slow</td><td>0.300</td><td>0.000</td><td>2.000</td>"
                                              "<td>1</td></tr>\n<tr><td>/proc/quick</td><td>0.100</td><td>0.250</td>"))
          << table;
    }
    // A proc without calls is left out of the table in both orders.
    EXPECT_EQ(std::string::npos, table.find("idle"));
  }

  // Message 181: ignored without debug access; otherwise the lines of the procs with calls.
  uint16_t other = links.Connect("visitor");
  links.GetLink(other)->address = world.Text("10.1.1.1");
  NetMsg ask(181);
  ask.PutString("");
  ask.PutByte(0);
  HandleProfilerRequest(&ask, other);
  // Unlike HasDebugAccess in the table above, the request is dropped without even a refusal text.
  EXPECT_TRUE(links.sent.empty());
  EXPECT_TRUE(Told(other).empty());
  HandleProfilerRequest(&ask, c);
  ASSERT_EQ(1u, links.sent.size());
  std::string body = links.sent[0].second;
  EXPECT_EQ(1, body[0]);
  EXPECT_EQ(2, body[1]);
  // The text begins after five leading bytes and ends at a zero byte. It names procs without their
  // path, in the order of total self time, with the calls last.
  EXPECT_EQ("quick,0.400,1.000,0.000,4\nslow,0.300,0.000,2.000,1\n", std::string(body.c_str() + 5));
  // "off" with clear: switched off and zeroed.
  NetMsg off(181);
  off.PutString("off");
  off.PutByte(1);
  HandleProfilerRequest(&off, c);
  EXPECT_FALSE(WorldFlags & kWorldProfiler);
  EXPECT_EQ(0u, GetProcProfile(quick)->counters[0]);
}

}  // namespace
