// The set statements of a verb body into its proc record: names, descriptions, categories, flags,
// invisibility and the source settings, with their diagnostics.
#include "libvorn/builder/procsettings.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/builder/codegen_testhelp.h"

namespace vorntest {
namespace {

// Compiles small verb sources and compares the resulting proc records, argument descriptors and
// diagnostic text with expected values. Verb wraps the given lines in a mob verb, builds it and
// hands back both the record and the captured errors; Text turns a string id from that record into
// its text. The table-driven tests rebuild the fixture after each row, so a record has to be read
// before that happens.
class ProcSettings : public CodegenFixture {
protected:
  // The record of /mob/verb/v whose body is the lines (then one statement), or null.
  const ProcRecord* Verb(const std::string& lines, std::string* err) {
    builder.ClearCapture();
    std::string src = "mob\n\tverb/v()\n";
    for (size_t at = 0; at <= lines.size();) {
      size_t end = lines.find('\n', at);
      if (end == std::string::npos) end = lines.size();
      src += "\t\t" + lines.substr(at, end - at) + "\n";
      at = end + 1;
    }
    src += "\t\tusr << 1\n";
    Build(src);
    *err = builder.err;
    return Proc("/mob/verb/v");
  }
  static std::string Text(uint32_t id) {
    // A missing record or null text becomes "", so a bad id shows up as a failed comparison
    // instead of a crash.
    const StringRecord* s = GetCompiledString(static_cast<uint16_t>(id));
    return s && s->text ? s->text : "";
  }
};

TEST_F(ProcSettings, SettingsIntoTheRecord) {
  struct Case {
    const char* lines;
    uint8_t kind, range;
    uint32_t flags;
    int8_t invisibility;
  } const cases[] = {
      {"set src in view(3)", 1, 3, 0x4, 0},
      {"set src in oview(usr.client)", 2, 126, 0x4, 0},
      {"set src in range()", 5, 125, 0x4, 0},
      {"set src in orange(2, usr)", 6, 2, 0x4, 0},
      {"set src = usr", 32, 255, 0x6, 0},
      {"set src = usr.loc", 3, 255, 0x6, 0},
      {"set src in usr.loc", 3, 127, 0x4, 0},
      {"set src in usr", 8, 127, 0x4, 0},
      {"set src in usr.contents", 8, 127, 0x4, 0},
      {"set src in usr.group", 4, 127, 0x4, 0},
      {"set src in world", 16, 127, 0x4, 0},
      {"set src in usr.client.screen", 130, 127, 0x4, 0},
      {"set hidden = 1", 0, 255, 0x5, 0},
      {"set waitfor = 0", 0, 255, 0x0, 0},
      {"set invisibility = 0", 0, 255, 0xC, -1},
      {"set invisibility = 300", 0, 255, 0x1C, 127},
      {"set popup_menu = 0", 0, 255, 0x44, 0},
      {"set background = 1\nset instant = 1", 0, 255, 0x304, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    std::string err;
    const ProcRecord* p = Verb(c.lines, &err);
    ASSERT_TRUE(p) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(p->srcKind, c.kind);
    // An omitted distance gives 125, usr.client as the distance 126, the other "in" forms 127, and
    // "=" or no src setting 255.
    EXPECT_EQ(p->srcRange, c.range);
    // Most rows keep bit 0x4, and waitfor = 0 clears it. Other settings add to it: background and
    // instant together give 0x4 | 0x300 = 0x304.
    EXPECT_EQ(p->flags, c.flags);
    // The stored value is a signed byte: 300 is held to 127, and an explicit 0 becomes -1, which
    // keeps it distinct from the 0 of a verb that sets nothing.
    EXPECT_EQ(p->invisibility, c.invisibility);
    TearDown();
    SetUp();
  }
}

TEST_F(ProcSettings, TextsAndTheirConflicts) {
  std::string err;
  // Repeating a name with the same text is accepted silently; two different texts are an error, as
  // the Diagnostics table shows.
  const ProcRecord* p = Verb("set name = \"Look\"\nset name = \"Look\"\nset desc = \"d\"\nset category = \"c\"", &err);
  ASSERT_TRUE(p);
  EXPECT_EQ(err, "");
  EXPECT_EQ(Text(p->name), "Look");
  EXPECT_EQ(Text(p->desc), "d");
  EXPECT_EQ(Text(p->category), "c");
  TearDown();
  SetUp();
  p = Verb("set category = null", &err);
  ASSERT_TRUE(p);
  // A null category is stored as the id 0xFFFF and also raises flag 0x20 beside the usual 0x4.
  EXPECT_EQ(p->category, 0xFFFFu);
  EXPECT_EQ(p->flags, 0x24u);
}

TEST_F(ProcSettings, Diagnostics) {
  struct Case {
    const char* lines;
    const char* messages;
  } const cases[] = {
      {"set name = \"a\"\nset name = \"b\"", ":4:error: : conflicts with previous definition\n"},
      {"set name = 3", ":3:error: : bad text\n"},
      {"set hidden = \"x\"", ":3:error: : bad num\n"},
      // One message per node: the second one is silenced.
      {"set src in view(1, 2, 3)", ":3:error: view: Too many arguments\n"},
      {"set src in range(1, src)", ":3:error: range: range arguments not allowed or invalid\n"},
      {"set src in usr.name", ":3:error: : unsupported src setting\n"},
      {"set usr in view()", ":3:error: in: expected src on left-hand side\n"},
      {"usr << 2\nset hidden = 1",
       ":4:warning: =: assignment of procedural properties takes place at compile-time; move this to "
       "the top of the procedure to avoid this warning\n"},
      {"set waitfor = 1", ":3:warning: =: waitfor is now obsolete, since it is the default behavior\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    std::string err;
    Verb(c.lines, &err);
    // The whole captured text is compared, so an extra message fails the row just as a missing one
    // does.
    EXPECT_EQ(err, c.messages);
    TearDown();
    SetUp();
  }
}

// Argument declarations: descriptors, in-clauses, argument procs and defaults.
TEST_F(ProcSettings, ArgumentDeclarations) {
  builder.ClearCapture();
  Build("mob\n\tverb/say(msg as text)\n\t\tset src in view(1)\n\t\tusr << msg\n"
        "\tverb/take(x in view())\n\t\tusr << x\n"
        "\tverb/choose(mob/M as mob in usr.contents + src)\n\t\tusr << M\n"
        "\tproc/f(a = 5)\n\t\treturn a\n");
  ASSERT_EQ(builder.err, "");
  // Yields an empty vector when the proc or its array is missing, so the size assertions fail
  // before any element is read.
  auto descriptors = [](const ProcRecord* p) {
    const IdArray* a = p ? GetCompiledIdArray(p->arguments) : nullptr;
    return a ? std::vector<uint16_t>(a->ids, a->ids + a->count) : std::vector<uint16_t>{};
  };
  const ProcRecord* say = Proc("/mob/verb/say");
  ASSERT_TRUE(say);
  EXPECT_EQ(say->srcKind, 1);
  EXPECT_EQ(say->srcRange, 1);
  std::vector<uint16_t> d = descriptors(say);
  // One argument takes four ids: type flags, in-clause, name and a last one that is 0 here.
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0], 4);                 // text
  // The low byte holds the kind and the high byte the range, so this is 1 + 125 * 256 = 32001. msg
  // has no in-clause of its own, and the verb's view(1) stays in srcRange without changing this
  // value.
  EXPECT_EQ(d[1], 1 | 125 << 8);      // kind 1, range 125
  EXPECT_EQ(Text(d[2]), "msg");
  EXPECT_EQ(d[3], 0);

  d = descriptors(Proc("/mob/verb/take"));
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0], 291);               // the default type flags of a view
  EXPECT_EQ(d[1], 1 | 125 << 8);

  // An expression in-clause: kind 64, the range is the argument proc's index; that proc returns
  // the expression (the harness verified it with the others).
  d = descriptors(Proc("/mob/verb/choose"));
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[1] & 0xFF, 64);
  uint16_t index = d[1] >> 8;
  // Checked first because ArgProcAt is called with this index next.
  ASSERT_LT(index, ArgProcCount());
  const ProcRecord* argProc = GetCompiledProc(ArgProcAt(index));
  ASSERT_TRUE(argProc);
  const IdArray* code = GetCompiledIdArray(argProc->code);
  ASSERT_TRUE(code);
  // The last id is the end opcode, as in the listing below, so the return sits one place before
  // it.
  EXPECT_EQ(code->ids[code->count - 2], qzop::kReturn);

  // The default is applied inside the body: when the test on arg[0] fails, the jump at 8 goes to
  // 15 and skips the assignment of 5, keeping the caller's value.
  EXPECT_EQ(Listing("/mob/proc/f"),
            "0  push_var arg[0]\n3  push_const t0:0x0\n6  case_test\n7  pop\n8  jump_if_false @15\n"
            "10  push_number 5\n12  assign arg[0]\n15  push_var arg[0]\n18  return\n19  end\n");
}

TEST_F(ProcSettings, ArgumentDiagnostics) {
  struct Case {
    const char* args;
    const char* messages;
  } const cases[] = {
      {"x", ":2:error: x: undefined argument type\n"},
      {"mob/M", ""},  // typed by its declaration
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    builder.ClearCapture();
    Build(std::string("mob\n\tverb/v(") + c.args + ")\n\t\tusr << 1\n");
    EXPECT_EQ(builder.err, c.messages);
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace vorntest
