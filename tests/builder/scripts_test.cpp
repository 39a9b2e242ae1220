// Script files checked during a build: the project's .qzs files, script texts and script files
// given at compile time, their markup and the resources it names.
#include "libvorn/builder/scripts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "libvorn/builder/ctables.h"
#include "libvorn/builder/project.h"
#include "libvorn/builder/rscfiles.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/testlib/intempdir.h"
#include "tests/testlib/test_builder.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

// Checks scripts along two routes: whole projects built from files, and single settings passed
// straight to CheckScriptSetting. No cache is opened in a set-up step, so tests of the second
// route that resolve resources reset the project state and open game.rsc themselves.
class Scripts : public InTempDirTest {
protected:
  void TearDown() override {
    ClearResourceDirs();
    ResetProjectState();
    CreateWorldResources();
    InTempDirTest::TearDown();
  }
  // The index of the world resource of that file name, or -1.
  // Project files are resolved by their absolute paths.
  long ResourceNamed(const char* name) {
    // The absolute path is tried first, as project files are stored under it. The bare name is the
    // fallback for resources named by a script, such as a.png in a style rule.
    std::string path = name[0] == '/' ? name : dir.path() + "/" + name;
    uint32_t i = CompilerWorld()->FindIndexByName(path.c_str());
    if (i == kNoResourceIndex) i = CompilerWorld()->FindIndexByName(name);
    // Turns the unsigned not-found index into -1, so callers can test for presence with a plain
    // comparison against 0.
    return i == kNoResourceIndex ? -1 : static_cast<long>(i);
  }
  uint16_t Str(const char* text) {
    StringRecord r;
    InitStringRecord(&r);
    r.text = const_cast<char*>(text);
    return InternCompiledString(&r, true);
  }

  TestBuilder builder;
};

TEST_F(Scripts, TheLastScriptFileOfTheProjectIsTheWorldsScript) {
  dir.Write("game.qze", "#include \"one.qzs\"\n#include \"two.qzs\"\n");
  dir.Write("one.qzs", "alias hi return \"hello\"\n");
  dir.Write("two.qzs", "<b>welcome</b>\n");
  ASSERT_TRUE(builder.LoadProject((dir.path() + "/game.qze").c_str())) << builder.err;
  EXPECT_NE(builder.out.find("loading one.qzs\nloading two.qzs\n"), std::string::npos) << builder.out;
  long two = ResourceNamed("two.qzs");
  ASSERT_GE(two, 0);
  EXPECT_GE(ResourceNamed("one.qzs"), 0);
  // Both files become resources, but scriptFile holds one index, and the later include wins.
  EXPECT_EQ(CompilerWorld()->scriptFile, two);
  EXPECT_EQ(builder.err, "");
}

TEST_F(Scripts, AnUnresolvedLastScriptLeavesTheWorldWithout) {
  dir.Write("game.qze", "#include \"one.qzs\"\n#include \"two.qzs\"\n");
  dir.Write("one.qzs", "alias hi return \"hello\"\n");
  std::string two = dir.Write("two.qzs", "alias ho return \"x\"\n");
  // Parsing and compiling run as separate steps so that two.qzs can vanish between them: the
  // include is already recorded, and the lookup at compile time fails.
  ASSERT_TRUE(builder.ParseFile((dir.path() + "/game.qze").c_str(), false)) << builder.err;
  ASSERT_EQ(unlink(two.c_str()), 0);
  builder.Compile((dir.path() + "/game.qze").c_str());
  EXPECT_GE(ResourceNamed("one.qzs"), 0);
  // 0xFFFF means no script. The resolved one.qzs does not move up to take the place of the missing
  // last file.
  EXPECT_EQ(CompilerWorld()->scriptFile, 0xFFFF);
  EXPECT_NE(builder.err.find("two.qzs: cannot find file\n"), std::string::npos) << builder.err;
}

TEST_F(Scripts, SyntaxErrorsFailTheBuild) {
  dir.Write("game.qze", "#include \"bad.qzs\"\n");
  dir.Write("bad.qzs", "alias a return \"x\"\n\nfoo = 5\n");
  EXPECT_FALSE(builder.LoadProject((dir.path() + "/game.qze").c_str()));
  EXPECT_NE(builder.err.find("bad.qzs:3:error at '=': variable not defined\n"), std::string::npos)
      << builder.err;
  EXPECT_TRUE(builder.errFlag);
}

TEST_F(Scripts, TheClientsScriptIsCheckedWhereItIsSet) {
  // After C++ unescaping the file holds backslash escapes, which the lexer turns into quotes and
  // line ends. The script text is then three lines: the alias, an empty one and foo = 5.
  dir.Write("game.qze", "client\n\tscript = \"alias a return \\\"x\\\"\\n\\nfoo = 5\"\n");
  EXPECT_FALSE(builder.LoadProject((dir.path() + "/game.qze").c_str()));
  // Line 2 of the file plus line 3 of the text.
  EXPECT_NE(builder.err.find("game.qze:5:error at "), std::string::npos) << builder.err;
  // The search starts one character past the first match, so a second copy of the same report
  // would be found.
  EXPECT_EQ(builder.err.find("game.qze:5:error at ", builder.err.find("game.qze:5:") + 1),
            std::string::npos) << builder.err;   // once
}

TEST_F(Scripts, MarkupNamesResourcesOfTheWorld) {
  dir.Write("a.png", "png");
  // b.png exists on disk, so when it is not added the reason is the scheme in its URL and not a
  // missing file. The cases show that the scheme counts in any letter case and without slashes.
  dir.Write("b.png", "png");
  ResetProjectState();
  ASSERT_TRUE(OpenWorldCache("game.rsc"));
  struct Case {
    const char* script;
    const char* added;        // a resource the markup adds, or null
    const char* notAdded;
  } cases[] = {
      {"<style>p {background-image: url(\"a.png\")}</style>", "a.png", nullptr},
      {"<style>p {background-image: url(\"http://example.invalid/b.png\")}</style>", nullptr,
       "http://example.invalid/b.png"},
      {"<style>p {background-image: url(\"HTTPS://example.invalid/b.png\")}</style>", nullptr,
       "HTTPS://example.invalid/b.png"},
      {"<style>p {background-image: url(\"Https:b.png\")}</style>", nullptr, "b.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    builder.ClearCapture();
    uint32_t before = CompilerWorld()->Count();
    CheckScriptSetting(kValText, Str(c.script), 0xFFFF, 0);
    EXPECT_EQ(builder.err, "");
    if (c.added) {
      EXPECT_GE(ResourceNamed(c.added), 0);
    } else {
      // An unchanged count rules out a resource added under some other name, which the lookup by
      // name alone would miss.
      EXPECT_EQ(CompilerWorld()->Count(), before);
      EXPECT_LT(ResourceNamed(c.notAdded), 0);
    }
  }
}

TEST_F(Scripts, CompileTimeTextsReportAtTheSettingsLine) {
  bool isNew = false;
  uint16_t file = GlobalLexer->AddFileName((dir.path() + "/world.qz").c_str(), &isNew);
  struct Case {
    const char* text;
    std::string error;
  } cases[] = {
      {"alias a return \"x\"\n\nfoo = 5\n", ":13:error at '=': variable not defined\n"},
      {"<p>x\n<style>b {{color:</style>\n</p>", ":12:error: near : unterminated rule block"},
      {"#include \"other.qzs\"\n", "unable to open"},
      {"alias fine return \"y\"\n", ""},
  };
  // The included file exists, so the error in the include case comes from the refusal and not from
  // an absent file.
  dir.Write("other.qzs", "alias other return \"z\"\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // This has to reset errFlag as well as the captured text: the last case expects it false after
    // three failing ones.
    builder.ClearCapture();
    CheckScriptSetting(kValText, Str(c.text), file, 10);
    if (c.error.empty()) {
      EXPECT_EQ(builder.err, "");
      EXPECT_FALSE(builder.errFlag);
      continue;
    }
    // The setting's file by its name (relative once the project directory is known); the lexer
    // reports a refused include in its own form.
    std::string expected = c.error[0] == ':' ? "world.qz" + c.error : c.error;
    EXPECT_NE(builder.err.find(expected), std::string::npos) << builder.err;
    EXPECT_TRUE(builder.errFlag);
  }
  builder.ClearCapture();
  CheckScriptSetting(kValText, 9999, file, 10);   // no such text: nothing to check
  // An index without a resource is passed over silently, like the missing text above.
  CheckScriptSetting(kValResource, 9999, file, 10);
  EXPECT_EQ(builder.err, "");
}

TEST_F(Scripts, CompileTimeScriptFilesAreReadFromTheCache) {
  ResetProjectState();
  ASSERT_TRUE(OpenWorldCache("game.rsc"));
  dir.Write("client.qzs", "alias a return \"x\"\nfoo = 5\n");
  const char* message = nullptr;
  // Resolving the file enters it in the cache and yields the index that the check takes.
  Value v = ResolveResourceFile("client.qzs", &message, 0xFFFF);
  ASSERT_EQ(v.type, kValResource);
  CheckScriptSetting(kValResource, static_cast<uint16_t>(v.data), 0xFFFF, 40);
  EXPECT_EQ(builder.err, "client.qzs:2:error at '=': variable not defined\n");
  EXPECT_TRUE(builder.errFlag);
}

}  // namespace
