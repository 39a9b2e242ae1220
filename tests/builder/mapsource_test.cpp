// Map instances with settings written as source text: a saved map whose instances set texts,
// numbers and lists builds again into the same map, and saving that gives the same file.
#include <gtest/gtest.h>

#include <string>

#include "libvorn/builder/project.h"
#include "libvorn/utils/paths.h"
#include "tests/testlib/test_builder.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

TEST(MapSource, SavedSettingsBuildIntoTheSameMap) {
  TempDir dir;
  char oldCwd[4096];
  // The project and map names below are relative, so the test has to work inside the temporary
  // directory. The old directory is restored at the end.
  ASSERT_TRUE(getcwd(oldCwd, sizeof oldCwd));
  ASSERT_TRUE(ChangeDirectory(dir.path().c_str()));
  dir.Write("types.qz",
            "turf/floor\n"
            "obj/lamp\n"
            "\tvar/power = 3\n"
            "\tvar/label\n"
            "\tvar/tint\n"
            "area/house\n");
  // The values are chosen to be easy to damage: escaped quotes and a backslash, and 1234567, which
  // a six-digit print would turn into 1.23457e+06.
  dir.Write("m.qzm",
            "\"a\" = (/turf/floor{name = \"stone \\\"old\\\" \\\\ \"; luminosity = 1234567},/area/house)\n"
            "\"b\" = (/turf/floor,/obj/lamp{power = 0.1; tint = list(1, \"a\" = 2); label = "
            "list(list(\"x\"), -2.5e-07)},/obj/lamp,/area/house)\n"
            "\n(1,1,1) = {\"\nab\nba\n\"}\n");
  dir.Write("p.qze", "#include \"types.qz\"\n#include \"m.qzm\"\n");
  {
    // The builder lives in a block of its own, so it is gone before the second one loads its
    // project.
    TestBuilder b;
    ASSERT_TRUE(b.LoadProject("p.qze")) << b.err;
    ASSERT_TRUE(b.SaveMap("first.qzm")) << b.err;
  }
  std::string first = ReadFile(dir.Sub("first.qzm"));
  EXPECT_NE(first.find("/turf/floor{name = \"stone \\\"old\\\" \\\\ \"; luminosity = 1234567}"),
            std::string::npos)
      << first;
  // The blank before -2.5e-07 in the input is not written back. The saved text can therefore
  // differ from m.qzm, and the round trip is judged by comparing two saves.
  EXPECT_NE(first.find("/obj/lamp{power = 0.1; tint = list(1, \"a\" = 2); label = "
                       "list(list(\"x\"),-2.5e-07)}"),
            std::string::npos)
      << first;
  dir.Write("p2.qze", "#include \"types.qz\"\n#include \"first.qzm\"\n");
  {
    TestBuilder b;
    ASSERT_TRUE(b.LoadProject("p2.qze")) << b.err;
    ASSERT_TRUE(b.SaveMap("second.qzm")) << b.err;
  }
  EXPECT_EQ(ReadFile(dir.Sub("second.qzm")), first);
  ASSERT_TRUE(ChangeDirectory(oldCwd));
}

}  // namespace
