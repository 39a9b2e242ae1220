// The engine facade: the shutdown flag, key opening and the guest key, history and prefixes, the
// list of installed worlds with its watcher, pages, pager texts and the layer-ordered items.
#include "libvorn/client/vornclient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/console.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/hublink.h"
#include "libvorn/client/keystore.h"
#include "libvorn/net/keyfile.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/timelib.h"
#include "tests/testlib/headless_frontend.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"

namespace {

using vorntest::HeadlessFrontEnd;

// Holds its own strings, so the tests can read a page after SendPage has returned. A missing
// location is stored as "(none)" and a missing text or subject as "", so a null location stays
// distinct from an empty one.
struct Page {
  std::string text;
  std::vector<std::string> recipients;
  int32_t request;
  std::string location, subject;
  bool summon, email;
};
std::vector<Page> pages;
bool CapturePage(PageRecord* r) {
  Page p{r->text ? r->text : "", {}, r->request, r->location ? r->location : "(none)", r->subject ? r->subject : "",
         r->summon != 0, r->email != 0};
  for (uint16_t i = 0; i < r->count; i++) p.recipients.push_back(r->recipients[i]);
  pages.push_back(p);
  return true;
}

class FacadeTest : public ::testing::Test {
protected:
  // The process-wide stores are emptied before the front end is built, so each test starts without
  // keys or pages from an earlier one.
  void SetUp() override {
    // If this fails, fe stays null. googletest then skips the test body but still runs TearDown,
    // where deleting a null pointer does nothing.
    ASSERT_TRUE(InitSystemDirs());
    KeyFile::ResetNormalised();
    TheKeyStore().Reset();
    pages.clear();
    HubLinkPageCapture = CapturePage;
    fe = new HeadlessFrontEnd;
  }
  void TearDown() override {
    // The front end goes first, while the page capture is still installed and before the engine
    // state below is reset. That is why SetInputPrefix is called here without an object.
    delete fe;
    HubLinkPageCapture = nullptr;
    ClientEngineReset();
    SetInputPrefix(nullptr);
    TheKeyStore().Reset();
    KeyFile::ResetNormalised();
    TimerTable::ResetForTests();
    ResetDebugIOState();
  }
  // As a member it is built before SetUp and destroyed after TearDown, so it outlives each use of
  // the files below its path.
  vorntest::QorvaHome home;
  HeadlessFrontEnd* fe = nullptr;
};

TEST_F(FacadeTest, ShutdownRequestedOnlyWhenTheFlagIsFirstSet) {
  fe->SetShutdownClient(1);
  fe->SetShutdownClient(1);
  EXPECT_EQ(1, fe->Count("ShutdownRequested"));
  // Clearing the flag arms the notice again: the sets 1, 1, 0, 1 give two notices, one for each
  // change from 0 to 1.
  fe->SetShutdownClient(0);
  EXPECT_EQ(0, fe->IsShuttingDown());
  fe->SetShutdownClient(1);
  EXPECT_EQ(2, fe->Count("ShutdownRequested"));
  EXPECT_EQ(1, fe->IsShuttingDown());
}

TEST_F(FacadeTest, GuestFlagFollowsTheExactKeyName) {
  fe->OpenKey("guest", "pw", nullptr);
  EXPECT_EQ(0, fe->IsGuest()) << "lower case is another key";
  fe->OpenKey("Guest", "pw", nullptr);
  EXPECT_EQ(1, fe->IsGuest());
  // FetchKey sets the flag anew as OpenKey does, so another key name ends guest mode without a
  // separate call.
  fe->FetchKey("Bob", "pw", "x", 0, nullptr);
  EXPECT_EQ(0, fe->IsGuest());
}

TEST_F(FacadeTest, GuestKeyIsAddedToTheKeyFileOnce) {
  ASSERT_EQ(0, fe->IsGuest());
  EXPECT_NE(0, fe->OpenGuestKey()) << "the built-in key opens with the built-in password";
  EXPECT_EQ(1, fe->IsGuest());
  std::string keys = vorntest::ReadFile(home.home.path() + "/.qorva/key.txt");
  EXPECT_NE(std::string::npos, keys.find("BEGIN KEY Guest\n")) << keys;
  // A line with a lone backquote separates the key text from END KEY.
  EXPECT_NE(std::string::npos, keys.find("\n`\nEND KEY\n")) << keys;
  // 16 is the length of "BEGIN KEY Guest" (15) plus its newline, so line is the offset of the
  // first character of the key text.
  size_t line = keys.find("BEGIN KEY Guest\n") + 16;
  std::string text = keys.substr(line, keys.find('\n', line) - line);
  EXPECT_EQ(39u, text.size());
  fe->OpenGuestKey();
  // The whole file is compared, so the second call may neither append an entry nor rewrite the
  // stored one.
  std::string again = vorntest::ReadFile(home.home.path() + "/.qorva/key.txt");
  EXPECT_EQ(keys, again) << "a stored Guest key is not added twice";
}

TEST_F(FacadeTest, GuestKeyTextIsASetting) {
  // The setting must be in place before the key is first opened, because a Guest entry already in
  // the file is left as it is.
  TheConfig().Set("guest-key", "OTHERKEYTEXT", kConfigQorva, kConfigUser, false);
  fe->OpenGuestKey();
  std::string keys = vorntest::ReadFile(home.home.path() + "/.qorva/key.txt");
  EXPECT_NE(std::string::npos, keys.find("BEGIN KEY Guest\nOTHERKEYTEXT\n`\nEND KEY\n")) << keys;
}

TEST_F(FacadeTest, HistoryAndPrefixes) {
  EXPECT_EQ(nullptr, fe->HistoryLine(20));
  EXPECT_EQ(nullptr, fe->HistoryLine(-1));
  // One row is the prefix before, the switch applied and the prefix expected after. Switching on
  // fills only an empty prefix, so "say " survives SetSayPrefix(1). Switching off clears only the
  // switch's own prefix, compared without regard to case: "SAY \"" goes, "shout " stays.
  struct Case {
    const char* start;
    void (*act)(HeadlessFrontEnd*);
    const char* after;
  } cases[] = {
      {nullptr, [](HeadlessFrontEnd* f) { f->SetAltPrefix(1); }, ".alt "},
      {".ALT ", [](HeadlessFrontEnd* f) { f->SetAltPrefix(1); }, ".ALT "},
      {".alt ", [](HeadlessFrontEnd* f) { f->SetAltPrefix(0); }, nullptr},
      {"say ", [](HeadlessFrontEnd* f) { f->SetAltPrefix(0); }, "say "},
      {nullptr, [](HeadlessFrontEnd* f) { f->SetSayPrefix(1); }, "say \""},
      {"say ", [](HeadlessFrontEnd* f) { f->SetSayPrefix(1); }, "say "},
      {"SAY \"", [](HeadlessFrontEnd* f) { f->SetSayPrefix(0); }, nullptr},
      {"shout ", [](HeadlessFrontEnd* f) { f->SetSayPrefix(0); }, "shout "},
  };
  for (const Case& c : cases) {
    // Each row sets its own starting prefix, so no row depends on the one before it.
    fe->SetInputPrefix(c.start);
    c.act(fe);
    const char* now = fe->InputPrefix();
    // Null is turned into "(none)" on both sides because a std::string must not be built from a
    // null pointer.
    EXPECT_EQ(std::string(c.after ? c.after : "(none)"), std::string(now ? now : "(none)"))
        << (c.start ? c.start : "(none)");
  }
  fe->SetInputPrefix("say \"");
  EXPECT_EQ(1, fe->HasSayPrefix());
  EXPECT_EQ(0, fe->HasAltPrefix());
}

TEST_F(FacadeTest, InstalledWorldsAreListedAndWatched) {
  fe->ListInstalledWorlds(0);
  EXPECT_EQ(0, fe->Count("UpgradeList")) << "0 only clears the watch";
  Config& c = TheConfig();
  // The kConfigMyHub entries are the installed worlds, with their fields packed as name=value
  // pairs.
  c.Set("games.quest", "title=Quest&type=&file=quest.qzb&version=3", kConfigMyHub, kConfigUser, false);
  c.Set("bob.demoworld", "file=demo.qzs&version=1", kConfigMyHub, kConfigUser, false);
  c.Set("x.plain", "", kConfigMyHub, kConfigUser, false);
  // The same name under kConfigHub supplies what the hub knows. For bob.demoworld the installed
  // entry says version 1 and this one 7, so newest is 7 and the title comes from here.
  c.Set("bob.demoworld", "title=Demo World&version=7&info=news", kConfigHub, kConfigUser, false);
  fe->ListInstalledWorlds(1);
  ASSERT_EQ(1, fe->Count("UpgradeList"));
  ASSERT_EQ(3u, fe->upgradeRows.size());
  // Keyed by name, so the checks do not depend on the order in which the rows arrive.
  std::map<std::string, HeadlessFrontEnd::UpgradeRow> rows;
  for (auto& r : fe->upgradeRows) rows[r.name] = r;
  EXPECT_EQ("Quest", rows["games.quest"].title);
  EXPECT_EQ("game", rows["games.quest"].type) << "an empty type with a .qzb file";
  EXPECT_FLOAT_EQ(3.0f, rows["games.quest"].installed);
  EXPECT_FLOAT_EQ(0.0f, rows["games.quest"].newest);
  EXPECT_FALSE(rows["games.quest"].hasInfo) << "no hub entry";
  EXPECT_EQ("Demo World", rows["bob.demoworld"].title) << "from the hub entry";
  // Neither entry has a type field; the file demo.qzs makes it a demo, as quest.qzb makes the
  // other a game.
  EXPECT_EQ("demo", rows["bob.demoworld"].type);
  EXPECT_FLOAT_EQ(7.0f, rows["bob.demoworld"].newest);
  EXPECT_EQ("news", rows["bob.demoworld"].info);
  EXPECT_EQ("plain", rows["x.plain"].title) << "the part after the last dot";
  EXPECT_EQ("", rows["x.plain"].type);

  c.Set("new.world", "version=2", kConfigMyHub, kConfigUser, false);
  c.SaveAll();
  EXPECT_TRUE(vorntest::PumpLoop(2000, [&] { return fe->Count("UpgradeList") == 2; })) << "the watcher runs it again";
  // Four rows, not 3 + 4 = 7: each run replaces the rows of the run before.
  EXPECT_EQ(4u, fe->upgradeRows.size());
  fe->ListInstalledWorlds(0);
  c.Set("other.world", "version=2", kConfigMyHub, kConfigUser, false);
  c.SaveAll();
  // The loop has to turn once more, or the count would stay at 2 merely because a watcher had no
  // chance to fire.
  vorntest::PumpLoop(50);
  EXPECT_EQ(2, fe->Count("UpgradeList")) << "not while unwatched";
}

TEST_F(FacadeTest, PagesGoToEachKeyOnce) {
  const char* names[] = {"Bob", "bob", "B-o.b", "Alice"};
  EXPECT_EQ(1, fe->SendPage("hi \\the there", names, 4, 1, 2, "more"));
  ASSERT_EQ(1u, pages.size());
  // Bob, bob and B-o.b are one key once case and punctuation are ignored. The first spelling is
  // the one kept, so four names give two recipients.
  EXPECT_EQ((std::vector<std::string>{"Bob", "Alice"}), pages[0].recipients);
  EXPECT_EQ(-1, pages[0].request);
  EXPECT_EQ("(none)", pages[0].location) << "no connection, no location text";
  EXPECT_EQ("more", pages[0].subject);
  EXPECT_EQ(std::string::npos, pages[0].text.find('\\')) << "the text's macros are compiled: " << pages[0].text;
}

TEST_F(FacadeTest, PagerTextsLoseTheirMarkup) {
  // The carriage return and newline together become one <br>, <li> becomes "- ", and the <i> pair
  // vanishes while its content stays.
  EXPECT_EQ("a<br>- bc", PagerTextFromHtml("a\r\n<li>b<i>c</i>"));
  // Tag names match in either case, and a tag that is never closed takes the rest of the text with
  // it.
  EXPECT_EQ("x- y", PagerTextFromHtml("x<LI>y<unclosed"));
  EXPECT_EQ("", PagerTextFromHtml(nullptr));
  // Without a hub link the relay drops the text.
  EXPECT_EQ(0, fe->SendPagerText("a", 1));
  EXPECT_EQ(0, fe->LeavePager());
  EXPECT_EQ((std::vector<std::string>{"1"}), fe->Last("ShowClient"));
}

TEST_F(FacadeTest, TracedMethodsMarkEntryAndReturnOnlyWhileTracing) {
  std::string path = home.home.path() + "/.qorva/cfg/trace.txt";
  fe->ResetWorld();
  EXPECT_EQ("", vorntest::ReadFile(path)) << "nothing without tracing";
  TraceEnabled = 1;
  fe->SetShutdownClient(0);
  // Switched off straight after the one traced call, so the log is not filled by the steps that
  // follow.
  TraceEnabled = 0;
  ResetDebugIOState();
  std::string log = vorntest::ReadFile(path);
  size_t first = log.find("client/vornclient");
  ASSERT_NE(std::string::npos, first) << log;
  // The search resumes one character past the first hit, so it can only be satisfied by a second
  // mark.
  EXPECT_NE(std::string::npos, log.find("client/vornclient", first + 1)) << "entry and return: " << log;
  EXPECT_NE(std::string::npos, log.find("SetShutdownClient(0)\n")) << log;
}

}  // namespace
