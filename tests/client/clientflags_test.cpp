// The client's flag sets, the view rotation of directions and offsets, the client savefile path
// and the configuration options.
#include "libvorn/client/clientflags.h"

#include "libvorn/client/clientoptions.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/utils/cmdwords.h"
#include "tests/client/console_fixture.h"

using consoletest::ConsoleTest;
using consoletest::MakeKeyText;
using consoletest::StoreKey;

namespace {

class ClientFlagsTest : public ConsoleTest {};

// The three setters return the effective set, which is the user's flags ANDed with the allowed
// ones. The user starts with 0xFF, so at first only the allowed set limits the result.
TEST_F(ClientFlagsTest, EffectiveFlagsAreTheIntersection) {
  EXPECT_EQ(userFlags, 0xFF);
  EXPECT_EQ(allowedFlags, 0x30);
  // New flags are ORed into the allowed set rather than replacing it: 0x30 | 0x0C = 0x3C.
  EXPECT_EQ(SetAllowedFlags(0x0C), 0x3C);
  // Clearing both sound bits of the user's set silences sound whatever the front end allows.
  EXPECT_EQ(ClearUserFlags(0x0C), 0x30);
  EXPECT_EQ(effectiveFlags & 0x0C, 0);
  // Setting one sound bit gives the user 0xF3 | 0x04 = 0xF7, and 0xF7 & 0x3C = 0x34. The other
  // sound bit stays off although it is allowed.
  EXPECT_EQ(SetUserFlags(0x04), 0x34);
}

TEST_F(ClientFlagsTest, RotateDirectionTableAndItsInverse) {
  // Rows: north, south, east, west, northeast, northwest, southeast, southwest.
  const uint8_t dirs[8] = {1, 2, 4, 8, 5, 9, 6, 10};
  // turned[i] is the expected result for dirs[i]. A diagonal turns as the OR of its two parts:
  // under rotation 4 northeast is 1 | 4, north becomes 4 and east becomes 2, so the result is 6.
  struct Case {
    uint8_t rotation;
    uint8_t turned[8];
  } cases[] = {
      {0, {1, 2, 4, 8, 5, 9, 6, 10}},
      {2, {2, 1, 8, 4, 10, 6, 9, 5}},
      {4, {4, 8, 2, 1, 6, 5, 10, 9}},
      {8, {8, 4, 1, 2, 9, 10, 5, 6}},
  };
  for (const Case& c : cases) {
    ClientMap.viewDir = c.rotation;
    for (int i = 0; i < 8; ++i) {
      // The casts make the failure message print numbers, since a uint8_t would be streamed as a
      // character.
      EXPECT_EQ(RotateDirection(dirs[i]), c.turned[i]) << (int)c.rotation << " " << (int)dirs[i];
      EXPECT_EQ(RotateDirectionBack(RotateDirection(dirs[i])), dirs[i]) << (int)c.rotation;
      // The upper four bits pass unchanged.
      EXPECT_EQ(RotateDirection(dirs[i] | 0x30) & 0xF0, 0x30);
    }
  }
  ClientMap.viewDir = 4;
  int x = 1, y = 0;
  RotateOffset(&x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 1);
  EXPECT_EQ(WorldCommandDirection(12), 4);   // .north turned a quarter
  // ClientMap is shared state declared outside this test, so the quarter turn must not be left
  // behind in it.
  ClientMap.viewDir = 1;
}

// The directory is the key name in lower case without its hyphen, and the file name is the world
// id.
TEST_F(ClientFlagsTest, SavefilePathNamesTheKeyAndTheWorld) {
  StoreKey("Alice-Smith", MakeKeyText("Alice-Smith", "pw", kPwordPlain));
  ASSERT_TRUE(TheKeyStore().Open(0));
  con->worldId = 1234;
  char* path = ClientSavefilePath();
  // An assertion rather than an expectation, because building a std::string from a null pointer is
  // undefined.
  ASSERT_NE(path, nullptr);
  // KeyInfoDir may or may not end in a slash, so the expected path adds one where it is missing.
  EXPECT_EQ(std::string(path), std::string(KeyInfoDir()) + (std::string(KeyInfoDir()).back() == '/' ? "" : "/") +
                                   "alicesmith/1234.sav");
  // The path is a heap block that belongs to the caller.
  free(path);
}

TEST_F(ClientFlagsTest, HistoryEntryOutOfRangeIsNone) { EXPECT_EQ(HistoryEntry(20), nullptr); }

class ClientOptionsTest : public ConsoleTest {};

// A rejected value prints three lines: the refusal, the option's usage and its current value. The
// last is blank here because nothing has been stored yet.
TEST_F(ClientOptionsTest, InvalidValueShowsTheOptionAndStoresNothing) {
  EXPECT_FALSE(ConfigureClientOption("query-links", "maybe"));
  EXPECT_EQ(AllOutput(),
            "Invalid setting: query-links maybe\n"
            "configure query-links on/off (ask before rerouting to a new server)\n"
            "current value: \n");
  EXPECT_EQ(GetConfig("query-links", kConfigMirrowen, kConfigAny), nullptr);
}

TEST_F(ClientOptionsTest, UnknownOptionIsReported) {
  EXPECT_FALSE(SetClientOption("colour", "1"));
  EXPECT_EQ(AllOutput(), "Unknown configuration option: colour\n");
  fe->ClearCalls();
  // The front end may claim an option that the client does not know. Its answer of 1 makes the
  // call succeed and suppresses the error line.
  fe->answers["UnknownOption"] = 1;
  EXPECT_TRUE(ConfigureClientOption("colour", "1"));
  EXPECT_EQ(AllOutput(), "");
}

// The delay is a uint16_t, so plain narrowing would turn 70000 into 4464 and -5 into 65531.
// Clamping gives 65535 and 0 instead. Text that is no number counts as 0 and is still accepted.
TEST_F(ClientOptionsTest, DelayIsClampedToWhatTheMessageCarries) {
  struct Case {
    const char* value;
    uint16_t delay;
  } cases[] = {{"5", 5}, {"-5", 0}, {"70000", 65535}, {"x", 0}};
  for (const Case& c : cases) {
    EXPECT_TRUE(SetClientOption("delay", c.value));
    EXPECT_EQ(ClientNetDelay.delay, c.delay) << c.value;
  }
}

// An option is stored under its own name, whatever form selected it, so the next start finds it.
TEST_F(ClientOptionsTest, StoredUnderTheFullNameAndAppliedAtStart) {
  EXPECT_TRUE(ConfigureClientOption("Echo-Commands", "on"));
  EXPECT_EQ(con->echoCommands, 1);
  EXPECT_NE(vorntest::ReadFile(home->home.Sub(".qorva/cfg/mirrowen.txt")).find("echo-commands on"), std::string::npos);
  // Clearing the live setting first means that the 1 seen afterwards can only have come from the
  // stored configuration.
  con->echoCommands = 0;
  ApplyStoredClientOptions();
  EXPECT_EQ(con->echoCommands, 1);
  fe->ClearCalls();
  ListStoredClientOptions();
  EXPECT_EQ(AllOutput(), "echo-commands on\n");
}

TEST_F(ClientOptionsTest, SoundOffClearsBothBitsAndStopsSounds) {
  EXPECT_TRUE(SetClientOption("sound", "off"));
  // The test reads userFlags rather than effectiveFlags, so the outcome does not depend on what
  // the front end allows.
  EXPECT_EQ(userFlags & 0x0C, 0);
  EXPECT_EQ(fe->Count("StopSounds"), 1);
  EXPECT_TRUE(SetClientOption("sound", "on"));
  EXPECT_EQ(userFlags & 0x0C, 0x0C);
}

// An empty value resets lastUrl to null rather than to an empty string, so readers must allow for
// null.
TEST_F(ClientOptionsTest, EmptyLastUrlClearsIt) {
  EXPECT_TRUE(SetClientOption("last-url", "127.0.0.1:5000"));
  EXPECT_STREQ(con->lastUrl, "127.0.0.1:5000");
  EXPECT_TRUE(SetClientOption("last-url", ""));
  EXPECT_EQ(con->lastUrl, nullptr);
}

}  // namespace

namespace {

TEST_F(ClientFlagsTest, CellRecordsSortByZThenYThenX) {
  uint16_t keys[4][3] = {{2, 1, 0}, {1, 1, 0}, {0, 0, 1}, {5, 0, 0}};
  std::vector<ClientCellRecord*> records;
  for (auto& k : keys) {
    ClientCellRecord* r = new ClientCellRecord;
    r->x = k[0], r->y = k[1], r->z = k[2];
    records.push_back(r);
  }
  ClientCellRecordTable saved = ClientCellRecords;
  // The table borrows the vector's storage, so sorting reorders the vector itself. It remains a
  // permutation of the same pointers, and the delete loop below still frees each record once.
  ClientCellRecords = {records.data(), (uint16_t)records.size(), (uint16_t)records.size()};
  SortCellRecords();
  std::vector<std::vector<uint16_t>> order;
  for (uint16_t i = 0; i < ClientCellRecords.count; ++i)
    order.push_back({ClientCellRecords.records[i]->x, ClientCellRecords.records[i]->y, ClientCellRecords.records[i]->z});
  EXPECT_EQ(order, (std::vector<std::vector<uint16_t>>{{5, 0, 0}, {1, 1, 0}, {2, 1, 0}, {0, 0, 1}}));
  // The borrowed pointer must leave the global table before the records and their vector go away.
  ClientCellRecords = saved;
  for (ClientCellRecord* r : records) delete r;
}

// The reference carries the key's index in the store, not its place among the matches: bob was
// stored second, so the sole match is KeyValueRef(1).
TEST_F(ClientFlagsTest, KeyReferencesOfMatchingNames) {
  StoreKey("alice", MakeKeyText("alice", "pw", kPwordPlain));
  StoreKey("bob", MakeKeyText("bob", "pw", kPwordPlain));
  InlineArray<ClientValue> out;
  out.Init();
  TheKeyStore().CollectMatching(FindCommandPattern, "bo", &out);
  ASSERT_EQ(out.size, 1);
  EXPECT_EQ(out.data[0], KeyValueRef(1));
  out.Release();
}

}  // namespace
