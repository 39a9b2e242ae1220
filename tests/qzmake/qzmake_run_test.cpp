// The real qzmake program, run in a temporary directory with a private HOME: the command line
// and its usage text, the outputs of a build beside the project, the file list with an installed
// library, the include file, the map dump, both tree printers against their expected text, and
// the exit status of failed builds and of a directory that cannot be entered.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "libvorn/builder/codewords.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/streditor.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/qzbdump.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

std::string QzmakePath() { return std::string(VORN_BINARY_DIR) + "/qzmake/qzmake"; }

struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs qzmake with the arguments in dir (argv[0] is its full path); stdout and stderr apart.
RunResult RunQzmake(const std::string& dir, const std::vector<std::string>& args) {
  RunResult r;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return r;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::string path = QzmakePath();
    std::vector<char*> argv{path.data()};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  // Small outputs: read stdout to its end, then stderr (a pipe buffer holds what it writes).
  for (int fd : {out[0], err[0]}) {
    std::string& text = fd == out[0] ? r.out : r.err;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, n);
    close(fd);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

const char kUsage[] =
    "qzmake [options] sourcefile[.qze]\n"
    "     options:\n"
    "        -h   view this help\n"
    "        -l   list all included source files\n"
    "        -o  show the QZ object tree\n";

const char kTinyWorld[] =
    "// tiny\n"
    "obj/lamp\n"
    "\tvar/lit = 1\n"
    "\tverb/light()\n"
    "\t\tlit = 1\n";

class Qzmake : public ::testing::Test {
protected:
  QorvaHome home;
  TempDir dir;
};

TEST_F(Qzmake, CommandLines) {
  dir.Write("world.qze", kTinyWorld);
  const std::string built = "loading world.qze\nsaving world.qzb\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // a prefix of the output
  } const cases[] = {
      {{}, 1, kUsage},
      {{"-h"}, 1, kUsage},
      {{"-l", "-h"}, 1, kUsage},
      {{"-i", "-l", "world.qze"}, 1, kUsage},
      {{"-l", "-l", "world.qze"}, 1, kUsage},
      {{"-L", "world.qze"}, 1, kUsage},
      {{"world.qze", "world.qze"}, 1, kUsage},
      {{"-l"}, 1, kUsage},
      {{"world"}, 0, built},
      {{"world.qze"}, 0, built},
      {{"-i", "world"}, 0, built},
      {{"-l", "-i", "world.qze"}, 0,
       built + "\nSource Files:\n" + RealPath(dir.Sub("world.qze").c_str()) + "\n"},
      {{"-o", "-x"}, 1, "-x does not exist.\n"},
      {{"nothing"}, 1, "nothing does not exist.\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    RunResult r = RunQzmake(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // -l -i: the list is all; without a library no include file is written.
  RunResult r = RunQzmake(dir.path(), {"-l", "-i", "world.qze"});
  EXPECT_EQ(r.out, built + "\nSource Files:\n" + RealPath(dir.Sub("world.qze").c_str()) + "\n");
  EXPECT_FALSE(FileExists(dir.Sub("include.txt")));
}

TEST_F(Qzmake, BuildWritesBesideTheProject) {
  dir.Write("world.qze", "obj/coin\n\tvar/value = 1\n\tpublic\nmob/proc/f()\n\treturn 2\n");
  RunResult r = RunQzmake(dir.path(), {"world"});
  EXPECT_EQ(r.status, 0) << r.out;
  DecodedWorld w;
  std::string error;
  EXPECT_TRUE(DecodeWorldFile(dir.Sub("world.qzb"), &w, &error)) << error;

  // A path with a directory part builds there, whatever the current directory holds.
  dir.Write("games/pond/pond.qze", kTinyWorld);
  dir.Write("pond.qze", "this is not a world\n");
  r = RunQzmake(dir.path(), {"-dump_map", "games/pond/pond.qze"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "loading pond.qze\nsaving pond.qzb\nsaving dump.qzm\n");
  EXPECT_TRUE(DecodeWorldFile(dir.Sub("games/pond/pond.qzb"), &w, &error)) << error;
  EXPECT_TRUE(FileExists(dir.Sub("games/pond/dump.qzm")));
  EXPECT_FALSE(FileExists(dir.Sub("pond.qzb")));
  EXPECT_FALSE(FileExists(dir.Sub("dump.qzm")));

  // A directory that cannot be entered is an error, not a build of the same name here.
  r = RunQzmake(dir.path(), {"games/lake/pond.qze"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "error: cannot change to the directory games/lake\n");
  EXPECT_FALSE(FileExists(dir.Sub("pond.qzb")));
}

TEST_F(Qzmake, MapDumpAndIncludeFile) {
  dir.Write("m.qze", "#include \"m.qzm\"\nturf/grass\nturf/rock\narea/field\nobj/stick\n");
  dir.Write("m.qzm",
            "\"a\" = (/turf/grass,/area/field)\n"
            "\"b\" = (/obj/stick,/turf/rock,/area/field)\n"
            "\n"
            "(1,1,1) = {\"\naab\nbaa\n\"}\n");
  dir.Write("include.txt", "Old.Lib version=1\n");
  RunResult r = RunQzmake(dir.path(), {"-i", "-dump_map", "m"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "loading m.qze\nloading m.qzm\nsaving m.qzb\nsaving dump.qzm\n");
  EXPECT_FALSE(FileExists(dir.Sub("include.txt")));  // no library: the stale file goes
  EXPECT_EQ(ReadFile(dir.Sub("dump.qzm")),
            "\"a\" = (/turf/grass,/area/field)\n"
            "\"b\" = (/obj/stick,/turf/rock,/area/field)\n"
            "\n"
            "(1,1,1) = {\"\naab\nbaa\n\"}\n");
}

// A map included by the project is listed once, and it keeps its own size (level 0 and one
// level deep) over the default size that world's maxx and maxy would give an empty map.
TEST_F(Qzmake, AnIncludedMapIsListedOnceAndKeepsItsSize) {
  dir.Write("w.qze", "#include \"m.qzm\"\nworld\n\tmaxx = 5\n\tmaxy = 5\nturf/grass\n");
  dir.Write("m.qzm", "\"a\" = (/turf/grass)\n\n(1,1,1) = {\"\naa\naa\n\"}\n");
  RunResult r = RunQzmake(dir.path(), {"-l", "w"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string project = RealPath(dir.Sub("w.qze").c_str()), map = RealPath(dir.Sub("m.qzm").c_str());
  EXPECT_EQ(r.out, "loading w.qze\nloading m.qzm\nsaving w.qzb\n\nSource Files:\n" + project + "\n" + map + "\n");
  DecodedWorld w;
  std::string error;
  ASSERT_TRUE(DecodeWorldFile(dir.Sub("w.qzb"), &w, &error)) << error;
  EXPECT_EQ(w.maxx, 2);
  EXPECT_EQ(w.maxy, 2);
  EXPECT_EQ(w.maxz, 1);

  // Without a map the settings give the size.
  dir.Write("e.qze", "world\n\tmaxx = 5\n\tmaxy = 3\n");
  r = RunQzmake(dir.path(), {"e"});
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(DecodeWorldFile(dir.Sub("e.qzb"), &w, &error)) << error;
  EXPECT_EQ(w.maxx, 5);
  EXPECT_EQ(w.maxy, 3);
  EXPECT_EQ(w.maxz, 1);
}

// Instances that set texts, numbers and lists are dumped as source text; a build from the dump
// dumps the same file again.
TEST_F(Qzmake, DumpedSettingsBuildIntoTheSameDump) {
  const std::string types = "turf/floor\nobj/lamp\n\tvar/power = 3\n\tvar/label\n\tvar/tint\n";
  dir.Write("a/w.qze", "#include \"m.qzm\"\n" + types);
  dir.Write("a/m.qzm",
            "\"a\" = (/turf/floor{name = \"stone \\\"old\\\"\"; luminosity = 1234567})\n"
            "\"b\" = (/obj/lamp{power = 0.1; tint = list(1, \"a\" = 2); label = "
            "list(list(\"x\"), -2.5e-07)},/turf/floor)\n"
            "\n(1,1,1) = {\"\nab\nba\n\"}\n");
  RunResult r = RunQzmake(dir.Sub("a"), {"-dump_map", "w"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string first = ReadFile(dir.Sub("a/dump.qzm"));
  for (const char* setting : {"{name = \"stone \\\"old\\\"\"; luminosity = 1234567}",
                              "{power = 0.1; tint = list(1, \"a\" = 2); label = "
                              "list(list(\"x\"),-2.5e-07)}"})
    EXPECT_NE(first.find(setting), std::string::npos) << first;

  dir.Write("b/w.qze", "#include \"dump.qzm\"\n" + types);
  dir.Write("b/dump.qzm", first);
  r = RunQzmake(dir.Sub("b"), {"-dump_map", "w"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(dir.Sub("b/dump.qzm")), first);
}

// A syntax error in a script file of the project fails the build at its line.
TEST_F(Qzmake, ScriptSyntaxErrorFailsTheBuild) {
  dir.Write("s.qze", "#include \"bad.qzs\"\nobj/lamp\n");
  dir.Write("bad.qzs", "alias a return \"x\"\n\nfoo = 5\n");
  RunResult r = RunQzmake(dir.path(), {"s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE((r.out + r.err).find("bad.qzs:3:error at '=': variable not defined\n"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_FALSE(FileExists(dir.Sub("s.qzb")));
}

TEST_F(Qzmake, ListsTheHubPathOfAnInstalledLibrary) {
  StringEditor lib;
  ASSERT_TRUE(InstalledWorldPath("lib", "Tester.Lib", "", lib));
  std::string libDir = lib.Terminate();
  ASSERT_TRUE(MakeDirs(libDir.c_str()));
  std::string libFile = libDir + "/lamps.qz";
  FILE* f = fopen(libFile.c_str(), "w");
  ASSERT_TRUE(f);
  fputs("obj/lamp\n", f);
  fclose(f);
  ASSERT_TRUE(SetConfig("Tester.Lib", "type=lib&hubpath=Tester.Lib&version=3", kConfigMyHub,
                        kConfigUser, false));
  SaveConfig();
  dir.Write("p.qze", "#include \"" + libFile + "\"\n");
  RunResult r = RunQzmake(dir.path(), {"-l", "-i", "p.qze"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\nSource Files:\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n" + libFile + " (Tester.Lib)\nsaving include.txt\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReadFile(dir.Sub("include.txt")), "Tester.Lib version=3\n");
}

TEST_F(Qzmake, FailedBuildsExitOne) {
  dir.Write("bad.qze", "mob\n\tproc/f(\n");
  RunResult r = RunQzmake(dir.path(), {"-l", "bad"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("Source Files:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("bad.qze:3:error: "), std::string::npos) << r.out;
  EXPECT_FALSE(FileExists(dir.Sub("bad.qzb")));

  dir.Write("dup.qze", "mob\n\tvar/x = 1\n");
  for (const char* mode : {"", "-o", "-code_tree"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args;
    if (*mode) args.push_back(mode);
    args.push_back("dup.qze");
    r = RunQzmake(dir.path(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("dup.qze:2:error: x: duplicate definition"), std::string::npos) << r.out;
  }
}

// Sources as editors and systems leave them: a byte-order mark before the first line is no
// part of the source; an include of a device or a pipe is refused, not read for ever or waited
// on; a source of nothing but bad bytes stops the build after a bounded number of errors.
TEST_F(Qzmake, MarkedSourcesSpecialIncludesAndEndlessErrors) {
  const std::string bom = "\xEF\xBB\xBF";
  dir.Write("lamp.qze", bom + kTinyWorld);
  dir.Write("world.qze", bom + "#include \"lamp.qze\"\nmob/proc/f()\n\treturn 2\n");
  RunResult r = RunQzmake(dir.path(), {"world"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "loading world.qze\nsaving world.qzb\n");

  ASSERT_EQ(mkfifo(dir.Sub("pipe.qze").c_str(), 0600), 0);
  for (const char* include : {"/dev/zero", "pipe.qze"}) {
    SCOPED_TRACE(include);
    dir.Write("special.qze", std::string("#include \"") + include + "\"\n" + kTinyWorld);
    r = RunQzmake(dir.path(), {"special"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(std::string("unable to open \"") + include + "\""), std::string::npos)
        << r.out.substr(0, 2000);
  }

  dir.Write("bad.qze", std::string(5000, '\x01'));
  r = RunQzmake(dir.path(), {"bad"});
  EXPECT_EQ(r.status, 1);
  size_t errors = 0;
  for (size_t at = r.out.find("unexpected character"); at != std::string::npos;
       at = r.out.find("unexpected character", at + 1))
    errors++;
  EXPECT_EQ(errors, 100u);
  EXPECT_NE(r.out.find("bad.qze:1: too many errors (100), the build stops here.\n"),
            std::string::npos)
      << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
}

TEST_F(Qzmake, TreePrinters) {
  dir.Write("t.qze", kTinyWorld);
  RunResult r = RunQzmake(dir.path(), {"-o", "t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "loading t.qze\n"
            "\n<obj file=\"t.qze:2\">obj"
            "\n\t<obj file=\"t.qze:2\">lamp"
            "\n\t\t<var file=\"t.qze:3\">lit"
            "\n\t\t\t<val file=\"t.qze:3\">1</val>"
            "\n\t\t\t</var>"
            "\n\t\t</var>"
            "\n\t\t<verb file=\"t.qze:4\">light</verb>"
            "\n\t</obj>"
            "\n\t<obj file=\"t.qze:2\">..</obj>"
            "\n\t<obj file=\"t.qze:2\">..</obj>"
            "\n\t<obj file=\"t.qze:2\">..</obj>"
            "\n</obj>");

  // The code tree is the whole parse tree, built-ins first; the project's own nodes carry their
  // lines.
  r = RunQzmake(dir.path(), {"-code_tree", "-o", "t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, 22), "loading t.qze\nicon\n\t=\n") << r.out.substr(0, 200);
  std::string own;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    std::string line = r.out.substr(at, end - at);
    if (line.find("[t.qze:") != std::string::npos && line.find("[t.qze:0]") == std::string::npos)
      own += line + "\n";
    at = end == std::string::npos ? end : end + 1;
  }
  EXPECT_EQ(own.substr(0, own.find("\t..")),
            "obj [t.qze:2]\n"
            "\tlamp [t.qze:2]\n"
            "\t\tvar [t.qze:3]\n"
            "\t\t\tlit [t.qze:3]\n"
            "\t\t\t\t [t.qze:3]\n"
            "\t\t\t\t\t= [t.qze:3]\n"
            "\t\t\t\t\t\t (1) [t.qze:3]\n"
            "\t\tverb [t.qze:4]\n"
            "\t\t\tlight [t.qze:4]\n"
            "\t\t\t\tvar [t.qze:5]\n"
            "\t\t\t\t\t.arg [t.qze:5]\n"
            "\t\t\t\t= [t.qze:5]\n"
            "\t\t\t\t\t (lit) [t.qze:5]\n"
            "\t\t\t\t\t (1) [t.qze:5]\n");
}

}  // namespace

namespace {

// The example world that run.sh serves compiles, and all its code passes the verifier.
TEST_F(Qzmake, ExampleWorldCompiles) {
  for (const char* file : {"hello.qze", "hello.qzm", "flower.png"})
    dir.Write(file, ReadFile(std::string(VORN_SOURCE_DIR) + "/examples/hello/" + file));
  RunResult r = RunQzmake(dir.path(), {"hello.qze"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "loading hello.qze\nloading hello.qzm\nsaving hello.qzb\n");
  DecodedWorld w;
  std::string error;
  ASSERT_TRUE(DecodeWorldFile(dir.Sub("hello.qzb"), &w, &error)) << error;
  EXPECT_EQ(w.maxx, 8);
  EXPECT_EQ(w.maxy, 6);
  EXPECT_EQ(w.maxz, 1);
  size_t verified = 0;
  for (size_t i = 0; i < w.procs.size(); i++) {
    uint16_t code = w.procs[i].code;
    if (code >= w.idArrays.size()) continue;
    verified++;
    const std::vector<uint16_t>& words = w.idArrays[code];
    EXPECT_TRUE(QZVerifyCode(words.data(), static_cast<uint32_t>(words.size()), &error))
        << "proc " << i << ": " << error << "\n"
        << QZDisassemble(words.data(), static_cast<uint32_t>(words.size()));
  }
  EXPECT_GE(verified, 2u);  // Login and say at least
}

// A deprecated built-in name warns only in a file modified after the cut-off.
TEST_F(Qzmake, DeprecatedNamesWarnInRecentFiles) {
  std::string file = dir.Write("d.qze", "mob/proc/f(a, b)\n\treturn findText(a, b)\nmob/proc/g(a)\n\treturn cmpText(a, \"x\")\n");
  for (long when : {1262952000L - 60, 1262952000L + 60}) {
    struct utimbuf times = {when, when};
    ASSERT_EQ(utime(file.c_str(), &times), 0);
    RunResult r = RunQzmake(dir.path(), {"d"});
    EXPECT_EQ(r.status, 0) << r.out;
    bool warned = r.out.find("d.qze:2:warning: findText: findText is being phased out; replace "
                             "with findtextEx\n") != std::string::npos;
    EXPECT_EQ(warned, when > 1262952000L) << r.out;
    warned = r.out.find("d.qze:4:warning: cmpText: cmpText is being phased out; replace with cmptextEx\n") !=
             std::string::npos;
    EXPECT_EQ(warned, when > 1262952000L) << r.out;
  }
}

// A map instance that sets vars gets an init proc: one store into src's var per setting.
TEST_F(Qzmake, MapInstanceOverridesBecomeInitProcs) {
  dir.Write("o.qze", "#include \"o.qzm\"\nturf/grass\nobj/stick\n");
  dir.Write("o.qzm", "\"a\" = (/obj/stick{name = \"twig\"; density = 1},/turf/grass)\n"
                     "\n(1,1,1) = {\"\na\n\"}\n");
  RunResult r = RunQzmake(dir.path(), {"o"});
  ASSERT_EQ(r.status, 0) << r.out;
  DecodedWorld w;
  std::string error;
  ASSERT_TRUE(DecodeWorldFile(dir.Sub("o.qzb"), &w, &error)) << error;
  std::string listings;
  for (const ReducedMapPop& pop : w.mapPops) {
    if (pop.initProc >= w.procs.size()) continue;
    const std::vector<uint16_t>& code = w.idArrays.at(w.procs[pop.initProc].code);
    EXPECT_TRUE(QZVerifyCode(code.data(), static_cast<uint32_t>(code.size()), &error)) << error;
    listings += QZDisassemble(code.data(), static_cast<uint32_t>(code.size()));
  }
  // The two stores with their values (the names and the text are ids of this world).
  std::string mnemonics, address, word, rest;
  std::istringstream lines(listings);
  while (lines >> address >> word) {
    mnemonics += word + " ";
    std::getline(lines, rest);
  }
  EXPECT_EQ(mnemonics, "push_const assign push_number assign end ") << listings;
  EXPECT_NE(listings.find("push_number 1\n"), std::string::npos) << listings;
}

// A type's list default and a global's run-time initialiser reach the world file as the type's
// and the world's init procs.
TEST_F(Qzmake, ListDefaultsAndGlobalInitialisersBecomeInitProcs) {
  dir.Write("i.qze", "var/global/start = first()\nproc/first()\n\treturn 3\nobj/bag\n\tvar/list/items = list(1, 2)\n");
  RunResult r = RunQzmake(dir.path(), {"i"});
  ASSERT_EQ(r.status, 0) << r.out;
  DecodedWorld w;
  std::string error;
  ASSERT_TRUE(DecodeWorldFile(dir.Sub("i.qzb"), &w, &error)) << error;
  auto mnemonicsOf = [&](uint16_t proc) {
    if (proc >= w.procs.size()) return std::string("no proc");
    const std::vector<uint16_t>& code = w.idArrays.at(w.procs[proc].code);
    EXPECT_TRUE(QZVerifyCode(code.data(), static_cast<uint32_t>(code.size()), &error)) << error;
    std::istringstream lines(QZDisassemble(code.data(), static_cast<uint32_t>(code.size())));
    std::string out, address, word, rest;
    while (lines >> address >> word) {
      out += word + " ";
      std::getline(lines, rest);
    }
    return out;
  };
  EXPECT_EQ(mnemonicsOf(w.record.initProc), "call_global assign end ");
  std::string bag = "no type";
  for (const ObjectTypeRecord& t : w.objectTypes)
    if (t.path < w.strings.size() && w.strings[t.path] == "/obj/bag") bag = mnemonicsOf(t.initProc);
  EXPECT_EQ(bag, "push_number push_number list assign end ");
}

// A proc that sets public is written to the public-symbol file, and the file keeps its id when
// procs defined before it are added.
TEST_F(Qzmake, PublicProcsKeepTheirIdsThroughTheSymbolFile) {
  const std::string greeter = "mob/greeter\n\tproc/Greet()\n\t\tset public = 1\n\t\treturn 1\n";
  const std::string more = "proc/a()\n\treturn 1\nproc/b()\n\treturn 2\nobj/box/proc/c()\n\treturn 3\n" + greeter;
  // The id of the proc record named path in a built world; -1 for none.
  auto idOf = [](const std::string& file, const char* path) {
    DecodedWorld w;
    std::string error;
    EXPECT_TRUE(DecodeWorldFile(file, &w, &error)) << error;
    for (size_t i = 0; i < w.procs.size(); i++)
      if (w.procs[i].path < w.strings.size() && w.strings[w.procs[i].path] == path) return (int)i;
    return -1;
  };
  dir.Write("p/p.qze", greeter);
  RunResult r = RunQzmake(dir.Sub("p"), {"p"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "loading p.qze\nsaving p.qzb\nsaving p.sym (1 new symbols)\n");
  int id = idOf(dir.Sub("p/p.qzb"), "/mob/greeter/proc/Greet");
  ASSERT_GE(id, 0);
  const std::string sym = "//public objs\n{\n}\n//public mobs\n{\n}\n//public turfs\n{\n}\n//public areas\n{\n}\n"
                          "//public procs\n{\n/mob/greeter/proc/Greet " + std::to_string(id) + "\n}\n"
                          "//public user defined types\n{\n}\n";
  EXPECT_EQ(ReadFile(dir.Sub("p/p.sym")), sym);

  // Built without the file, the procs written first take the lower ids; with it, Greet keeps its
  // own and the file is left as it is.
  dir.Write("q/p.qze", more);
  ASSERT_EQ(RunQzmake(dir.Sub("q"), {"p"}).status, 0);
  EXPECT_NE(idOf(dir.Sub("q/p.qzb"), "/mob/greeter/proc/Greet"), id);
  dir.Write("p/p.qze", more);
  r = RunQzmake(dir.Sub("p"), {"p"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "loading p.qze\nreading p.sym\nsaving p.qzb\n");
  EXPECT_EQ(idOf(dir.Sub("p/p.qzb"), "/mob/greeter/proc/Greet"), id);
  EXPECT_EQ(ReadFile(dir.Sub("p/p.sym")), sym);
}

}  // namespace
