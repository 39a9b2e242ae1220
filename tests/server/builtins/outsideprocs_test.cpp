// The world's scores, medals and Topic procs as far as they answer without the hub; savefile procs
// and the default save and load of a datum.
#include <gtest/gtest.h>

#include <string>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/waits.h"
#include "libvorn/server/savefile/sfile.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/server/world/worldcheck.h"
#include "libvorn/server/worldhubstate.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

const Value kWorld{kValWorld, {0, 0, 0}, 0};

class OutsideProcsTest : public ::testing::Test {
protected:
  OutsideProcsTest() {
    WorldRecord* r = EnsureWorldRecord();
    AssignStringId(&r->hub, w.Text("me.world"));
    AssignStringId(&r->hubPassword, w.Text("Xstored"));
    StoreStringsCrc();
    CheckWorldRecordCrc(true);
  }
  ~OutsideProcsTest() override { ResetWorldChecks(); }
  Value Call(uint32_t name, std::vector<Value> args) {
    bool taken = false;
    return CallOutsideBuiltinProc(kNullValue, name, kWorld, args.data(), (uint32_t)args.size(), nullptr, nullptr,
                                  &taken);
  }
  Value T(const char* s) { return MakeValue(w.Text(s), kValText); }
  std::string Show(const Value& v) {
    if (v.type == kValText) return "\"" + std::string(GetStringText(v.data)) + "\"";
    if (v.type == kValNumber) return std::to_string((int)ValueNumber(v));
    return v.type == kValNull ? "null" : "<" + std::to_string(v.type) + ">";
  }
  std::string Errors() {
    std::string e;
    for (const std::string& s : w.procs.runtimeErrors) e += (e.empty() ? "" : "|") + s;
    w.procs.runtimeErrors.clear();
    return e;
  }
  MiniWorld w;
};

TEST_F(OutsideProcsTest, AnswersThatNeedNoHub) {
  struct Case {
    uint32_t name;
    std::vector<Value> args;
    const char* result;
  } cases[] = {
      {kPredefGetScores, {MakeFloatValue(0)}, "\"\""},                      // no count: no request
      {kPredefGetScores, {MakeFloatValue(-3), MakeFloatValue(2)}, "\"\""},
      {kPredefSetScores, {T(""), T("score=1")}, "\"\""},                   // no key to set
      {kPredefGetScores, {T("alice"), T(""), T("")}, "\"\""},              // an empty hub path
      {kPredefGetMedal, {T("Gold"), T("Guest-12")}, "0"},                   // guests hold none
      {kPredefSetMedal, {T(""), T("alice")}, "0"},                          // no medal to set
      {kPredefClearMedal, {T("Gold"), MakeFloatValue(3)}, "0"},             // no key
      {kPredefGetMedal, {T("Gold"), T("alice"), T("")}, "0"},               // an empty hub path
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, Show(Call(c.name, c.args))) << GetStringText(c.name);
    EXPECT_EQ(0u, WaitEntryCount()) << GetStringText(c.name);
  }
  // With the hub fields changed behind the writers' back, every proc answers null.
  AssignStringId(&EnsureWorldRecord()->hubPassword, w.Text("Xforged"));
  for (uint32_t name : {kPredefGetScores, kPredefSetScores, kPredefGetMedal, kPredefSetMedal, kPredefClearMedal})
    EXPECT_EQ("null", Show(Call(name, {MakeFloatValue(10), T("x"), T("alice")}))) << GetStringText(name);
  EXPECT_EQ(0u, WaitEntryCount());
}

// A connected player's medals, as the hub last told them for the world's hub path, answer GetMedal
// and spare SetMedal and ClearMedal the hub where the answer is known. The hub's answer with
// result 2 brings the player's new medals to every link with that key.
TEST_F(OutsideProcsTest, AConnectedPlayersMedalsAnswerFirst) {
  uint16_t alice = w.clients.Connect("Alice");
  uint16_t bob = w.clients.Connect("Bob");
  w.clients.GetLink(alice)->hubParams = strdup("other.world=Gold;me.world=Gold,Silver\\,Star");
  w.clients.GetLink(bob)->hubParams = strdup("me.world=Tin");
  struct Case {
    uint32_t name;
    std::vector<Value> args;
    const char* result;
  } cases[] = {
      {kPredefGetMedal, {T("Gold"), T("alice")}, "1"},
      {kPredefGetMedal, {T("silver,star"), T("Alice")}, "1"},
      {kPredefGetMedal, {T("Silver"), T("Alice")}, "0"},
      {kPredefGetMedal, {T(""), T("Alice")}, "\"Gold;Silver,Star\""},
      {kPredefGetMedal, {T("Tin"), T("Alice"), T("other.world")}, "0"},   // another hub path's list
      {kPredefSetMedal, {T("Gold"), T("Alice")}, "0"},                   // held already
      {kPredefClearMedal, {T("Copper"), T("Alice")}, "0"},               // not held
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, Show(Call(c.name, c.args))) << GetStringText(c.name) << " " << Show(c.args[0]);
    EXPECT_EQ(0u, WaitEntryCount()) << GetStringText(c.name);
  }
  MedalActionReturn(2, "alice  me.world=Copper", 7);
  EXPECT_STREQ(w.clients.GetLink(alice)->hubParams, "me.world=Copper");
  EXPECT_STREQ(w.clients.GetLink(bob)->hubParams, "me.world=Tin");
  EXPECT_EQ("1", Show(Call(kPredefGetMedal, {T("Copper"), T("Alice")})));
  EXPECT_EQ("0", Show(Call(kPredefGetMedal, {T("Gold"), T("Alice")})));
  for (uint16_t i : {alice, bob}) {
    free(w.clients.GetLink(i)->hubParams);
    w.clients.GetLink(i)->hubParams = nullptr;
  }
}

TEST_F(OutsideProcsTest, WorldTopicPingCountsTheClients) {
  w.clients.Connect("alice");
  w.clients.Connect("bob");
  EXPECT_EQ("2", Show(Call(kPredefTopic, {T("ping")})));
  EXPECT_EQ("null", Show(Call(kPredefTopic, {T("Reboot")})));   // not the master: nothing
  EXPECT_EQ("null", Show(Call(kPredefTopic, {MakeFloatValue(1)})));
  // Without a host to allow it, OpenPort is refused: null, and the port stays closed.
  EXPECT_EQ("null", Show(Call(kPredefOpenPort, {MakeFloatValue(6123)})));
  EXPECT_EQ(0u, WorldOpenPort());
}

TEST_F(OutsideProcsTest, SavefileProcsOnARealFile) {
  QorvaHome home;
  TempDir dir;
  bool (*saved)(const char*, int) = FileAccessAnswer;
  FileAccessAnswer = [](const char*, int) { return true; };
  uint32_t id = AllocateSavefile();
  Value sf = MakeValue(id, kValSavefile);
  auto call = [&](uint32_t name, std::vector<Value> args) {
    bool taken = false;
    return CallOutsideBuiltinProc(kNullValue, name, sf, args.data(), (uint32_t)args.size(), nullptr, nullptr, &taken);
  };
  std::string path = dir.Sub("game.sav");
  EXPECT_EQ("null", Show(call(kPredefNew, {T(path.c_str()), MakeFloatValue(0)})));
  EXPECT_EQ("null", Show(call(kPredefWrite, {MakeFloatValue(5), T("score")})));
  EXPECT_EQ("5", Show(call(kPredefRead, {T("score")})));
  EXPECT_EQ("1", Show(call(kPredefImportText, {T("/"), T("level = \"two\"\n")})));
  EXPECT_EQ("\"two\"", Show(call(kPredefRead, {T("level")})));
  std::string exported = "\nscore = 5\nlevel = \"two\"\n";
  Value text = call(kPredefExportText, {T("/")});
  EXPECT_EQ("\"" + exported + "\"", Show(text));
  DecRefCount(text);
  // With a file the export is appended to it (its directories made first).
  std::string out = dir.Sub("logs/export.txt");
  Value file = MakeValue(w.Text(out.c_str()), kValFile);
  EXPECT_EQ("null", Show(call(kPredefExportText, {T("/"), file})));
  EXPECT_EQ("null", Show(call(kPredefExportText, {T("/"), file})));
  EXPECT_EQ(exported + exported, ReadFile(out));
  EXPECT_EQ("1", Show(call(kPredefLock, {MakeFloatValue(0)})));
  EXPECT_EQ("1", Show(call(kPredefUnlock, {})));
  EXPECT_EQ("", Errors());
  FreeAllSavefiles();
  FileAccessAnswer = saved;
}

TEST_F(OutsideProcsTest, ConfigSetsByLevelAndSafety) {
  QorvaHome home;
  EnvGuard env;
  ServerSafetyLevel saved = Life().safety;
  Life().safety = kSafetyTrusted;
  auto call = [&](uint32_t name, std::vector<Value> args) {
    bool taken = false;
    return CallOutsideBuiltinProc(kNullValue, name, kWorld, args.data(), (uint32_t)args.size(), nullptr, nullptr,
                                  &taken);
  };
  Value list = call(kPredefGetConfig, {T("keyban")});
  ASSERT_EQ(kValList, list.type);   // an empty store: an empty list
  EXPECT_EQ(0u, GetList(list.data)->count);
  DecRefCount(list);
  call(kPredefSetConfig, {T("SYSTEM/keyban"), T("bob"), T("reason=spam")});
  EXPECT_EQ("null", Show(call(kPredefGetConfig, {T("keyban"), T("bob")})));
  call(kPredefSetConfig, {T("user/Keyban"), T("bob"), T("x")});
  EXPECT_EQ("bad config set 'Keyban'", Errors());
  call(kPredefSetConfig, {T("user/keyban"), T("bob"), T("reason=spam")});
  EXPECT_EQ("\"reason=spam\"", Show(call(kPredefGetConfig, {T("keyban"), T("bob")})));
  EXPECT_NE(nullptr, GetConfig("bob", kConfigKeyban, kConfigUser));
  list = call(kPredefGetConfig, {T("keyban")});
  ASSERT_EQ(kValList, list.type);
  EXPECT_EQ(1u, GetList(list.data)->count);
  DecRefCount(list);
  call(kPredefGetConfig, {T("nothing")});
  EXPECT_EQ("bad config set", Errors());
  // The environment: every name in trusted mode; outside it only the CGI request's, and a write
  // asks the host (none here: refused).
  env.Set("VORN_TEST_SECRET", "hidden");
  env.Set("QUERY_STRING", "a=1");
  EXPECT_EQ("\"hidden\"", Show(call(kPredefGetConfig, {T("env"), T("VORN_TEST_SECRET")})));
  Life().safety = kSafetySafe;
  EXPECT_EQ("null", Show(call(kPredefGetConfig, {T("env"), T("VORN_TEST_SECRET")})));
  EXPECT_EQ("\"a=1\"", Show(call(kPredefGetConfig, {T("env"), T("QUERY_STRING")})));
  call(kPredefSetConfig, {T("env"), T("VORN_TEST_SECRET"), T("changed")});
  EXPECT_EQ("safe mode violation: tried to write 'changed' to 'VORN_TEST_SECRET' in configuration list 'env'.",
            Errors());
  EXPECT_STREQ("hidden", getenv("VORN_TEST_SECRET"));
  call(kPredefSetConfig, {T("user/keyban"), T("eve"), T("x")});   // the user level needs a yes
  EXPECT_EQ("safe mode violation: tried to write 'x' to 'eve' in configuration list 'keyban'.", Errors());
  EXPECT_EQ(nullptr, GetConfig("eve", kConfigKeyban, kConfigAny));
  Life().safety = saved;
}

}  // namespace

TEST_F(OutsideProcsTest, DatumSavesAndLoadsItsChangedVars) {
  QorvaHome home;
  TempDir dir;
  bool (*saved)(const char*, int) = FileAccessAnswer;
  FileAccessAnswer = [](const char*, int) { return true; };
  uint32_t id = AllocateSavefile();
  Value sf = MakeValue(id, kValSavefile);
  auto call = [&](uint32_t name, Value src, std::vector<Value> args) {
    bool taken = false;
    return CallOutsideBuiltinProc(kNullValue, name, src, args.data(), (uint32_t)args.size(), nullptr, nullptr, &taken);
  };
  Value a = MakeValue(w.NewObj(), kValObj);
  // Not a savefile: refused before anything is written.
  call(kPredefWrite, a, {MakeFloatValue(1)});
  call(kPredefRead, a, {});
  EXPECT_EQ("bad file|bad file", Errors());
  call(kPredefNew, sf, {T(dir.Sub("obj.sav").c_str()), MakeFloatValue(0)});
  SetSavefileCd(id, w.Text("/lamp"));
  WriteBuiltinVar(a, kPredefName, T("lamp"));
  call(kPredefWrite, a, {sf});
  EXPECT_EQ("\"lamp\"", Show(call(kPredefRead, sf, {T("name")})));
  EXPECT_NE(0u, FindDirEntry(id, kPredefName, 0, 0, true));
  // A var back at its initial value takes its old entry away.
  Value initial = GetTypeVarInitial(a, kPredefName);
  WriteBuiltinVar(a, kPredefName, initial);
  call(kPredefWrite, a, {sf});
  EXPECT_EQ(0u, FindDirEntry(id, kPredefName, 0, 0, true));
  WriteBuiltinVar(a, kPredefName, T("lamp"));
  call(kPredefWrite, a, {sf});
  WriteBuiltinVar(a, kPredefName, T("stone"));
  call(kPredefRead, a, {sf});
  Value name = ReadBuiltinVar(a, kPredefName);
  EXPECT_EQ("\"lamp\"", Show(name));
  DecRefCount(name);
  EXPECT_EQ("", Errors());
  FreeAllSavefiles();
  FileAccessAnswer = saved;
}

TEST_F(OutsideProcsTest, IsBannedByKeyAndByAddress) {
  QorvaHome home;
  ServerSafetyLevel saved = Life().safety;
  Life().safety = kSafetyTrusted;
  auto banned = [&](std::vector<Value> args) {
    Value v = Call(kPredefIsBanned, args);
    std::string s = v.type == kValList ? GetStringText(ListToParams(v)) : Show(v);
    DecRefCount(v);
    return s;
  };
  SetConfigEntry("bob", "reason=spam", kConfigKeyban, kConfigWorld);
  SetConfigEntry("10.1.", "reason=net", kConfigIpban, kConfigWorld);
  SetConfigEntry("10.2.3.4", "reason=one", kConfigIpban, kConfigWorld);
  // The canonical form finds the key; no key and nothing else given: not banned.
  EXPECT_EQ("reason=spam", banned({T("B o b")}));
  EXPECT_EQ("null", banned({T("alice")}));
  // An address ban covers whole parts of the address only.
  EXPECT_EQ("reason=net", banned({T("alice"), T("10.1.7.8")}));
  EXPECT_EQ("reason=one", banned({T("alice"), T("10.2.3.4")}));
  EXPECT_EQ("null", banned({T("alice"), T("10.2.3.45")}));
  EXPECT_EQ("null", banned({T("alice"), T("10.10.1.1")}));
  // The key seen from a new address: the key's entry remembers it, at the level it came from.
  EXPECT_EQ("reason=spam&address=1.2.3.4&computer_id=77", banned({T("bob"), T("1.2.3.4"), T("77")}));
  ConfigEntry* e = GetConfig("bob", kConfigKeyban, kConfigWorld);
  ASSERT_NE(nullptr, e);
  EXPECT_STREQ("reason=spam&address=1.2.3.4&computer_id=77", e->value);
  // Outside trusted mode a user-level entry is rewritten only after the host's yes (none here).
  Life().safety = kSafetySafe;
  SetConfigEntry("carl", "reason=x", kConfigKeyban, kConfigUser);
  EXPECT_EQ("reason=x&address=5.6.7.8", banned({T("carl"), T("5.6.7.8")}));
  EXPECT_STREQ("reason=x", GetConfig("carl", kConfigKeyban, kConfigUser)->value);
  EXPECT_EQ("", Errors());
  Life().safety = saved;
}
