// The parser's vocabulary: argument lists by command reference, the built-in lists of the world
// commands, expected argument bits, disagreement of candidates, number words and things written as
// the server's values.
#include "libvorn/client/cmdref.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libvorn/client/cappear.h"
#include "libvorn/client/clientverb.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/ctick.h"
#include "tests/testlib/recording_debugio.h"

namespace {

class CmdRefTest : public ::testing::Test {
protected:
  // The candidates own their argument nodes, so these are released before the list is cleared.
  void TearDown() override {
    for (uint32_t i = 0; i < candidates.size; i++) FreeCandidateArgs(candidates.data[i]);
    candidates.Clear();
    ClientEngineReset();
  }
  // A defined verb with the given argument type bits and list kinds.
  ClientVerb* Verb(uint16_t id, std::initializer_list<std::pair<uint32_t, uint8_t>> args) {
    // A failed check here cannot be an ASSERT, because those return without a value and this
    // function returns a pointer.
    ClientVerb* v = ClientNewVerb(id);
    EXPECT_NE(nullptr, v);
    // All verbs in this file share one name; the tests reach them by id.
    v->name = strdup("get");
    v->args.Resize((int)args.size());
    int i = 0;
    for (auto [bits, kind] : args) {
      v->args.args[i].types = bits;
      v->args.args[i++].option2 = kind;
    }
    return v;
  }
  // The default state 0x100 stands for a candidate whose source is settled, so its arguments are
  // expected next. With state 0 the source is still to be named.
  CommandCandidate& Candidate(ClientValue command, uint16_t argCount, uint32_t state = 0x100) {
    CommandCandidate* c = candidates.PushDefault();
    c->command = command;
    c->argCount = argCount;
    c->state = state;
    return *c;
  }
  // Appends a node at the end of the list. It leaves argCount alone, so the caller sets that to
  // match.
  static void AddArg(CommandCandidate& c, uint8_t kind, int16_t length) {
    ArgNode* node = new ArgNode{};
    node->kind = kind;
    node->textLength = length;
    // Walking a pointer to the link, and not to the node, lets an empty list be handled like any
    // other.
    ArgNode** tail = &c.args;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
  }
  InlineArray<CommandCandidate> candidates;
};

TEST_F(CmdRefTest, BuiltinListsOfTheWorldCommands) {
  const CommandArgList* host = ArgListOf(ConsoleCommandValueRef(2));
  ASSERT_EQ(2, host->count);
  // The 0x80 in this value makes the word optional, as in the definitions the other tests build
  // from kParseNull.
  EXPECT_EQ(0x1080u, host->args[0].types);
  EXPECT_EQ(kListWords, host->args[0].option2);
  ASSERT_EQ(3, host->args[0].wordCount);
  EXPECT_STREQ("invisible", host->args[0].words[2]);
  EXPECT_EQ(0x84u, host->args[1].types);
  struct Case {
    uint32_t index;
    int count;
    uint32_t second;
  } cases[] = {{3, 5, 0xA4}, {6, 5, 0xA4}, {9, 5, 0xA4}, {7, 7, 0x1A3}, {8, 7, 0x1A3}};
  for (const Case& k : cases) {
    const CommandArgList* l = ArgListOf(ConsoleCommandValueRef((uint16_t)k.index));
    ASSERT_EQ(k.count, l->count) << k.index;
    EXPECT_EQ(0x2123u, l->args[0].types) << "the first argument is privileged";
    EXPECT_EQ(k.second, l->args[1].types);
    // The last argument of each of these is an optional number, 0x8 and 0x80 together.
    EXPECT_EQ(0x88u, l->args[k.count - 1].types);
  }
  EXPECT_EQ(0x10u, ArgListOf(ConsoleCommandValueRef(10))->args[0].types);
  EXPECT_EQ(0, ArgListOf(ConsoleCommandValueRef(0))->count) << "a command without arguments is complete";
  // Null means that there is no such command, which is different from the empty list of a command
  // without arguments.
  EXPECT_EQ(nullptr, ArgListOf(ConsoleCommandValueRef(28)));
  EXPECT_EQ(BuiltinArgListFor(4), BuiltinArgListFor(4)) << "built once";
}

// A verb goes through three states: unknown, referenced by something but not yet defined, and
// defined. Only the last one has a list, so callers have to expect null for a verb id they have
// already seen.
TEST_F(CmdRefTest, MissingRecordsHaveNoList) {
  EXPECT_EQ(nullptr, ArgListOf(VerbValueRef(3))) << "no such verb";
  ClientRefVerb(3);
  EXPECT_EQ(nullptr, ArgListOf(VerbValueRef(3))) << "referenced, not defined";
  Verb(3, {{kParseNum, 0}});
  ASSERT_NE(nullptr, ArgListOf(VerbValueRef(3)));
  EXPECT_EQ(1, ArgListOf(VerbValueRef(3))->count);
  EXPECT_EQ(0, ArgListOf(FreeTextValueRef())->count);
  EXPECT_EQ(nullptr, ArgListOf(PromptValueRef(1))) << "no prompt is open";
  EXPECT_EQ(nullptr, ArgListOf(ClientValueRef(1)));
}

// Follows one candidate from its source to its last argument. The index stays at 0 while the text
// is empty, moves to 1 once the text has four characters, and more turns false when both arguments
// are there.
TEST_F(CmdRefTest, ExpectedBitsFollowTheCandidate) {
  Verb(1, {{kParseText, 0}, {kParseNum | kParseNull, 0}});
  bool more;
  int index = -1;
  CommandCandidate& unsourced = Candidate(VerbValueRef(1), 0, 0);
  EXPECT_EQ(0u, ExpectedArgBits(unsourced, &more, &index));
  EXPECT_TRUE(more) << "the next word names the source";
  unsourced.state = 0x100;
  EXPECT_EQ(uint32_t(kParseText), ExpectedArgBits(unsourced, &more, &index));
  EXPECT_TRUE(more);
  EXPECT_EQ(0, index);
  AddArg(unsourced, 2, 0);
  unsourced.argCount = 1;
  EXPECT_EQ(uint32_t(kParseText), ExpectedArgBits(unsourced, &more, &index)) << "the empty text goes on";
  EXPECT_EQ(0, index);
  unsourced.args->textLength = 4;
  EXPECT_EQ(0x88u, ExpectedArgBits(unsourced, &more, &index));
  EXPECT_EQ(1, index);
  unsourced.argCount = 2;
  EXPECT_EQ(0u, ExpectedArgBits(unsourced, &more, &index));
  EXPECT_FALSE(more);

  Verb(2, {{kParseFile | kParseIcon | kParseNull, 0}});
  CommandCandidate& file = Candidate(VerbValueRef(2), 1);
  AddArg(file, 3, 0);
  // The definition is 0x290 including the optional bit 0x80; for a file argument already begun
  // that bit is left out, which gives 0x210.
  EXPECT_EQ(0x210u, ExpectedArgBits(file, &more, &index)) << "the file kinds of the definition";
  CommandCandidate& excluded = Candidate(ConsoleCommandValueRef(2), 0, 0x400);
  (void)excluded;
  const CommandCandidate* last = nullptr;
  EXPECT_EQ(0x210u, ExpectedArgBitsAll(candidates, &more, &last, &index)) << "excluded ones count nothing";
  // The finished candidate at index 0 adds no bits and the one at index 2 is excluded by its state
  // 0x400, so the last one that counts is at index 1.
  EXPECT_EQ(&candidates.data[1], last);
}

TEST_F(CmdRefTest, CandidatesDisagreeOnListsAndParameters) {
  // Verbs 1 and 2 share their first and third argument and differ in the second only, so the
  // answer changes with how much of the lists is compared.
  Verb(1, {{kParseText, 0}, {kParseNum, 0}, {kParseText, 0}});
  Verb(2, {{kParseText, 0}, {kParseMob, 0}, {kParseText, 0}});
  Verb(3, {{kParseText, 0}});
  Verb(4, {{kParseAnything, kListParameter}});
  Candidate(VerbValueRef(1), 0);
  Candidate(VerbValueRef(2), 0);
  EXPECT_FALSE(CandidatesDisagree(candidates, 2, 1)) << "the words up to the mark agree";
  EXPECT_TRUE(CandidatesDisagree(candidates, 3, 0)) << "the second definitions differ";
  Candidate(VerbValueRef(3), 0);
  EXPECT_TRUE(CandidatesDisagree(candidates, 1, 1)) << "list lengths differ";
  candidates.Clear();
  Candidate(VerbValueRef(4), 0);
  // A single candidate is enough here, although there is no other for it to disagree with.
  EXPECT_TRUE(CandidatesDisagree(candidates, 1, 1)) << "a parameter only the server lists";
}

// The whole word must be a plain decimal number. "3x" and "1e" fail for what is left over or
// lacking, and inf, nan and 0x10 are refused although strtof would read them.
TEST_F(CmdRefTest, NumberWords) {
  struct Case {
    const char* word;
    bool number;
    float value;
  } cases[] = {{"3", true, 3}, {"-2.5", true, -2.5f}, {"1e3", true, 1000}, {".5", true, 0.5f},
               {"3x", false, 0}, {"", false, 0}, {"-", false, 0}, {"1e", false, 0}, {"inf", false, 0},
               {"0x10", false, 0}, {"nan", false, 0}};
  for (const Case& k : cases) {
    float got = 0;
    EXPECT_EQ(k.number, ReadNumberWord(k.word, (int)strlen(k.word), &got)) << k.word;
    if (k.number) {
      EXPECT_FLOAT_EQ(k.value, got) << k.word;
    }
  }
  std::string longWord(200, '1');
  float got;
  // A word of 200 digits is refused even though each character is a digit.
  EXPECT_FALSE(ReadNumberWord(longWord.c_str(), (int)longWord.size(), &got));
}

TEST_F(CmdRefTest, ThingsAsServerValues) {
  vorntest::RecordingDebugIO debug;
  ClientMap.mapWidth = 10;
  ClientMap.mapHeight = 10;
  ClientMap.level = 2;
  // A turf becomes its cell index: x 3, y 4 on level 2 of a 10 by 10 map is 3 + 4 * 10 + 2 * 100 =
  // 243. The top byte holds the type, 1 for a turf.
  EXPECT_EQ(0x1000000u | 243, CidToEmbeddedDotNum(TurfValueRef(3 | 4 << 16)));
  EXPECT_EQ(0x3000007u, CidToEmbeddedDotNum(ClientValueRef(7)));
  EXPECT_EQ(0x2000005u, CidToEmbeddedDotNum(ObjValueRef(5)));
  EXPECT_EQ(0x4000002u, CidToEmbeddedDotNum(AreaValueRef(2)));
  EXPECT_EQ(0x1000009u, CidToEmbeddedDotNum(CellValueRef(9)));
  EXPECT_EQ(0, debug.BugCount());
  // 0x1000000 is the first index that needs a 25th bit and would run into the type byte, so the
  // null value 0xFFFF comes back and a bug is reported.
  EXPECT_EQ(0xFFFFu, CidToEmbeddedDotNum(CellValueRef(0x1000000)));
  EXPECT_EQ(1, debug.BugCount()) << "an index past 24 bits";
  EXPECT_EQ(0xFFFFu, CidToEmbeddedDotNum(VerbValueRef(1)));
  EXPECT_TRUE(debug.Saw("CidToEmbeddedDotNum: unexpected ref type 4\n"));
}

}  // namespace
