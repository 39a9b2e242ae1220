// The set statements of a verb body into its proc record: names, descriptions, categories, flags,
// invisibility and the source settings, with their diagnostics.
#include "libvorn/builder/procsettings.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/builder/codegen_testhelp.h"

namespace vorntest {
namespace {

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
    EXPECT_EQ(p->srcRange, c.range);
    EXPECT_EQ(p->flags, c.flags);
    EXPECT_EQ(p->invisibility, c.invisibility);
    TearDown();
    SetUp();
  }
}

TEST_F(ProcSettings, TextsAndTheirConflicts) {
  std::string err;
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
    EXPECT_EQ(err, c.messages);
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace vorntest
