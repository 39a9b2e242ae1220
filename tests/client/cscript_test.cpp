// The client's script: generations and reloads, alias expansion into lines, the loop guard, and
// the refusal of lines from definitions the server sent.
#include "libvorn/client/cscript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libvorn/client/clientflags.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/parserrecord.h"
#include "libvorn/utils/cmdwords.h"
#include "tests/testlib/headless_frontend.h"

namespace {

// These are globals because the capture hook is a plain function pointer with no room for context;
// for the same reason a lambda given to onLine cannot capture anything.
std::vector<std::string> entered;
// What the capture does with a line besides recording it: a nested definition run.
void (*onLine)(const char* line) = nullptr;

void Capture(const char* line) {
  // Recorded before the nested run, so an outer line stands ahead of the lines it causes.
  entered.push_back(line);
  if (onLine) onLine(line);
}

class ScriptTest : public ::testing::Test {
protected:
  void SetUp() override {
    fe = new vorntest::HeadlessFrontEnd;
    entered.clear();
    onLine = nullptr;
    ClientAliasLineCapture = Capture;
  }
  void TearDown() override {
    // The hooks go first, so nothing that runs during the rest of the teardown can reach the
    // test's capture.
    ClientAliasLineCapture = nullptr;
    onLine = nullptr;
    ClientScriptFree();
    // This is global state that one test changes, and deleting the front end does not reset it
    // here.
    consoleInputMode.mode = 0;
    delete fe;
    ClientEngineReset();
  }
  // The order is that of the script's alias array, so a position in this list is the index
  // AliasValueRef() takes. Without a script instance the list is empty.
  static std::vector<std::string> AliasNames() {
    std::vector<std::string> out;
    ClientScript* s = ClientScriptInstance();
    for (uint16_t i = 0; s && i < s->aliasCount; i++) out.push_back(s->aliases[i].definition->name);
    return out;
  }
  static uint16_t AliasIndex(const char* name) {
    ClientScript* s = ClientScriptInstance();
    for (uint16_t i = 0; s && i < s->aliasCount; i++)
      if (std::string(s->aliases[i].definition->name) == name) return i;
    // Not found. Running an index past the count does nothing, so a misspelled name shows up as a
    // line missing from entered.
    return 0xFFFF;
  }
  // Runs the alias with the given argument nodes (kind, number, text).
  static void Run(ClientValue command, std::vector<ArgNode> args = {}) {
    CommandCandidate c{};
    c.command = command;
    // The links point into args itself. The vector is not resized after this, so they hold until
    // ClientRunAlias() returns, and the last node ends the chain with null.
    for (size_t i = 0; i < args.size(); i++) args[i].next = i + 1 < args.size() ? &args[i + 1] : nullptr;
    c.args = args.empty() ? nullptr : &args[0];
    ClientRunAlias(c);
  }
  // The first field is the kind, 1 for a number and 2 for a text. A text node holds the caller's
  // pointer without a copy, so the string must outlive the run.
  static ArgNode Number(float n) { return ArgNode{1, 0, 0, n, nullptr, -1, nullptr}; }
  static ArgNode Text(const char* t) { return ArgNode{2, 0, 0, 0, t, -1, nullptr}; }
  // The pieces are joined, so a message is found even if it went out in several calls.
  std::string Output() const {
    std::string all;
    for (const std::string& t : fe->Texts("OutputText")) all += t;
    return all;
  }
  vorntest::HeadlessFrontEnd* fe = nullptr;
};

TEST_F(ScriptTest, ArgumentsBecomeTextsOfOneLine) {
  // An alias without a body sends its own name followed by the arguments, parted by spaces; one
  // with a body puts them where [a] and [b] stand. Numbers come out in short form: 2 without
  // decimals, 1e20f as 1e+20.
  ClientRunScript(nullptr, "alias bare\nalias tmpl(a, b) return \"say [a] and [b]\"\n", false);
  Run(AliasValueRef(AliasIndex("bare")), {Number(2), Text("two words")});
  Run(AliasValueRef(AliasIndex("bare")), {Number(1e20f), Number(0.125f)});
  Run(AliasValueRef(AliasIndex("tmpl")), {Text("x"), Number(3.5f)});
  EXPECT_EQ((std::vector<std::string>{"bare 2 two words", "bare 1e+20 0.125", "say x and 3.5"}), entered);
  Run(AliasValueRef(40));   // past the count: nothing
  EXPECT_EQ(3u, entered.size());
}

TEST_F(ScriptTest, AnUnfinishedLastLineGoesToTheInputLine) {
  // The doubled backslashes leave \n and \... for the script to read. The text is thus two lines,
  // of which the second ends in the \... mark: "look" is entered, while "say" is put in the input
  // line for the user to complete, without the mark.
  ClientRunScript(nullptr, "alias w return \"look\\nsay\\...\"\n", false);
  Run(AliasValueRef(0));
  EXPECT_EQ(std::vector<std::string>{"look"}, entered);
  EXPECT_EQ(std::vector<std::string>{"say"}, fe->Texts("SetCommandText"));
  consoleInputMode.mode = 0x02;
  Run(AliasValueRef(0));
  // The count is still 1 from the first run, so the second run has not touched the input line.
  EXPECT_EQ(1u, fe->Texts("SetCommandText").size()) << "not while the input mode bits are set";
}

TEST_F(ScriptTest, GenerationsAndReloads) {
  // The last argument true loads generation 0, replacing what it held; false adds a new
  // generation. The result is the text of the URL define, or null when the script has none, as
  // here.
  EXPECT_EQ(nullptr, ClientRunScript(nullptr, "alias base1\n", true));
  const char* url = ClientRunScript(nullptr, "#define URL \"qorva://here\"\nalias later\n", false);
  ASSERT_NE(nullptr, url);
  EXPECT_STREQ("qorva://here", url);
  // base1 goes with the old generation 0, while "later" belongs to generation 1 and stays, moving
  // from index 1 to index 2.
  ClientRunScript(nullptr, "alias base2\nalias base3\n", true);
  EXPECT_EQ((std::vector<std::string>{"base2", "base3", "later"}), AliasNames())
      << "the reload replaces generation 0 only, and its definitions come first";
  ClientRunScript(nullptr, "alias last\n", false);
  // Index 3 follows base2, base3 and later. The tag is 2 because the reload of generation 0 used
  // up no new number.
  EXPECT_EQ(2, ClientScriptInstance()->aliases[3].definition->ownerTag);
  // Takes out "later" alone. The aliases behind it move up, so an index kept from before a removal
  // may name another alias.
  ClientRemoveGeneration(ClientScriptInstance(), 1);
  EXPECT_EQ((std::vector<std::string>{"base2", "base3", "last"}), AliasNames());
}

TEST_F(ScriptTest, MacrosGoToTheFrontEndAndRunByName) {
  ClientRunScript(nullptr, "macro\n  m return \"north\"\n", false);
  EXPECT_EQ(1u, fe->Texts("DefineMacro").size());
  // The name is found whatever its case, and the result tells whether there was such a macro.
  EXPECT_TRUE(RunMacroByName("M"));
  EXPECT_FALSE(RunMacroByName("other"));
  EXPECT_EQ(std::vector<std::string>{"north"}, entered);
}

TEST_F(ScriptTest, OneLoopGuardForAliasesAndMacros) {
  ClientRunScript(nullptr,
                  "alias outer return \"inner\"\nalias inner return \"look\"\nmacro\n  self return \"self\"\n"
                  "  key return \"inner\"\n",
                  false);
  // Stands in for the client's input: a line that names a definition runs it while the outer run
  // is still going on. The aliases are indexed in script order, outer 0 and inner 1.
  onLine = [](const char* line) {
    if (std::string(line) == "inner") Run(AliasValueRef(1));
    if (std::string(line) == "self") RunMacroByName("self");
  };
  // outer and inner form no cycle, yet the run is reported: an alias started from within another
  // alias's line is refused, even if it would end by itself.
  Run(AliasValueRef(0));
  EXPECT_NE(std::string::npos, Output().find("Alias loop!\n"));
  // Output() joins everything since the last clear, so without this the exact comparison below
  // would also see the earlier report.
  fe->ClearCalls();
  EXPECT_TRUE(RunMacroByName("self"));
  EXPECT_EQ("Alias loop!\n", Output()) << "a macro calling itself stops at once";
  // A macro's line may run an alias.
  fe->ClearCalls();
  entered.clear();
  // Here the nesting is allowed: the macro enters "inner", which runs the alias, which enters
  // "look". The macro's line comes first because it is recorded before the nested run.
  EXPECT_TRUE(RunMacroByName("key"));
  EXPECT_EQ("", Output());
  EXPECT_EQ((std::vector<std::string>{"inner", "look"}), entered);
  // The guard is down again after each run.
  onLine = nullptr;
  entered.clear();
  Run(AliasValueRef(1));
  EXPECT_EQ(std::vector<std::string>{"look"}, entered);
}

TEST_F(ScriptTest, ServerDefinitionsRunWorldCommandsOnly) {
  ClientRunScript(nullptr,
                  "alias h return \".host public\"\nalias d return \"$write bob hi\"\nalias k return \"@roving-key x\"\n"
                  "alias v return \"say hi\\n.walk\\n.north\\n.mouse up 3\\n.script /tmp/x.qzs\\n.HOST\"\n",
                  false, true);
  // The check is made per line, not per alias. The last alias has six lines: four are entered and
  // two refused, and a refused line does not stop those after it, since .HOST is still reported
  // after .script. The same line shows that case does not matter.
  for (uint16_t i = 0; i < 4; i++) Run(AliasValueRef(i));
  EXPECT_EQ((std::vector<std::string>{"say hi", ".walk", ".north", ".mouse up 3"}), entered);
  EXPECT_EQ("Script command refused: .host public\nScript command refused: $write bob hi\n"
            "Script command refused: @roving-key x\nScript command refused: .script /tmp/x.qzs\n"
            "Script command refused: .HOST\n",
            Output());
  // The user's own definitions are not limited.
  entered.clear();
  ClientRunScript(nullptr, "alias mine return \".host public\"\n", false);
  // Index 4, as the new generation is added behind the four server aliases. They are still loaded,
  // so the limit goes with the definition that a line comes from, not with the client as a whole.
  Run(AliasValueRef(4));
  EXPECT_EQ(std::vector<std::string>{".host public"}, entered);
}

TEST_F(ScriptTest, OnlyADotWordMatchesDotNames) {
  ClientRunScript(nullptr, "alias\n\tsecret\n\t\tset name = \".secret\"\n\tlook\n\tlo_fi\n\t\tset name = \"lo-fi\"\n", false);
  // Gives the indexes of the aliases a typed word matches. Matches of other kinds are dropped, and
  // the rest are sorted so that the checks do not rest on the order of collection. The array is
  // released by hand before returning.
  auto aliases = [](const char* word) {
    InlineArray<ClientValue> out;
    CollectCommandMatches(FindCommandPattern, word, &out, 1);
    std::vector<uint32_t> found;
    for (uint32_t i = 0; i < out.size; i++)
      if (out[i].type == kCvAlias) found.push_back(out[i].datum);
    std::sort(found.begin(), found.end());
    out.Release();
    return found;
  };
  // The name set in the body replaces the identifier, so lo_fi is matched as "lo-fi". The indexes
  // in the checks below rest on this order.
  ASSERT_EQ((std::vector<std::string>{".secret", "look", "lo-fi"}), AliasNames()) << Output();
  EXPECT_EQ((std::vector<uint32_t>{1, 2}), aliases("lo"));
  EXPECT_EQ(std::vector<uint32_t>{}, aliases("secret"));
  EXPECT_EQ(std::vector<uint32_t>{0}, aliases(".se"));
  const char* names[] = {".walk", "walk", "wave", "look"};
  InlineArray<const char*> strings;
  InlineArray<uint32_t> indexes;
  // "w" matches walk and wave but not .walk. The indexes are positions in names, so the first is
  // 1, not 0.
  EXPECT_EQ(2u, CollectMatchingNames(FindCommandPattern, "w", names, 4, &strings, &indexes, 0));
  EXPECT_EQ(1u, indexes[0]);
  // Null arrays are accepted when just the count is wanted.
  EXPECT_EQ(1u, CollectMatchingNames(FindCommandPattern, ".w", names, 4, nullptr, nullptr, 1));
  strings.Release();
  indexes.Release();
}

TEST_F(ScriptTest, PastTheMostDefinitionsOfAKindIsAParseError) {
  // The most definitions of each kind (one name over and over: the lexer's word table has a limit
  // of its own), then one more: the limit holds, one error names it.
  std::string aliases, macros = "macro\n";
  for (uint32_t i = 0; i < kMaxScriptDefinitions; i++) {
    // Repeated names are not merged: each line takes up a slot of its own, which is what fills the
    // array.
    aliases += "alias a\n";
    macros += "  m return \"x\"\n";
  }
  aliases += "alias last\n";
  macros += "  last return \"x\"\n";
  // Counts the places where "error" occurs in the output so far, so the calls must be cleared
  // between two runs or the earlier error would be counted again.
  auto errors = [&] {
    std::string out = Output();
    size_t n = 0;
    for (size_t at = out.find("error"); at != std::string::npos; at = out.find("error", at + 1)) n++;
    EXPECT_NE(std::string::npos, out.find("too many definitions")) << out.substr(0, 200);
    return n;
  };
  ClientRunScript(nullptr, aliases.c_str(), false);
  ClientScript* s = ClientScriptInstance();
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(kMaxScriptDefinitions, s->aliasCount);
  // The last slot still holds "a", so the extra alias was refused and did not overwrite an
  // accepted one.
  EXPECT_STREQ("a", s->aliases[s->aliasCount - 1].definition->name);
  EXPECT_EQ(1u, errors());
  fe->ClearCalls();
  ClientRunScript(nullptr, macros.c_str(), false);
  // The aliases are already full at this point, and the macros still reach the same limit, so the
  // two kinds are counted separately.
  EXPECT_EQ(kMaxScriptDefinitions, s->macroCount);
  EXPECT_STREQ("m", s->macros[s->macroCount - 1].definition->name);
  EXPECT_EQ((size_t)kMaxScriptDefinitions, fe->Texts("DefineMacro").size()) << "the one refused is not offered";
  EXPECT_EQ(1u, errors());
  // A later run adds none either.
  fe->ClearCalls();
  ClientRunScript(nullptr, "alias more\n", false);
  EXPECT_EQ(kMaxScriptDefinitions, s->aliasCount);
  EXPECT_EQ(1u, errors());
}

}  // namespace
