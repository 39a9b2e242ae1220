// Script files: the statement loop, aliases and macros, templates and their expansion.
#include "libvorn/script/scriptparser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testlib.h"

namespace {

// Keeps everything the parser hands over.
class RecordingParser : public ScriptParser {
public:
  // The parser gives up ownership of each definition it emits, so they are freed here. Each one
  // sits in just one of the two lists, which rules out a double delete.
  ~RecordingParser() override {
    for (CommandAlias* a : aliases) delete a;
    for (CommandAlias* m : macros) delete m;
  }
  // Appends, so a message that arrives in several calls reads as one, and errors pile up across
  // parses until a test clears them.
  void PrintErr(const char* text) override { errors += text; }
  void PrintText(const char* text) override { texts.push_back(text); }
  void EmitAlias(CommandAlias* a) override { aliases.push_back(a); }
  void EmitMacro(CommandAlias* m) override { macros.push_back(m); }

  std::string errors;
  std::vector<std::string> texts;
  std::vector<CommandAlias*> aliases, macros;
};

// Keeps an unset field apart from an empty one; building a std::string from null is undefined.
std::string Str(const char* s) { return s ? s : "<null>"; }

// Template bytes, with each code byte shown as <xx>.
std::string Bytes(const char* s) {
  if (!s) return "<null>";
  std::string r;
  // Read as unsigned: a signed 0xFF would be sign-extended and print as ffffffff. The walk ends at
  // the first zero byte, so nothing behind an embedded zero shows.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; p++) {
    if (*p >= 0x20 && *p < 0x7F) {
      r += static_cast<char>(*p);
    } else {
      char b[8];
      snprintf(b, sizeof b, "<%02x>", *p);
      r += b;
    }
  }
  return r;
}

// ExpandAlias returns a malloc'd buffer that the caller frees, or null when it refuses the
// template. The buffer goes through Bytes, so the closing newline shows as <0a>.
std::string Expand(const char* tmpl, std::vector<const char*> args) {
  char* out = ScriptParser::ExpandAlias(tmpl, args.data(), static_cast<uint16_t>(args.size()));
  std::string r = out ? Bytes(out) : "<null>";
  free(out);
  return r;
}

TEST(ScriptStatements, SettingsTextsAndMessages) {
  struct Case {
    const char* script;
    const char* errors;
    const char* url;
    const char* trigger;
    const char* commandText;
    const char* texts;  // every PrintText joined with '|'
  };
  // Lines of a script given as text count from 0, so foo after two newlines is reported at 2, and
  // the source name before the first colon is empty unless set. An unknown word is rejected only
  // after the next token is read, which is why the message for foo points at '='. A setting read
  // before an error stays, as the row with "a" "b" shows.
  const Case cases[] = {
      {"", "", "<null>", "<null>", "<null>", ""},
      {"#define URL \"qorva://hub/World\"\n#define PASSWORD_TRIGGER \"Password:\"\n", "",
       "qorva://hub/World", "Password:", "<null>", ""},
      {"command_text = \"say \"\ncommand_prompt = null\n", "", "<null>", "<null>", "say ", ""},
      {"<STYLE>b {color:red}</style>\n", "", "<null>", "<null>", "<null>",
       "<STYLE>b {color:red}</style>"},
      {"<b>open", ":0:error at 'end of file': badly terminated html block\n", "<null>",
       "<null>", "<null>", ""},
      {"}", ":0:error at '}': unexpected character\n", "<null>", "<null>", "<null>", ""},
      {"\n\nfoo = 5", ":2:error at '=': variable not defined\n", "<null>", "<null>", "<null>", ""},
      {"; 5", ":0:error at '5': unexpected text in script\n", "<null>", "<null>", "<null>", ""},
      {"command_text = \"a\" \"b\"", ":0:error at '\"b\"': expected end of statement\n", "<null>",
       "<null>", "a", ""},
      {"#define URL 5\n", "Error: URL should be a quoted string.\n", "<null>", "<null>", "<null>",
       ""},
      {"alias\n", "", "<null>", "<null>", "<null>", ""},
      {"macro;", "", "<null>", "<null>", "<null>", ""},
      {"{ <i>x</i> }\n{ {command_text = \"t\"\n} }", "", "<null>", "<null>", "t", "<i>x</i>"},
      {"{ command_text = \"t\"",
       ":0:error: inconsistent indentation\n:0:error at 'end of file': unexpected character\n", "<null>",
       "<null>", "t", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // A new parser for each row, because settings survive from one parse to the next.
    RecordingParser p;
    p.ParseFile(nullptr, c.script);
    EXPECT_EQ(p.errors, c.errors);
    EXPECT_EQ(Str(p.url), c.url);
    EXPECT_EQ(Str(p.passwordTrigger), c.trigger);
    EXPECT_EQ(Str(p.commandText), c.commandText);
    std::string texts;
    for (const std::string& t : p.texts) texts += (texts.empty() ? "" : "|") + t;
    EXPECT_EQ(texts, c.texts);
    EXPECT_TRUE(p.aliases.empty() && p.macros.empty());
    // The lexer pointer must be cleared after a failed parse as well as after a good one.
    EXPECT_EQ(p.lexer, nullptr);
  }
}

TEST(ScriptStatements, SourceNamesAndPaths) {
  RecordingParser p;
  p.SetSourceName("w.qz", 10);
  p.ParseFile(nullptr, "\nfoo");
  EXPECT_EQ(p.errors, "w.qz:11:error at 'end of file': variable not defined\n");
  // After the parse only the name and the offset are known.
  p.errors.clear();
  // The offset still applies, 10 - 3 = 7, but with no lexer there is no token to quote, so the
  // message has no "at" part.
  p.ErrorAtLine("bad block", -3);
  EXPECT_EQ(p.errors, "w.qz:7:error: bad block\n");

  RecordingParser none;
  // With neither a path nor a text the parse does nothing and reports nothing.
  none.ParseFile(nullptr, nullptr);
  EXPECT_EQ(none.errors, "");

  vorntest::TempDir dir;
  // A byte-order mark an editor put first is no part of the script.
  std::string path = dir.Write("s.qzs", "\xEF\xBB\xBF#define URL \"qorva://a\"\n");
  RecordingParser q;
  q.ParseFile(path.c_str(), nullptr);
  EXPECT_EQ(q.errors, "");
  EXPECT_EQ(Str(q.url), "qorva://a");
  // A path that cannot be opened leaves the settings as they were.
  std::string missing = dir.Sub("none.qzs");
  q.ParseFile(missing.c_str(), nullptr);
  EXPECT_EQ(q.errors, "Cannot open script file '" + missing + "'.\n");
  EXPECT_EQ(Str(q.url), "qorva://a");
  // A file's messages carry its name.
  std::string bad = dir.Write("bad.qzs", "\xEF\xBB\xBF\nfoo\n");
  // Drops the message about the missing file, which would otherwise stay in front of the next one.
  q.errors.clear();
  q.ParseFile(bad.c_str(), nullptr);
  // Searches for a part only, since the full message also carries the path of the temporary
  // directory.
  EXPECT_NE(q.errors.find("bad.qzs:3:error at "), std::string::npos) << q.errors;
  EXPECT_NE(q.errors.find("variable not defined"), std::string::npos);
}

TEST(ScriptStatements, IncludesOnlyFromFiles) {
  vorntest::TempDir dir;
  dir.Write("more.qzs", "alias extra return \"x\"\n");
  std::string main = dir.Write("main.qzs", "#include \"more.qzs\"\nalias own return \"y\"\n");
  RecordingParser fromFile;
  fromFile.ParseFile(main.c_str(), nullptr);
  EXPECT_EQ(fromFile.errors, "");
  // Definitions from the included file arrive at the place of the #include, so "extra" comes
  // before "own". The size is asserted because the next line indexes the list.
  ASSERT_EQ(fromFile.aliases.size(), 2u);
  EXPECT_EQ(Str(fromFile.aliases[0]->name), "extra");

  // The same text from memory reads nothing but its own lines.
  std::string text = "#include \"" + dir.Sub("more.qzs") + "\"\nalias own return \"y\"\n";
  // The include names the file by its path inside dir, where it does exist, so the error shows a
  // refusal and not a failed search. The parse then goes on to the next line and still emits
  // "own".
  RecordingParser fromMemory;
  fromMemory.ParseFile(nullptr, text.c_str());
  EXPECT_NE(fromMemory.errors.find("unable to open"), std::string::npos) << fromMemory.errors;
  ASSERT_EQ(fromMemory.aliases.size(), 1u);
  EXPECT_EQ(Str(fromMemory.aliases[0]->name), "own");
}

TEST(ScriptAliases, DefinitionsAndTemplates) {
  struct Case {
    const char* script;
    const char* name;
    const char* command;   // Bytes form
    // The text between the quotes as the script writes it, escapes and brackets included; null
    // when the return is no quoted text.
    const char* source;
    uint32_t types0;       // of the first argument, 0 when there is none
    int argCount;
  };
  // In a template, ff 01 n stands for argument n, counted from 1, so "return y" in a(x, y) gives
  // ff 01 02. The escape \... becomes ff 02. Types are bits joined with "or": text is 0x4, and
  // text|message is 0x804. A trailing bar or comma adds nothing. An alias without a return has a
  // null command, while an unknown name after return leaves an empty one.
  const Case cases[] = {
      {"alias look return \"look\"", "look", "look", "look", 0, 0},
      {"alias say(msg as text|message) return \"say \\\"[msg]\\\"\"", "say",
       "say \"<ff><01><01>\"", "say \\\"[msg]\\\"", 0x804, 1},
      {"alias a(x, y) return y", "a", "<ff><01><02>", "<null>", 0, 2},
      {"alias w return \"x\\...\"", "w", "x<ff><02>", "x\\...", 0, 0},
      {"alias e return \"a\\nb\\0cut\"", "e", "a<0a>b", "a\\nb\\0cut", 0, 0},
      {"alias t(x as text|) return \"[\"<[x]>\"]\"", "t", "<<ff><01><01>>", "[\"<[x]>\"]",
       0x4, 1},
      {"alias c(x, ) return \"[x]\"", "c", "<ff><01><01>", "[x]", 0, 1},
      {"alias n(x as num|null|color|command_text) return x", "n", "<ff><01><01>", "<null>",
       0x8 | 0x80 | 0x20000 | 0x10000, 1},
      {"alias /slash return \"s\"", "slash", "s", "s", 0, 0},
      {"alias bare", "bare", "<null>", "<null>", 0, 0},
      {"alias other return nosuch", "other", "", "<null>", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    RecordingParser p;
    p.ParseFile(nullptr, c.script);
    ASSERT_EQ(p.aliases.size(), 1u) << p.errors;
    CommandAlias* a = p.aliases[0];
    EXPECT_EQ(Str(a->name), c.name);
    EXPECT_EQ(Bytes(a->command), c.command);
    EXPECT_EQ(Str(a->commandSource), c.source);
    // Both counts are asserted before the first argument is indexed, because the definition keeps
    // its arguments in two places, argDefs and args, whose types must agree.
    ASSERT_EQ(a->argCount, c.argCount);
    ASSERT_EQ(a->args.count, c.argCount);
    if (c.argCount) {
      EXPECT_EQ(a->argDefs[0]->types, c.types0);
      EXPECT_EQ(a->args.args[0].types, c.types0);
    }
    EXPECT_EQ(a->ownerTag, -1);
  }
  // "return nosuch" leaves the word, which then starts no statement.
}

TEST(ScriptAliases, IndentedBlocksAndMacroBlocks) {
  RecordingParser p;
  // One alias or macro keyword can head a whole block, marked by indentation or by braces, and
  // each entry in it is emitted as its own definition. "look" is back at the depth of "tell",
  // which ends the body of "tell".
  p.ParseFile(nullptr,
              "alias\n"
              "\ttell(who, msg as text)\n"
              "\t\tset desc = \"Tell someone\"\n"
              "\t\tset popup_menu = 0\n"
              "\t\tset hidden = 257\n"
              "\t\tset category = null\n"
              "\t\treturn \"tell [who] [msg]\"\n"
              "\tlook return \"look\"\n"
              "macro {\n"
              "\tm1 return \"a\"; m2 { set name = \"renamed\"; return \"b\" }\n"
              "}\n");
  EXPECT_EQ(p.errors, "");
  ASSERT_EQ(p.aliases.size(), 2u);
  CommandAlias* tell = p.aliases[0];
  EXPECT_EQ(Str(tell->name), "tell");
  EXPECT_EQ(Str(tell->desc), "Tell someone");
  EXPECT_EQ(tell->popupMenu, 0);
  // The script sets 257, but the stored value is 1.
  EXPECT_EQ(tell->hidden, 1);
  EXPECT_EQ(Bytes(tell->command), "tell <ff><01><01> <ff><01><02>");
  ASSERT_EQ(tell->args.count, 2);
  EXPECT_EQ(tell->args.args[1].types, 0x4u);
  EXPECT_EQ(Str(p.aliases[1]->name), "look");
  ASSERT_EQ(p.macros.size(), 2u);
  // "set name" replaces the name m2 that the definition began with.
  EXPECT_EQ(Str(p.macros[1]->name), "renamed");
  EXPECT_EQ(Bytes(p.macros[1]->command), "b");

  // The temporary vector lives until the end of this statement, so its data stays valid for the
  // whole call. The result is a separate buffer and is freed below.
  char* out = ScriptParser::ExpandAlias(tell->command, std::vector<const char*>{"bob", "hi"}.data(), 2);
  EXPECT_STREQ(out, "tell bob hi\n");
  free(out);
}

TEST(ScriptAliases, Errors) {
  struct Case {
    const char* script;
    const char* error;   // the message after "error at '...': "
    int emitted;         // definitions that reached EmitAlias or EmitMacro
  };
  // An error in the argument list, a setting or the body drops the definition, so 0 are emitted. A
  // bad return expression still lets the alias through, without a template. Entries of a block are
  // emitted as soon as they are complete, which is why the macro row counts 1 although its block
  // fails later.
  const Case cases[] = {
      {"alias a(x y) return x", "expected ')' or argument definition", 0},
      {"alias a(x as bogus) return x", "invalid parse type", 0},
      {"alias a(x as) return x", "expected parse type", 0},
      {"alias a(5) return x", "expected ')' or argument definition", 0},
      {"alias a set foo = 1", "unrecognized setting", 0},
      {"alias a set 5", "unrecognized setting", 0},
      {"alias a set hidden = \"a\"", "expected integer value", 0},
      {"alias a set hidden 1", "expected assignment", 0},
      {"alias a set desc = 5", "expected text string in assignment", 0},
      {"alias a foo", "statement syntax error", 0},
      {"alias a { return \"x\" ", "statement syntax error", 0},
      {"alias { 5 }", "expected end of alias block", 0},
      {"macro { a return \"x\"; 5 }", "expected end of macro block", 1},
      {"alias a return 5", "syntax error", 1},
      // The text keeps going after a bad embedded expression: the next definition is read too.
      {"alias a return \"[nosuch]\"\nalias b return \"b\"", "unterminated or invalid embedded expression", 2},
      {"alias a(x) return \"[x y]\"\nalias b return \"b\"", "unterminated or invalid embedded expression", 2},
      {"alias a(x) return \"[5]\"\nalias b return \"b\"", "syntax error", 2},
      {"alias a(x) return \"[(]\"\nalias b return \"b\"", "syntax error", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    RecordingParser p;
    p.ParseFile(nullptr, c.script);
    // The leading quote and the closing newline pin the whole message while leaving the quoted
    // token open.
    EXPECT_NE(p.errors.find(std::string("': ") + c.error + "\n"), std::string::npos) << p.errors;
    EXPECT_EQ(static_cast<int>(p.aliases.size() + p.macros.size()), c.emitted);
    // The macro row is left out here: its one definition is complete and sits in macros, so
    // aliases is empty.
    if (c.emitted && !p.aliases.empty()) {
      EXPECT_EQ(p.aliases[0]->command, nullptr);
    }
    if (c.emitted == 2) {
      EXPECT_EQ(Bytes(p.aliases[1]->command), "b");
    }
  }
}

TEST(ScriptAliases, Expansion) {
  // Has to exist before the bad templates are expanded, so that their BUG lines are recorded.
  RecordingDebugIO debug;
  const std::string arg5 = "\xff\x01\x05";
  // The hex escape stops at z only because z is no hex digit; a letter from a to f would be read
  // as part of the byte.
  const std::string arg1 = "a\xff\x01\x01z";
  // Index 0x90 is 144. Read as a signed char it would be negative and could slip past a check
  // against the argument count.
  const std::string big = "\xff\x01\x90";
  const std::string stop = "x\xff\x02";
  const std::string bad = "x\xff\x03";
  const std::string lone = "x\xff";
  const std::string tail = "x\xff\x01";
  EXPECT_EQ(Expand(nullptr, {}), "<null>");
  EXPECT_EQ(Expand("", {}), "<0a>");
  EXPECT_EQ(Expand("look", {}), "look<0a>");
  EXPECT_EQ(Expand(arg1.c_str(), {"hi"}), "ahiz<0a>");
  // Argument 5 is asked for but one is given, so nothing is inserted and just the newline remains.
  EXPECT_EQ(Expand(arg5.c_str(), {"hi"}), "<0a>");
  EXPECT_EQ(Expand(big.c_str(), {"hi"}), "<0a>");
  // The stop code leaves off the newline that the other expansions end with.
  EXPECT_EQ(Expand(stop.c_str(), {}), "x");
  // The index byte is missing, so the terminator is read in its place: nothing is inserted, and
  // the scan must not step beyond it.
  EXPECT_EQ(Expand(tail.c_str(), {"hi"}), "x<0a>");
  // Checked before the bad templates: an index out of range is quietly skipped, while an unknown
  // code below is a BUG and returns null.
  EXPECT_EQ(debug.BugCount(), 0);
  EXPECT_EQ(Expand(bad.c_str(), {}), "<null>");
  EXPECT_TRUE(debug.Saw("BUG: Invalid alias expression byte code (3)")) << debug.Joined();
  // After a lone ff the terminator is taken as the code, hence the 0 in the message.
  EXPECT_EQ(Expand(lone.c_str(), {}), "<null>");
  EXPECT_TRUE(debug.Saw("BUG: Invalid alias expression byte code (0)"));
}

TEST(ScriptAliases, StoredCodesInTexts) {
  // A stored stop code reads as the stop code; other stored codes are dropped.
  RecordingParser p;
  // The bytes ff 12 in the script become ff 02 in the template, and ff 05 disappears as a pair,
  // which leaves y and z side by side.
  p.ParseFile(nullptr, "alias a return \"x\xff\x12y\xff\x05z\"");
  ASSERT_EQ(p.aliases.size(), 1u) << p.errors;
  EXPECT_EQ(Bytes(p.aliases[0]->command), "x<ff><02>yz");
}

}  // namespace
