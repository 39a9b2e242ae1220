/*
 * Interns texts in the string table and checks ids, growth, reference counts and who owns the
 * buffer. A text is stored once, and adding it again returns the same id without taking a
 * reference. A run-time string is freed when DecStringRef brings its count back to 0 in a loaded
 * world, which is why many tests call IncStringRef and then DecStringRef to kill one.
 */
#include "libvorn/server/world/strings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "libvorn/server/world/slots.h"
#include "libvorn/server/world/wtables.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/recording_debugio.h"

namespace {

TEST(StringTableTest, GrowthStepsAndTheSkippedSlot) {
  // 0 -> 1 -> ... -> 16 -> 18: a sixteenth plus one.
  uint32_t n = 0;
  std::vector<uint32_t> seen;
  // The step is n + n / 16 + 1 in whole numbers: 15 goes to 16, 16 to 18 and 18 to 20.
  for (int i = 0; i < 18; ++i) seen.push_back(n = NextSlotCount(n));
  std::vector<uint32_t> want = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 20};
  EXPECT_EQ(want, seen);
  EXPECT_EQ(0x10001u, NextSlotCount(61681));   // 61681 + 3856 would be exactly 65536
  EXPECT_EQ(0x10000u, FirstGrownId(0xFFFF));
  // Growth is cut off at kMaxRuntimeSlots, and from there 0 says that the table cannot grow.
  EXPECT_EQ(kMaxRuntimeSlots, NextSlotCount(kMaxRuntimeSlots - 5));
  EXPECT_EQ(0u, NextSlotCount(kMaxRuntimeSlots));
}

TEST(StringTableTest, AFullTableOf0xFFFFSlotsGivesId0x10000) {
  MiniWorld world;
  SetStringSlotCountForTest(0xFFFF);
  uint32_t id = AddString("after the gap");
  EXPECT_EQ(0x10000u, id);
  EXPECT_STREQ("after the gap", GetString(id)->text);
  EXPECT_EQ(69631u, StringSlotCount());   // 0xFFFF + 0xFFFF / 16 + 1
  EXPECT_FALSE(IsLiveString(0xFFFF));
  // The next one takes the highest free slot, not the next one up.
  EXPECT_EQ(StringSlotCount() - 1, AddString("top"));
}

TEST(StringTableTest, NewStringsTakeTheHighestFreeSlot) {
  MiniWorld world;
  uint32_t a = world.Text("alpha"), b = world.Text("beta"), c = world.Text("gamma");
  (void)a;
  IncStringRef(b);
  IncStringRef(c);
  DecStringRef(b);
  DecStringRef(c);
  EXPECT_FALSE(IsLiveString(b));
  EXPECT_FALSE(IsLiveString(c));
  EXPECT_EQ(std::max(b, c), world.Text("delta"));
  EXPECT_EQ(std::min(b, c), world.Text("epsilon"));
}

TEST(StringTableTest, RandomInternAndFreeAgreeWithASet) {
  MiniWorld world;
  std::mt19937 rng(7);
  std::set<std::string> live;
  std::map<std::string, uint32_t> ids;
  for (int step = 0; step < 20000; ++step) {
    std::string text;
    int len = (int)(rng() % 6);
    // The bytes 0x80 and 0xFF are negative where char is signed, so the mix also covers the
    // comparison of such texts.
    for (int i = 0; i < len; ++i) text += (char)("ab\x80\xFF"[rng() % 4]);
    // The k keeps the text from being empty, since the empty text has the fixed id 0.
    text = "k" + text;
    if (rng() % 3) {
      uint32_t id = AddString(text.c_str());
      ASSERT_NE(0xFFFFu, id);
      if (live.count(text)) {
        ASSERT_EQ(ids[text], id) << step;
      } else {
        // A new string starts at count 0. One reference is taken per live text, so the single
        // DecStringRef below frees it.
        IncStringRef(id);
      }
      live.insert(text);
      ids[text] = id;
    } else if (!live.empty()) {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      DecStringRef(ids[*it]);
      ASSERT_FALSE(IsLiveString(ids[*it]));
      // it points into live, so ids has to be erased first, while *it can still be read.
      ids.erase(*it);
      live.erase(it);
    }
  }
  for (const auto& t : live) {
    EXPECT_EQ(ids[t], FindString(t.c_str()));
    EXPECT_EQ(t, GetString(ids[t])->text);
  }
}

TEST(StringTableTest, OwnershipOfTheTextPassed) {
  MiniWorld world;
  uint32_t id = world.Text("owned text");
  char* again = strdup("owned text");
  EXPECT_EQ(id, AddStringOwned(again));   // freed by the table (the sanitizer build checks it)
  char* fresh = strdup("fresh owned");
  // A new text adopts the buffer, so the caller must not free it afterwards.
  uint32_t f = AddStringOwned(fresh);
  EXPECT_EQ(fresh, GetString(f)->text);   // the very buffer is kept
  char kept[] = "kept by caller";
  uint32_t k = AddString(kept);
  EXPECT_NE(kept, GetString(k)->text);
  EXPECT_EQ(0u, InternString(nullptr, false, true));   // the empty text
  EXPECT_EQ(0, GetString(id)->count);   // interning again takes no reference
}

TEST(StringTableTest, MacrosAreCompiledBeforeInterning) {
  MiniWorld world;
  uint32_t id = AddMacroString("\\red text");
  ASSERT_NE(0xFFFFu, id);
  EXPECT_EQ((char)0xFF, GetString(id)->text[0]);
  EXPECT_EQ(id, AddMacroString("\\red text"));
}

TEST(StringTableTest, KeyForms) {
  MiniWorld world;
  uint32_t key = world.Text("Some_Body-9@x!");
  // The canonical form lowers the case and drops _, - and !, while the other keeps case, _ and -
  // and drops just the !. Both keep the @.
  EXPECT_STREQ("somebody9@x", GetString(CanonicalKeyString(key))->text);
  EXPECT_STREQ("Some_Body-9@x", GetString(KeyCharsString(key))->text);
  EXPECT_EQ(0xFFFFu, CanonicalKeyString(0));
  EXPECT_EQ(0xFFFFu, KeyCharsString(0xFFFF));
}

TEST(StringTableTest, BadIdsReadAsTheSharedEmptyRecord) {
  MiniWorld world;
  uint32_t gone = world.Text("gone");
  IncStringRef(gone);
  DecStringRef(gone);
  // These are the reserved id, the first id past the table, one far past it, and a freed slot.
  for (uint32_t id : {0xFFFFu, StringSlotCount(), StringSlotCount() + 100, gone}) {
    EXPECT_STREQ("", GetString(id)->text) << id;
    EXPECT_EQ(0xFFFF, GetString(id)->count) << id;
  }
}

TEST(StringTableTest, CompiledStringsStayRunTimeOnesGo) {
  MiniWorld world;
  IncStringRef(3);
  DecStringRef(3);
  EXPECT_TRUE(IsLiveString(3));   // a predefined name of the compiled world
  uint32_t rt = world.Text("run time");
  IncStringRef(rt);
  world.SetLoaded(false);
  DecStringRef(rt);
  EXPECT_TRUE(IsLiveString(rt));   // no world loaded: a count of 0 frees nothing
  world.SetLoaded(true);
  // Loading the world again frees nothing by itself; the count has to fall to 0 once more.
  IncStringRef(rt);
  DecStringRef(rt);
  EXPECT_FALSE(IsLiveString(rt));
}

TEST(StringTableTest, BadRefReportsByPlace) {
  MiniWorld world;
  RecordingDebugIO io;
  uint32_t dead = world.Text("dead");
  IncStringRef(dead);
  DecStringRef(dead);
  // The place in the report is the source file and line if there is a file, else the proc name,
  // else nothing.
  struct Case {
    const char* file;
    uint16_t line;
    const char* proc;
    std::string want;
  } cases[] = {
      {"file.qz", 12, "procname", "BUG: Bad ref (6:" + std::to_string(dead) + ") in IncRefCount(QZ file.qz:12)\n"},
      {"", 0, "procname", "BUG: Bad ref (6:" + std::to_string(dead) + ") in IncRefCount(QZ procname)\n"},
      {"", 0, "", "BUG: Bad ref (6:" + std::to_string(dead) + ") in IncRefCount\n"},
  };
  for (const Case& c : cases) {
    io.Clear();
    world.procs.sourceFile = c.file;
    world.procs.sourceLine = c.line;
    world.procs.procName = c.proc;
    IncStringRef(dead);
    EXPECT_EQ(c.want, io.Joined());
  }
  io.Clear();
  // 0xFFFF and ids past the table are passed over in silence; the reports above came from a freed
  // slot inside it.
  IncStringRef(0xFFFF);
  DecStringRef(0xFFFF);
  DecStringRef(StringSlotCount() + 5);
  EXPECT_EQ("", io.Joined());
  world.SetLoaded(false);
  IncStringRef(dead);
  EXPECT_EQ("", io.Joined());   // no world: no report
}

}  // namespace
