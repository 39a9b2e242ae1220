// The typed-command parser on a small client world: distances and reach, the choice among
// candidates, tokens of numbers, texts, files and listed words, the reports, server queries with
// their replies and waiting lines, and the synchronous entry points.
#include "libvorn/client/cmdparser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/client/cappear.h"
#include "libvorn/client/catommsg.h"
#include "libvorn/client/cactions.h"
#include "libvorn/client/cdrawgrid.h"
#include "libvorn/client/centry.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientverb.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/cmdref.h"
#include "libvorn/client/ccommand.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/console.h"
#include "libvorn/client/cscript.h"
#include "libvorn/client/cview.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/verbsource.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/cmdwords.h"
#include "tests/testlib/headless_frontend.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testlib.h"
#include "libvorn/utils/paths.h"

namespace {

// What ran: the command and its arguments as (kind, text or number).
struct Ran {
  // The line as handed to the hook; a null line is stored as an empty string.
  std::string line;
  ClientValue command;
  // The atom or client the command runs on. A source named in the line shows up here and not in
  // args: "get sword" gives obj 7 as source and an empty args.
  ClientValue source;
  std::vector<std::pair<int, std::string>> args;
};
// The capture functions receive no pointer to the running test, so what they record goes into
// globals. SetUp empties this list and the one below before each test; a test that runs several
// lines clears them between lines.
std::vector<Ran> ran;
std::vector<int> sent;   // message types the client sent

// Hook for ParsedCommandCapture. It flattens the candidate's linked argument list into pairs that
// compare with ==, so a test can state the whole result as one literal. A null candidate gives
// null references and no arguments.
void CaptureCommand(const char* line, const CommandCandidate* c) {
  Ran r;
  r.line = line ? line : "";
  r.command = c ? c->command : NullValueRef();
  r.source = c ? c->source : NullValueRef();
  for (const ArgNode* n = c ? c->args : nullptr; n; n = n->next) {
    std::string v;
    // The text form depends on the kind: a number goes through std::to_string, so 3 becomes
    // "3.000000" and expectations must be built the same way; a reference becomes type:datum, such
    // as "1:2" for mob 2; a text is copied by its length, not up to a terminator.
    if (n->kind == 1)
      v = std::to_string(n->number);
    else if (n->kind == 0 || n->kind == 4)
      v = std::to_string(n->refType) + ":" + std::to_string(n->refData);
    else if (n->text)
      v.assign(n->text, (size_t)n->textLength);
    r.args.emplace_back(n->kind, v);
  }
  ran.push_back(r);
}
std::vector<std::vector<uint8_t>> bodies;   // the bodies of the messages sent
// Hook for ClientSendCapture. The body bytes are copied, so a test can decode them after the send
// is over without relying on the lifetime of the message.
void CaptureMessage(NetMsg* msg) {
  sent.push_back(msg->type);
  bodies.emplace_back(msg->body, msg->body + msg->length);
}

// Builds the same small world for each test: a 10 by 10 map seen whole, the player at (5, 5), a
// guard two cells to the right, one sword beside the player and another one cell further.
class ParserTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The front end exists before the engine is reset here and is deleted before the reset in
    // TearDown. Prompts, completions and output text are read back from it.
    fe = new vorntest::HeadlessFrontEnd;
    ClientEngineReset();
    ran.clear();
    sent.clear();
    // With this hook set, parsed commands land in ran. Tests that want to see the resulting
    // messages or the command's own output set it back to null first.
    ParsedCommandCapture = CaptureCommand;
    ClientSendCapture = CaptureMessage;
    // State 3 lets commands go out to the server; DirectionCommandsGoOutTurned shows that in state
    // 10 nothing is sent.
    ConsoleState = 3;
    ClientMap.mapWidth = ClientMap.mapHeight = 10;
    ClientMap.level = 0;
    ASSERT_TRUE(ClientSetMapWindowSize(10, 10));
    // Window, view and grids all start at (0, 0) and are as large as the map, so map coordinates
    // and view coordinates are the same numbers throughout these tests.
    ClientMap.windowX = ClientMap.windowY = 0;
    ClientMap.viewCenterX = ClientMap.viewCenterY = 5;
    ClientMap.centerX = ClientMap.centerY = 5;
    ClientMap.viewLeft = ClientMap.viewBottom = 0;
    ClientMap.borderLeft = ClientMap.borderBottom = ClientMap.borderRight = ClientMap.borderTop = 0;
    ClientMap.viewWidth = ClientMap.viewHeight = 10;
    ClientMap.objGridWidth = ClientMap.objGridHeight = ClientMap.mobGridWidth = ClientMap.mobGridHeight = 10;
    ClientMap.objGridX = ClientMap.objGridY = ClientMap.mobGridX = ClientMap.mobGridY = 0;
    ClientMap.eyeX = ClientMap.eyeY = 5;
    ClientMainDrawGrid().Resize(10, 10);
    // Every cell is marked as seen, so that what the tests place anywhere on the map is not left
    // out for lying on an unseen cell.
    for (int y = 0; y < 10; y++)
      for (int x = 0; x < 10; x++) ClientMainDrawGrid().At(x, y)->seen = 1;

    // The verbs an atom offers come from its appearance, so this list decides what the player can
    // type. The order counts too: UsageLines overwrites index 5, which is verb 9 here.
    Appearance(50, "player", {1, 4, 5, 6, 7, 9});
    Appearance(60, "sword", {2});
    Appearance(61, "guard", {});
    Appearance(70, "client", {3});
    // Names the appearance that carries the client's own verbs. Verb 3 is listed there only, which
    // is why its source is the client and not the player's mob.
    ClientAppearanceId = 70;
    Verb(1, "say", "", {{0x4, 0}});
    // The source is an obj within one cell of the player. Obj 7 qualifies and obj 8, two cells
    // away, does not, so "get sword" has one answer although both are named sword.
    Verb(2, "get", "", {}, /*range*/ 1, /*source kind*/ 1);
    // Bit 0x80 makes the argument optional: "look" alone runs with no arguments, while "look
    // guard" fills it.
    Verb(3, "look", "(thing) look around", {{0x81, 128}});
    Verb(4, "give", "(target,amount) hand over", {{0x1, 128}, {0x8, 0}});
    // The candidates for this argument are known to the server only, so the parse has to stop and
    // wait for a reply; WorldQueriesAndWaitingLines depends on that.
    Verb(5, "find", "", {{0x2, kListWorld}});
    Verb(6, "cmd", "", {{kParseCommandText, 0}});
    Verb(7, "count", "", {{0x8, 0}});
    Verb(9, "pick", "", {{0x2, kListParameter}});

    Place(kCvMob, 1, 50, 5, 5);
    ClientPlayerMob = 1;
    Place(kCvMob, 2, 61, 7, 5);
    Place(kCvObj, 7, 60, 6, 5);    // one cell away
    Place(kCvObj, 8, 60, 7, 5);    // two cells away
    // The counts are taken once everything is placed. A test that later puts another obj on the
    // map or moves one calls ClientCountObjsInView again before it looks for it.
    ClientCountMobsInView();
    ClientCountObjsInView();
  }
  // The pending parse and parser state go first, while the front end still exists. The hooks are
  // cleared next, so nothing later in the teardown is recorded, and the engine reset comes last.
  void TearDown() override {
    DropPendingCmdParser();
    ResetCmdParserState();
    ParsedCommandCapture = nullptr;
    ClientSendCapture = nullptr;
    ClientPlayerMob = kClientNone;
    ClientAppearanceId = kClientNone;
    ClientEyeValue = NullValueRef();
    ConsoleState = 0;
    delete fe;
    ClientEngineReset();
  }
  // Defines an appearance with a name and verb ids. Name and verb array are allocated with strdup
  // and malloc, and the name already there is released with free before it is replaced.
  static void Appearance(uint32_t id, const char* name, std::vector<uint16_t> verbs) {
    ClientAppearance* a = ClientNewAppearance(id);
    ASSERT_NE(nullptr, a);
    a->state = 0;
    free(a->name);
    a->name = strdup(name);
    a->verbCount = (uint16_t)verbs.size();
    a->verbs = verbs.empty() ? nullptr : (uint16_t*)malloc(verbs.size() * sizeof(uint16_t));
    for (size_t i = 0; i < verbs.size(); i++) a->verbs[i] = verbs[i];
  }
  // Defines a verb. Each pair in args is the type bits of one argument followed by its list kind,
  // which goes to option2. The description matters to prompts and usage lines, which take the
  // argument labels from its leading parentheses.
  static void Verb(uint16_t id, const char* name, const char* desc, std::vector<std::pair<uint32_t, uint8_t>> args,
                   uint8_t range = 0, uint8_t sourceKind = 0) {
    ClientVerb* v = ClientNewVerb(id);
    ASSERT_NE(nullptr, v);
    v->name = strdup(name);
    v->description = strdup(desc);
    v->flags = 0;
    v->range = range;
    v->source = sourceKind;
    v->args.Resize((int)args.size());
    for (size_t i = 0; i < args.size(); i++) {
      v->args.args[i].types = args[i].first;
      v->args.args[i].option2 = args[i].second;
    }
  }
  static void Place(uint8_t type, uint32_t id, uint32_t appearance, int16_t x, int16_t y) {
    // Mobs and objs are created through different calls. The appearance is assigned once more
    // below because the obj call does not take one.
    ClientAtom* a = type == kCvMob ? ClientSetMobAppearance(id, 1, appearance) : ClientObjEntry(id, 1);
    a->appearance = appearance;
    a->x = x;
    a->y = y;
  }
  // Joins all recorded output texts, so a message printed in several pieces still compares as one
  // string. Tests call ClearCalls first when earlier output would be in the way.
  std::string Output() const {
    std::string all;
    for (const std::string& t : fe->Texts("OutputText")) all += t;
    return all;
  }
  vorntest::HeadlessFrontEnd* fe = nullptr;
  vorntest::RecordingDebugIO sink;
};

TEST_F(ParserTest, DistancesAndReach) {
  int dx, dy;
  struct Case {
    ClientValue thing;
    int dx, dy;
  } cases[] = {{ClientValueRef(2), 2, 0}, {ObjValueRef(7), 1, 0}, {ClientValueRef(1), -1, -1},
               {TurfValueRef(PackTurfPos(5, 5)), 0, 0}, {ObjValueRef(99), 127, 127}};
  // Distances are taken from (5, 5): the guard at (7, 5) gives 2 and 0. The player's own mob gives
  // -1, closer than the turf under it at 0, and an obj that does not exist gives 127, the far end
  // of the scale.
  for (const Case& c : cases) {
    ThingDistance(c.thing, 0x1c, 5, 5, 5, 5, &dx, &dy);
    EXPECT_EQ(c.dx, dx) << (int)c.thing.type << ":" << c.thing.datum;
    EXPECT_EQ(c.dy, dy) << (int)c.thing.type << ":" << c.thing.datum;
  }
  // An obj carried in the inventory is at (-1, -1): in reach for kinds 1 and 5, not for 2 and 6.
  Place(kCvObj, 9, 60, -1, -1);
  ClientIdLists[kIdListInventory].Add(9);
  ThingDistance(ObjValueRef(9), 0, 5, 5, 5, 5, &dx, &dy);
  EXPECT_EQ(-1, dx);
  Place(kCvMob, 3, 61, -1, -1);   // a carried mob
  // Carried mobs are kept in a list of their own, apart from the id list used for carried objs
  // above.
  ClientInventoryMobs.Add(3);
  ThingDistance(ClientValueRef(3), 0, 5, 5, 5, 5, &dx, &dy);
  EXPECT_EQ(-1, dx);
  ClientInventoryMobs.Free();
  for (uint8_t kind : {1, 5}) EXPECT_TRUE(SourceAdmits(ObjValueRef(9), PlaceCheck{0x2000, 3, kind})) << (int)kind;
  for (uint8_t kind : {2, 6}) EXPECT_FALSE(SourceAdmits(ObjValueRef(9), PlaceCheck{0x2000, 3, kind})) << (int)kind;
  // Range 125 is half the view: 7 across and 5 down in a 15 x 11 view.
  ClientMap.viewWidth = 15;
  ClientMap.viewHeight = 11;
  // With the eye at (0, 0) an obj's coordinates are its distances. Half of 15 rounds down to 7 and
  // half of 11 to 5, so (7, 5) is the last cell in range and (8, 5) is one column too far.
  ClientMap.eyeX = 0;
  ClientMap.eyeY = 0;
  Place(kCvObj, 10, 60, 7, 5);
  Place(kCvObj, 11, 60, 8, 5);
  ClientCountObjsInView();
  EXPECT_TRUE(InRange(ObjValueRef(10), 0x1c, 0, 125));
  EXPECT_FALSE(InRange(ObjValueRef(11), 0x1c, 0, 125));
  // A thing whose appearance hides at level 110 from a player who sees up to 100.
  ClientAppearanceByIndex(61)->invisibility = 110;
  CurrentClientState->invisibilitySight = 100;
  EXPECT_FALSE(SourceAdmits(ClientValueRef(2), PlaceCheck{0, 0, kListKnown}));
  // Equal levels are enough: a sight of 110 sees an invisibility of 110.
  CurrentClientState->invisibilitySight = 110;
  EXPECT_TRUE(SourceAdmits(ClientValueRef(2), PlaceCheck{0, 0, kListKnown}));
}

// Checks how a verb finds its source: some have an implied one, the client or the player's mob,
// and others need it named in the line.
TEST_F(ParserTest, VerbSourcesAndUsableCommands) {
  EXPECT_TRUE(VerbSourceFindable(VerbValueRef(3)));
  EXPECT_EQ(16, ImplicitVerbSource(VerbValueRef(3)).type) << "a verb of the client has the client as source";
  EXPECT_TRUE(CommandUsable(VerbValueRef(3)));
  EXPECT_EQ(ClientValueRef(1), ImplicitVerbSource(VerbValueRef(1)));
  EXPECT_FALSE(VerbSourceFindable(VerbValueRef(2))) << "get names its sword";
  InlineArray<ClientValue> found;
  // An empty word matches any name, so the range alone does the selecting: obj 7 is kept and obj 8
  // dropped.
  CollectVerbSources(FindCommandPattern, "", VerbValueRef(2), &found, 0);
  ASSERT_EQ(1u, found.size) << "only the sword within one cell";
  EXPECT_EQ(ObjValueRef(7), found[0]);
  std::vector<ClientValue> usable;
  UsableCommands(&usable);
  bool look = false, get = false;
  // The list holds verbs that can run without naming a source. Verb 2 is absent although a sword
  // is in reach, since the player has to say which obj is meant.
  for (ClientValue v : usable) look |= v == VerbValueRef(3), get |= v == VerbValueRef(2);
  EXPECT_TRUE(look);
  EXPECT_FALSE(get);
}

// Runs complete lines and compares the chosen command and its arguments. Blanks inside a text
// survive, quotes around it are dropped, and for "cmd" just the one blank after the name is
// removed, so three typed blanks leave two.
TEST_F(ParserTest, LinesAndTheirArguments) {
  struct Case {
    const char* line;
    ClientValue command;
    std::vector<std::pair<int, std::string>> args;
  } cases[] = {
      {"say hello  there", VerbValueRef(1), {{2, "hello  there"}}},
      {"say \"hi\"", VerbValueRef(1), {{2, "hi"}}},
      {"count 3", VerbValueRef(7), {{1, std::to_string(3.0f)}}},
      {"count -2.5", VerbValueRef(7), {{1, std::to_string(-2.5f)}}},
      {"count 1e3", VerbValueRef(7), {{1, std::to_string(1000.0f)}}},
      {"cmd   go north", VerbValueRef(6), {{8, "  go north"}}},
      {"look", VerbValueRef(3), {}},
      {"get sword", VerbValueRef(2), {}},
      {".north", ConsoleCommandValueRef(12), {}},
  };
  for (const Case& c : cases) {
    ran.clear();
    RunCommandLine(c.line, false, 0, 0);
    ASSERT_EQ(1u, ran.size()) << c.line << " output " << Output();
    EXPECT_EQ(c.command, ran[0].command) << c.line;
    EXPECT_EQ(c.args, ran[0].args) << c.line;
  }
  ran.clear();
  RunCommandLine("get sword", false, 0, 0);
  ASSERT_EQ(1u, ran.size());
  EXPECT_EQ(ObjValueRef(7), ran[0].source) << "the sword in reach";
  ran.clear();
  // Mob 2 is captured as "1:2": the type number of a mob on the client, then its id. Commands sent
  // to the server number the types differently, as kGuard further down shows.
  RunCommandLine("give guard 4", false, 0, 0);
  ASSERT_EQ(1u, ran.size());
  EXPECT_EQ((std::vector<std::pair<int, std::string>>{{0, "1:2"}, {1, std::to_string(4.0f)}}), ran[0].args);
  ran.clear();
  RunCommandLine("look guard", false, 0, 0);
  ASSERT_EQ(1u, ran.size());
  EXPECT_EQ((std::vector<std::pair<int, std::string>>{{0, "1:2"}}), ran[0].args) << "an optional thing filled";
}

// Lines that cannot run, or cannot run yet. Output is compared from its first character, as find
// must return 0.
TEST_F(ParserTest, ReportsOfWhatIsWrong) {
  struct Case {
    const char* line;
    const char* output;
  } cases[] = {
      {"frob", "Unrecognized or inaccessible verb: frob\n"},
      {"count 3x", "Sorry, the following is not valid: 3x\n"},
      {"say hi", ""},
  };
  for (const Case& c : cases) {
    fe->ClearCalls();
    ran.clear();
    RunCommandLine(c.line, false, 0, 0);
    EXPECT_EQ(0u, Output().find(c.output)) << c.line << ": " << Output();
  }
  // A required argument left out asks the front end, labelled from the description.
  fe->ClearCalls();
  ran.clear();
  RunCommandLine("give", false, 0, 0);
  EXPECT_TRUE(ran.empty());
  // The entries are read from the description "(target,amount) hand over": the command name comes
  // first, then the label of the missing argument, and at index 3 the text after the parentheses.
  std::vector<std::string> asked = fe->Last("PromptValue");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ("give", asked[0]);
  EXPECT_EQ("target", asked[1]);
  EXPECT_EQ("hand over", asked[3]);
  // A lone quote where a file goes asks for the file instead of running.
  fe->ClearCalls();
  RunCommandLine(".script '", false, 0, 0);
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(1, fe->Count("PromptFile"));
}

TEST_F(ParserTest, AliasesMacrosAndServerLines) {
  // Defines an alias named like an existing verb, and two macros in an order that matters: gold
  // has index 0 and go index 1, so a search by prefix would stop at the wrong one.
  ClientRunScript(nullptr, "alias say\nmacro\n  gold return \"give guard 9\"\n  go return \"say went\"\n", false);
  RunCommandLine("say", false, 0, 0);
  ASSERT_EQ(1u, ran.size());
  EXPECT_EQ(kCvAlias, ran[0].command.type) << "an alias beats the verb of its name";
  // The word go runs the macro go, though gold comes first and go begins it.
  ran.clear();
  EXPECT_TRUE(RunMacroByName("go"));
  ASSERT_EQ(1u, ran.size());
  // Index 1 is go. Index 0 would mean that the word matched the beginning of gold.
  EXPECT_EQ(MacroValueRef(1), ran[0].command);
  EXPECT_FALSE(RunMacroByName("silver"));
  // A line from a server-sent script never reaches the console's own commands.
  ran.clear();
  ConsoleServerScriptLine(".north");
  EXPECT_TRUE(ran.empty());
  // The same line typed by the user does run, so the empty result before it comes from where the
  // line came from and not from the line.
  RunCommandLine(".north", false, 0, 0);
  EXPECT_EQ(1u, ran.size());
  // As long as the script is loaded its alias takes the word say from the verb.
  ClientScriptFree();
}

// Completion replaces the whole word at the mark, so the inserted text is "guard " and not just
// the missing letters. The blank or quote after it depends on what the command expects next.
TEST_F(ParserTest, CompletionAtTheMark) {
  struct Case {
    const char* typed;
    const char* inserted;   // none: nothing inserted
  } cases[] = {
      {"sa", "say \""},          // a verb whose argument is a text opens the quote
      {"give gu", "guard "},
      {"cou", "count "},
      {"frobnicate", nullptr},
  };
  for (const Case& c : cases) {
    fe->ClearCalls();
    CompleteCommandLine(c.typed, false, false);
    // Last gives an empty list when nothing was inserted. Otherwise there are two entries: the
    // position where the replacement starts and the new text.
    std::vector<std::string> got = fe->Last("InsertCompletion");
    if (!c.inserted) {
      EXPECT_TRUE(got.empty()) << c.typed;
      continue;
    }
    ASSERT_EQ(2u, got.size()) << c.typed;
    EXPECT_EQ(c.inserted, got[1]) << c.typed;
  }
}

TEST_F(ParserTest, FileArgumentsCompleteWithoutChangingTheDirectory) {
  Verb(10, "upload", "", {{0x10, 0}});
  // The player's appearance is defined again with verb 10 added; a verb that no reachable atom
  // carries would not be found by its name.
  Appearance(50, "player", {1, 4, 5, 6, 7, 9, 10});
  vorntest::TempDir dir;
  // Only this file begins with "ga", so the completion has one answer. The file in the
  // subdirectory must not be offered.
  dir.Write("saves/game1.qzs", "");
  dir.Write("saves/other/x.qzs", "");
  // GetCwd returns an allocated string that the caller frees, here at the end of the test.
  char* before = GetCwd();
  ASSERT_NE(nullptr, before);
  // The quote is opened and not closed, as it would be halfway through typing.
  const std::string typed = "upload '" + dir.path() + "/saves/ga";
  CompleteCommandLine(typed.c_str(), true, false);
  std::vector<std::string> got = fe->Last("InsertCompletion");
  ASSERT_EQ(2u, got.size());
  // The replacement is the full path from the opening quote on, and the closing quote is added
  // because a file, unlike a directory, ends the word.
  EXPECT_EQ("'" + dir.path() + "/saves/game1.qzs'", got[1]);
  char* after = GetCwd();
  ASSERT_NE(nullptr, after);
  EXPECT_STREQ(before, after);
  free(before);
  free(after);
}

TEST_F(ParserTest, CompletionGoesOnInTheSplicedLine) {
  // The completed word joins the parser's line; the parse goes on to the next (empty) word, whose
  // number argument offers nothing to insert.
  CompleteCommandLine("give gu", true, false);
  // Exactly one insertion shows that the parse which went on afterwards added nothing of its own.
  ASSERT_EQ(1, fe->Count("InsertCompletion"));
  // Position 5 is the g of "gu" in "give gu", the start of the replaced word.
  EXPECT_EQ((std::vector<std::string>{"5", "guard "}), fe->Last("InsertCompletion"));
  fe->ClearCalls();
  CompleteCommandLine("say \"hi\"", true, false);
  // Position 8 is the end of the eight characters typed, so the blank is appended and replaces
  // nothing.
  EXPECT_EQ((std::vector<std::string>{"8", " "}), fe->Last("InsertCompletion"))
      << "a closed quote right before the cursor gets its blank";
}

// An unanswered command ends in one of two ways, chosen by what the front end returns from
// PromptValue: 2 puts the typed line back into the command field, 0 prints the usage.
TEST_F(ParserTest, PromptAnswerRestoresTheLine) {
  fe->answers["PromptValue"] = 2;
  RunCommandLine("give", false, 0, 0);
  EXPECT_EQ((std::vector<std::string>{"give"}), fe->Last("SetCommandText"));
  fe->ClearCalls();
  fe->answers["PromptValue"] = 0;
  RunCommandLine("give", false, 0, 0);
  EXPECT_EQ(0u, Output().find("usage: give target amount (hand over)\n")) << "a declined prompt: usage lines";
}

TEST_F(ParserTest, EqualDistancesGoByTheEyesContents) {
  // Two verbs named take, each found on its own obj one cell from the player.
  Appearance(62, "crate", {11});
  Appearance(63, "barrel", {12});
  Verb(11, "take", "", {}, 1, 1);
  Verb(12, "take", "", {}, 1, 1);
  // Verb() leaves the flags at 0, so both are set afterwards, and to the same value, so that the
  // flags cannot decide between the two verbs.
  ClientVerbByIndex(11)->flags = ClientVerbByIndex(12)->flags = 0x02;
  Place(kCvObj, 20, 62, 4, 5);
  Place(kCvObj, 21, 63, 6, 5);
  ClientCountObjsInView();
  struct Case {
    std::vector<uint32_t> eye;
    ClientValue winner;
  } cases[] = {{{21, 20}, VerbValueRef(12)}, {{20, 21}, VerbValueRef(11)}};
  // Obj 20 at (4, 5) and obj 21 at (6, 5) are both one cell away, so distance leaves a tie. The
  // obj listed first in the eye's contents wins: {21, 20} picks the barrel and with it verb 12.
  for (const Case& c : cases) {
    // The list is emptied first, so that it holds just these two ids in the order under test.
    ClientIdLists[kIdListEyeObjs].Free();
    for (uint32_t id : c.eye) ClientIdLists[kIdListEyeObjs].Add(id);
    ran.clear();
    RunCommandLine("take", false, 0, 0);
    ASSERT_EQ(1u, ran.size());
    EXPECT_EQ(c.winner, ran[0].command);
  }
}

TEST_F(ParserTest, DirectionCommandsGoOutTurned) {
  // Without the hook the command is carried out, and its effect is read from the message sent.
  ParsedCommandCapture = nullptr;
  struct Case {
    uint8_t viewDir;
    bool walk;
    uint8_t state;
    int kind;   // -1: nothing sent
  } cases[] = {{1, false, 3, 0}, {4, false, 3, 0}, {4, true, 3, 1}, {1, false, 10, -1}};
  for (const Case& c : cases) {
    ResetCmdParserState();   // walk mode off
    ClientMap.viewDir = c.viewDir;
    ConsoleState = c.state;
    if (c.walk) RunCommandLine(".walk", false, 0, 0);
    sent.clear();
    bodies.clear();
    // A command sent earlier could hold the next one back in the queue; the reset lets it go out
    // at once.
    ClientCommandQueueReset();
    RunCommandLine(".north", false, 0, 0);
    if (c.kind < 0) {
      EXPECT_TRUE(sent.empty()) << (int)c.state;
      continue;
    }
    ASSERT_EQ(std::vector<int>{2}, sent) << (int)c.viewDir;
    ASSERT_GE(bodies[0].size(), 4u);
    // The body begins with two 16-bit numbers, low byte first: the kind, which is 1 in walk mode
    // and 0 otherwise, and then the direction.
    EXPECT_EQ(c.kind, bodies[0][0] | bodies[0][1] << 8);
    // North is 1, and what goes out is north as turned by the current view direction. The expected
    // value is computed while that view direction is still set.
    EXPECT_EQ(RotateDirection(1), bodies[0][2] | bodies[0][3] << 8) << (int)c.viewDir;
  }
  ClientMap.viewDir = 1;
}

// A message 2 as sent: its header and every argument as "v<type>:<data>", "n<number>" or "t<text>".
struct Command2 {
  uint16_t kind = 0, verb = 0;
  std::string source;
  std::vector<std::string> args;
};
// Reads the body of a message 2: kind and verb in two bytes each, the source as a type byte and
// four bytes of datum, a count, then the arguments, each led by a tag byte. The bytes 2, 2, 0, 0,
// 0 as source give "v2:2".
Command2 Decode2(const std::vector<uint8_t>& b) {
  Command2 c;
  size_t at = 0;
  // Past the end this yields 0 and does not read on, so a body that is too short decodes to zeros
  // and fails the comparison in the test.
  auto byte = [&]() -> uint32_t { return at < b.size() ? b[at++] : 0; };
  // The low byte is read in its own statement, because C++ does not fix the order in which the two
  // operands of | are evaluated.
  auto u16 = [&]() { uint32_t lo = byte(); return (uint16_t)(lo | byte() << 8); };
  auto u32 = [&]() { uint32_t lo = u16(); return lo | (uint32_t)u16() << 16; };
  c.kind = u16();
  c.verb = u16();
  uint32_t type = byte();
  c.source = "v" + std::to_string(type) + ":" + std::to_string(u32());
  uint32_t n = byte();
  for (uint32_t i = 0; i < n && at < b.size(); i++) {
    switch (byte()) {
      case 0: {
        uint32_t t = byte();
        c.args.push_back("v" + std::to_string(t) + ":" + std::to_string(u32()));
        break;
      }
      case 1: {
        // The number travels as the bit pattern of a float, copied with memcpy to avoid an
        // aliasing violation. It is printed as an integer, which drops any fraction.
        uint32_t bits = u32();
        float f;
        memcpy(&f, &bits, sizeof f);
        c.args.push_back("n" + std::to_string((int)f));
        break;
      }
      case 2: {
        std::string t;
        while (at < b.size() && b[at]) t += (char)b[at++];
        // Steps over the terminating zero, so the next read starts at the following tag.
        at++;
        c.args.push_back("t" + t);
        break;
      }
      // The length of an argument with an unknown tag is not known, so nothing is skipped and the
      // arguments after it decode wrongly. The "?" makes the comparison fail in any case.
      default: c.args.push_back("?"); break;
    }
  }
  return c;
}

// Adds what mouse commands need to the small world: real sending in place of the capture hook, and
// a world that handles the mouse events. The tests choose the world's versions themselves, since
// those decide the form of the message.
class MouseCommandTest : public ParserTest {
protected:
  void SetUp() override {
    ParserTest::SetUp();
    ParsedCommandCapture = nullptr;
    // The world handles every mouse event: click and double click, then up, down, drop, drag, over.
    ClientWorldRunFlags[0] = ClientWorldRunFlags[1] = 1;
    ClientWorldFlagWord = 0x3E00000;
  }
  // The versions and world flags are set back by hand before the base class tears down the engine.
  void TearDown() override {
    setupVersion = 0;
    infoVersion = 0;
    ClientWorldRunFlags[0] = ClientWorldRunFlags[1] = 0;
    ClientWorldFlagWord = 0;
    SetConsoleInputMode(0, 0, false);
    ClientCommandQueueReset();
    ParserTest::TearDown();
  }
  // The commands sent since the last call.
  std::vector<Command2> Sent() {
    std::vector<Command2> out;
    for (size_t i = 0; i < sent.size(); i++)
      if (sent[i] == 2) out.push_back(Decode2(bodies[i]));
    // Both lists are emptied together, because the loop above pairs them by index.
    sent.clear();
    bodies.clear();
    ClientCommandQueueReset();   // the next command goes out at once
    return out;
  }
};

using Args = std::vector<std::string>;
// The type numbers in a sent command are not those CaptureCommand shows: a mob is 1 there and 2
// here, an obj 2 there and 1 here.
const std::string kGuard = "v2:2";                                       // mob 2 in command form
// A turf is written with y in the upper 16 bits and x in the lower: (7, 5) becomes 5 * 65536 + 7 =
// 327687.
const std::string kGuardTurf = "v3:" + std::to_string((5u << 16) + 7u);   // its turf (7, 5)
const std::string kTurf23 = "v3:" + std::to_string((3u << 16) + 2u);
// The null reference, type 0 with datum 0xFFFF. It also fills an optional place that has no value,
// so that the places after it keep their positions.
const std::string kNone = "v0:65535";

TEST_F(MouseCommandTest, MouseRecordsByWorldVersion) {
  struct Case {
    uint16_t setup;
    uint32_t info;
    Args click;   // after the location
    Args drag;    // after the two things and their locations
  } cases[] = {
      {310, 364, {}, {}},
      {311, 364, {"n4", "n-32767"}, {}},
      {360, 364, {"n4", "n-32767", kNone, "n127"}, {kNone, kNone, kNone, "n4", "n-32767", "n127"}},
      {363, 364, {"n4", "n-32767", kNone, "n127", "tB"}, {kNone, kNone, kNone, "n4", "n-32767", "n127", "tC", "tD"}},
      {363, 365, {"tB", "tp"}, {"tC", "tD", "tp"}},
  };
  // The argument list grows with the setup version: 310 has locations only, 311 adds two numbers,
  // 360 more references and a third number, 363 the texts. Info version 365 replaces all that with
  // the texts and the parameter string. Out-of-range numbers are cut: -40000 becomes -32767 and
  // 300 becomes 127. The leading semicolon of ";p" is dropped.
  for (const Case& c : cases) {
    setupVersion = c.setup;
    infoVersion = c.info;
    Sent();
    // A click on the guard at a given turf, with numbers beyond their ranges.
    EXPECT_EQ(1, MouseTargetMessage(3, ClientValueRef(2), nullptr, 2, 3, 4, -40000, 300, ";p", "B"));
    // A drag of the guard onto the sword, their locations found from the things.
    EXPECT_EQ(1, MouseDragMessage(ClientValueRef(2), 8, ObjValueRef(7), nullptr, NullValueRef(), nullptr, 4, -40000,
                                  300, "p", "C", "D"));
    std::vector<Command2> got = Sent();
    ASSERT_EQ(2u, got.size()) << c.setup << "/" << c.info;
    EXPECT_EQ(3, got[0].kind);
    EXPECT_EQ(kGuard, got[0].source);
    // The turf passed in the call, (2, 3), is sent, and not the guard's own (7, 5).
    Args click = {kTurf23};
    click.insert(click.end(), c.click.begin(), c.click.end());
    EXPECT_EQ(click, got[0].args) << c.setup << "/" << c.info;
    EXPECT_EQ(7, got[1].kind);
    EXPECT_EQ(147, got[1].verb);
    // No locations were passed, so they are looked up from the things: the guard at (7, 5) and obj
    // 7 at (6, 5).
    Args drag = {kGuard, "v1:7", kGuardTurf, "v3:" + std::to_string((5u << 16) + 6u)};
    drag.insert(drag.end(), c.drag.begin(), c.drag.end());
    EXPECT_EQ(drag, got[1].args) << c.setup << "/" << c.info;
  }
}

TEST_F(MouseCommandTest, OnlyTheEventsTheWorldHandles) {
  setupVersion = 493;
  infoVersion = 493;
  // Typed: the object's own turf stands for the location.
  RunCommandLine(".click guard", false, 0, 0);
  std::vector<Command2> got = Sent();
  ASSERT_EQ(1u, got.size()) << Output();
  // With these versions a click carries its location and two texts. None was typed, so both places
  // hold the null reference.
  EXPECT_EQ((Args{kGuardTurf, kNone, kNone}), got[0].args);
  // Letting go over nothing still goes; a click on nothing does not.
  EXPECT_EQ(1, MouseTargetMessage(5, NullValueRef(), nullptr, -1, -1, 0, 0, 0, nullptr, nullptr));
  EXPECT_EQ(0, MouseTargetMessage(3, NullValueRef(), nullptr, -1, -1, 0, 0, 0, nullptr, nullptr));
  got = Sent();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(5, got[0].kind);
  // Here the source is the null reference, since the button was released over nothing.
  EXPECT_EQ(kNone, got[0].source);

  // Names of two words are typed as one ("mouse-drop"). The sword is the second thing, though
  // optional arguments that could not take it follow.
  RunCommandLine(".mouse-drop guard sword", false, 0, 0);
  got = Sent();
  ASSERT_EQ(1u, got.size()) << Output();
  EXPECT_EQ(146, got[0].verb);
  EXPECT_EQ((Args{kGuard, "v1:7", kGuardTurf, "v3:" + std::to_string((5u << 16) + 6u), kNone, kNone, kNone}),
            got[0].args);
  ClientWorldRunFlags[0] = ClientWorldRunFlags[1] = 0;
  ClientWorldFlagWord = 0;
  RunCommandLine(".click guard", false, 0, 0);
  RunCommandLine(".mouse-drag guard sword", false, 0, 0);
  // Even a direct call sends nothing now: with the world's flags cleared and no request from the
  // guard itself, the mouse event is dropped before a message is made.
  MouseTargetMessage(9, ClientValueRef(2), nullptr, -1, -1, 0, 0, 0, nullptr, nullptr);
  EXPECT_TRUE(Sent().empty()) << "the world handles none of them";
  // The guard asks for mouse-over reports: moving over it and then off it both go.
  ClientAppearanceByIndex(61)->flags |= 0x800;
  MouseTargetMessage(9, ClientValueRef(2), nullptr, -1, -1, 0, 0, 0, nullptr, nullptr);
  MouseTargetMessage(9, ObjValueRef(7), nullptr, -1, -1, 0, 0, 0, nullptr, nullptr);
  MouseTargetMessage(9, ObjValueRef(8), nullptr, -1, -1, 0, 0, 0, nullptr, nullptr);
  got = Sent();
  // The first move enters the guard and the second leaves it for obj 7. The third goes from obj 7
  // to obj 8 and does not concern the guard, so nothing is sent. Event 9 goes out as kind 8.
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(8, got[0].kind);
  EXPECT_EQ(kGuard, got[0].source);
  EXPECT_EQ("v1:7", got[1].source);
}

TEST_F(ParserTest, HostWithoutAWorld) {
  // Without the hook the command really runs and prints its own refusal.
  ParsedCommandCapture = nullptr;
  RunCommandLine(".host private", false, 0, 0);
  EXPECT_EQ("You must run a world first.\n", Output());
}

TEST_F(ParserTest, UsageLines) {
  // The labels come from the leading parentheses of the description and the rest follows in
  // brackets. A verb without a description gets the type's name instead, as "count number" below
  // shows.
  EXPECT_STREQ("usage: give target amount (hand over)\n", CommandHelpText("give"));
  // Two verbs of one name failing at the same word: one not-valid line, one usage line.
  Verb(10, "count", "", {{0x8, 0}});
  ClientAppearanceByIndex(50)->verbs[5] = 10;   // the player carries it in place of "pick"
  EXPECT_STREQ("Sorry, the following is not valid: 3x\nusage: count number\n", CommandHelpText("count 3x"));
  // A verb whose sources are all out of reach.
  ClientObjByIndex(7)->x = 9;
  ClientObjByIndex(7)->y = 9;
  ClientCountObjsInView();
  EXPECT_STREQ("usage: get is not accessible\n", CommandHelpText("get"));
}

// A parse that needs the server is parked in PendingCmdParser until the reply arrives. One later
// line can wait behind it; the reply runs the parked command first and then that line.
TEST_F(ParserTest, WorldQueriesAndWaitingLines) {
  // Typed to its end: the server resolves the word (45); the reply resumes the parse.
  RunCommandLine("find blade", false, 0, 0);
  ASSERT_EQ(std::vector<int>{45}, sent);
  ASSERT_NE(nullptr, PendingCmdParser);
  // A second line waits; a third replaces it.
  RunCommandLine("say one", false, 0, 0);
  RunCommandLine("say two", false, 0, 0);
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(ResumePendingParserValue(kCvObj, 8, 0));
  // The reply names obj 8, which completes find, and then "say two" runs. "say one" was replaced
  // while it waited.
  ASSERT_EQ(2u, ran.size());
  EXPECT_EQ(VerbValueRef(5), ran[0].command);
  EXPECT_EQ((std::vector<std::pair<int, std::string>>{{0, "2:8"}}), ran[0].args);
  EXPECT_EQ((std::vector<std::pair<int, std::string>>{{2, "two"}}), ran[1].args);
  EXPECT_EQ(nullptr, PendingCmdParser);
  // Once the parked parse is finished, a late or repeated reply finds nothing to resume and is
  // refused.
  EXPECT_FALSE(ResumePendingParserValue(kCvObj, 8, 0));
  // While typing, the candidates are asked for (124); a closed link drops the waiting parse.
  sent.clear();
  ran.clear();
  CompleteCommandLine("find bl", false, false);
  EXPECT_EQ(std::vector<int>{124}, sent);
  RunCommandLine("say late", false, 0, 0);
  DropPendingCmdParser();
  // The waiting "say late" went away together with the parked parse, and the next line runs at
  // once.
  EXPECT_TRUE(ran.empty());
  RunCommandLine("say now", false, 0, 0);
  ASSERT_EQ(1u, ran.size());
  EXPECT_EQ((std::vector<std::pair<int, std::string>>{{2, "now"}}), ran[0].args);
}

// Entry points that return their answer directly. For ParseVerbCommand a reference has its type in
// the top byte, so obj 8 is 0x2000008, and 0xFFFF means the thing does not fit: an obj cannot be
// the number count wants.
TEST_F(ParserTest, SynchronousEntryPoints) {
  EXPECT_EQ(0u, ParseVerbCommand("", ObjValueRef(7), false));
  EXPECT_EQ(0x2000008u, ParseVerbCommand("pick", ObjValueRef(8), false)) << "a parameter argument: the reference";
  EXPECT_EQ(0u, ParseVerbCommand("give", ClientValueRef(2), false)) << "the first matching guard";
  EXPECT_EQ(0xFFFFu, ParseVerbCommand("count", ObjValueRef(7), false));
  std::vector<ClientValue> commands;
  ContextCommands(ClientValueRef(2), &commands);
  bool give = false;
  for (ClientValue v : commands) {
    // The commands offered for a thing leave out the console's own; give is among them because it
    // takes a mob.
    EXPECT_NE(kCvConsoleCommand, v.type);
    give |= v == VerbValueRef(4);
  }
  EXPECT_TRUE(give);
  EXPECT_EQ(nullptr, CommandHelpText(nullptr));
  const char* help = CommandHelpText("frob");
  ASSERT_NE(nullptr, help);
  EXPECT_STREQ("Unrecognized or inaccessible verb: frob\n", help);
}

}  // namespace
