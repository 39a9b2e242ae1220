// The world loader over worlds that the real qzmake compiles in a temporary directory: the
// tables a good world fills, the New order, the view values, the header and compatibility
// rules, the CR-LF conversion, and hostile files (every truncation, mutated sizes, a broken
// string check) that each end with one of the loader's messages and a stop request.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/icons/imageload.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/loader.h"
#include "libvorn/server/world/teardown.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/filereplace.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/qzbdump.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

std::string Qzmake() { return std::string(VORN_BINARY_DIR) + "/qzmake/qzmake"; }

// Compiles dir/name.qze with qzmake; the bytes of the world file.
std::string Compile(const TempDir& dir, const std::string& name) {
  // The compiler runs in a child process, so its change of directory and its redirected output do
  // not touch the test process.
  pid_t pid = fork();
  if (pid == 0) {
    // 126 and 127 both fail the exit status check below. _exit is used because a plain exit would
    // run the test process's exit handlers and flush its copied buffers in the child.
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    int devnull = open("/dev/null", O_WRONLY);
    // Only standard output is silenced; what the compiler writes to standard error still shows up
    // in the test log.
    dup2(devnull, 1);
    std::string path = Qzmake(), source = name + ".qze";
    execl(path.c_str(), path.c_str(), source.c_str(), (char*)nullptr);
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // The check does not end the test, so after a failed compilation the function still goes on to
  // read the output file.
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  return ReadFile(dir.Sub(name + ".qzb"));
}

// Small enough to know each id and cell by hand: two turf types, one area, one obj with a var and
// one mob type.
const char kPond[] =
    "turf/grass\n"
    "turf/rock\n"
    "area/field\n"
    "obj/stick\n"
    "\tvar/length = 2\n"
    "mob/frog\n";

// Three columns and two rows with one-letter keys. Key b stands once in each row, so the map
// places two sticks, both on rock.
const char kPondMap[] =
    "\"a\" = (/turf/grass,/area/field)\n"
    "\"b\" = (/obj/stick,/turf/rock,/area/field)\n"
    "\n"
    "(1,1,1) = {\"\naab\nbaa\n\"}\n";

// The loader works on process-wide state: world tables, strings, flags, stop request, hooks. The
// fixture clears it on both sides of a test, so that a load cannot see what an earlier one left
// behind.
class WorldLoader : public ::testing::Test {
protected:
  void SetUp() override {
    FreeWorldTables();
    FreeStringTable();
    ResetWorldFlags();
    ClearStopRequest();
    // The hooks let the tests see what a load does: procs records the calls, such as New, and
    // clients records the stop requests.
    InstalledInterpHooks = &procs;
    InstalledSessionHooks = &clients;
  }
  void TearDown() override {
    SetLoadedWorldPath(nullptr);
    FreeWorld();
    context.Reset();
    ResetWorldFlags();
    ClearStopRequest();
    // These pointers lead to members of the fixture, which end right after this, so they must not
    // stay installed.
    InstalledInterpHooks = nullptr;
    InstalledSessionHooks = nullptr;
  }

  // Returns the compiled bytes, but also leaves pond.qzb in the temporary directory, and several
  // tests load or decode that file directly.
  std::string Pond() {
    dir.Write("pond.qze", std::string("#include \"pond.qzm\"\n") + kPond);
    dir.Write("pond.qzm", kPondMap);
    return Compile(dir, "pond");
  }

  // Loads bytes written as name; what the loader printed.
  std::string Load(const std::string& bytes, const char* options = nullptr, const std::string& name = "w.qzb") {
    std::string path = dir.Write(name, bytes);
    return LoadPath(path, options);
  }
  std::string LoadPath(const std::string& path, const char* options = nullptr) {
    // The loader reports its errors on standard error, so the captured text is the result the
    // tests compare. Captures cannot be nested, which is why each one is closed before the
    // function returns.
    testing::internal::CaptureStderr();
    LoadWorld(path.c_str(), options);
    return testing::internal::GetCapturedStderr();
  }
  // Back to an empty world between two loads of one test.
  void Unload() {
    // The same steps as TearDown, except that the hooks stay installed and their records are
    // emptied, so that counts in a loop start again from 0.
    SetLoadedWorldPath(nullptr);
    FreeWorld();
    context.Reset();
    ResetWorldFlags();
    ClearStopRequest();
    clients.stops.clear();
    procs.calls.clear();
  }

  QorvaHome home;
  TempDir dir;
  WorldContext context;
  ProcHooks procs;
  FakeLinks clients;
};

// The offset of the line that starts with prefix, npos when none.
size_t LineAt(const std::string& bytes, const std::string& prefix) {
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.compare(at, prefix.size(), prefix) == 0) return at;
    size_t nl = bytes.find('\n', at);
    // The search ends at the first newline past offset 200. This keeps it within the header lines,
    // so bytes of the binary body that happen to look like a prefix are not taken for a line.
    if (nl == std::string::npos || nl > 200) break;
    at = nl + 1;
  }
  return std::string::npos;
}

// The offset of the body: after the compatibility line.
size_t BodyAt(const std::string& bytes) { return bytes.find('\n', LineAt(bytes, "min compatibility v")) + 1; }

std::string ReplaceLine(const std::string& bytes, const std::string& prefix, const std::string& line) {
  size_t at = LineAt(bytes, prefix);
  // The end is the newline itself, which stays in place, so the replacement is passed without one.
  // The prefix has to exist: with npos the last substr would throw.
  size_t end = bytes.find('\n', at);
  return bytes.substr(0, at) + line + bytes.substr(end);
}

TEST_F(WorldLoader, LoadsTheTablesTheMapAndCallsNewInOrder) {
  std::string bytes = Pond();
  DecodedWorld decoded;
  std::string error;
  // The test library's own decoder reads the same file, and its counts and texts are what the
  // loader's tables are compared with.
  ASSERT_TRUE(DecodeWorldFile(dir.Sub("pond.qzb"), &decoded, &error)) << error;
  std::string out = LoadPath(dir.Sub("pond.qzb"));
  EXPECT_EQ(out, "");
  ASSERT_TRUE(clients.stops.empty());

  WorldTables& w = World();
  EXPECT_EQ(w.objectTypes.size(), decoded.objectTypes.size());
  EXPECT_EQ(w.mobTypes.size(), decoded.mobTypes.size());
  EXPECT_EQ(w.procs.size(), decoded.procs.size());
  EXPECT_EQ(w.mapPops.size(), decoded.mapPops.size());
  // Strings of the file take the ids from 0 up, so the first run-time string id equals their
  // number.
  ASSERT_EQ(FirstRuntimeStringId(), decoded.strings.size());
  for (size_t i = 0; i < decoded.strings.size(); ++i) EXPECT_EQ(GetStringText((uint32_t)i), decoded.strings[i]);
  for (size_t i = 0; i < decoded.idArrays.size(); ++i) {
    IdArrayRecord* a = GetIdArray((uint32_t)i);
    ASSERT_NE(a, nullptr);
    // The decoder gives 16-bit ids, so the comparison uses the record's ids and not its 32-bit
    // elements.
    EXPECT_EQ(std::vector<uint16_t>(a->ids, a->ids + a->count), decoded.idArrays[i]);
  }
  EXPECT_EQ(ProtoMemUsed(), decoded.protoMem);
  EXPECT_EQ(Loader().version, 493u);
  EXPECT_STREQ(LoadedWorldPath(), Loader().path);

  // The map: 3 x 2 x 1, the rock cells with their placed stick.
  ASSERT_EQ(w.maxx, 3);
  ASSERT_EQ(w.maxy, 2);
  ASSERT_EQ(w.cells, 6u);
  auto typePath = [&](uint16_t type) -> std::string {
    const ObjectTypeRecord* t = GetObjectType(type);
    return t ? GetStringText(t->path) : "none";
  };
  std::string map;
  // Cells are numbered along x from the lowest y, so the rock cells are 0 (x 0, y 1) and 5 (x 2, y
  // 2).
  for (uint32_t cell = 0; cell < w.cells; ++cell) {
    MapCellRecord* r = GetMapCell(cell);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->mapLoad, 1);
    map += typePath(r->turfType) == "/turf/rock" ? 'b' : 'a';
  }
  // Rows from the top of the map text: "aab" is y 2, "baa" is y 1.
  EXPECT_EQ(map, "baaaab");
  ASSERT_EQ(w.instances.size(), 2u);
  for (const PlacedInstance& p : w.instances) {
    const ReducedMapPop* pop = GetMapPop(p.mapPop);
    ASSERT_NE(pop, nullptr);
    EXPECT_EQ(typePath((uint16_t)pop->value.data), "/obj/stick");
    EXPECT_EQ(p.repop, 0);   // created by the start's repop
    EXPECT_EQ(typePath(GetMapCell(p.turf.data)->turfType), "/turf/rock");
  }

  // New: the turfs from the last cell down, then the world.
  std::vector<std::string> order;
  // The hooks record other calls as well; only calls by name with id 3, which is New, count for
  // the order.
  for (const ProcHooks::Call& c : procs.calls)
    if (c.byName && c.proc == 3)
      order.push_back(c.src.type == kValTurf ? std::to_string(c.src.data)
                      : c.src.type == kValArea ? "area"
                      : c.src.type == kValObj  ? "obj"
                                               : "world");
  // The area first, the turfs from the last cell down, the placed objs, then the world.
  EXPECT_EQ(order, (std::vector<std::string>{"area", "5", "4", "3", "2", "1", "0", "obj", "obj", "world"}));

  // A map no larger than 21 x 21 without a view of its own is seen whole.
  WorldResources* r = EnsureWorldResources();
  EXPECT_EQ(r->viewWidth, 3);
  EXPECT_EQ(r->viewHeight, 2);
  EXPECT_EQ(View().width, 3);
  // Half of 3 is rounded down to 1, so one column lies on each side of the middle one.
  EXPECT_EQ(View().halfWidth, 1);
  EXPECT_EQ(View().marginX, 1);
  EXPECT_STREQ(GetStringText(r->viewText), "3x2");
  EXPECT_EQ(context.iconWidth, 32);
}

TEST_F(WorldLoader, ViewOfSmallMaps) {
  // An odd side is twice a radius plus one: 11 = 2 * 5 + 1 and 21 = 2 * 10 + 1. A radius describes
  // such a view fully, while a side of 10 has no middle cell and also needs the text.
  struct Case {
    int side;
    int radius;
    const char* text;
  } cases[] = {{10, 5, "10x10"}, {11, 5, nullptr}, {21, 10, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    // There is no map file here, so the size comes from the world's own maxx and maxy.
    dir.Write("v.qze", "world\n\tmaxx = " + std::to_string(c.side) + "\n\tmaxy = " + std::to_string(c.side) +
                           "\nturf/grass\nmob/frog\n");
    Compile(dir, "v");
    EXPECT_EQ(LoadPath(dir.Sub("v.qzb")), "");
    WorldResources* r = EnsureWorldResources();
    EXPECT_EQ(r->viewWidth, c.side);
    EXPECT_EQ(r->viewRadius, c.radius);
    EXPECT_EQ(r->lazy_eye, c.radius);
    // A view text made during the load would be a run-time string. For odd sides the check is that
    // no such string was made.
    if (c.text)
      EXPECT_STREQ(GetStringText(r->viewText), c.text);
    else
      EXPECT_FALSE(IsLiveString(r->viewText) && r->viewText >= FirstRuntimeStringId());
    Unload();
  }
}

TEST_F(WorldLoader, HeaderLines) {
  std::string good = Pond();
  // Drops whatever stands before the version line, so that each case can put its own executor
  // line, or none, in front of the same body.
  std::string body = good.substr(LineAt(good, "world bin"));
  // The cases cover the options on the executor line, the version line and the compatibility line.
  // The limits come from the server being version 493: a world that asks for 494 is refused as too
  // new. With two compatibility numbers the second is the client's, so "v468 470" gives 470, while
  // the single 468 gives 0.
  struct Case {
    const char* name;
    std::string bytes;
    const char* options;
    std::string printed;   // "" for a load that succeeds
    int64_t minClient;     // -1: as compiled
  } cases[] = {
      {"options match", "#!/usr/bin/wendrake -trusted x\n" + body, "-trusted x", "", 468},
      {"options of another line end", "#!/usr/bin/wendrake -trusted y\n" + body, "-trusted x",
       "Executor options do not match (x).\nQORVA Error: executor options in world file are incorrect\n", 0},
      {"no program", "#!\n" + body, "x", "Executor options do not match (x).\nQORVA Error: executor options in world file are incorrect\n", 0},
      {"no executor line", body, "x", "Executor options do not match.\nQORVA Error: executor options in world file are incorrect\n", 0},
      {"ignored without options", "#!/usr/bin/wendrake y\n# more\n" + body, nullptr, "", 468},
      {"not a header", "xorld bin v493\n" + body.substr(body.find('\n') + 1), nullptr,
       "QORVA Error: corrupt headers in world file\n", 0},
      {"no number", ReplaceLine(body, "world bin", "world bin v"), nullptr, "QORVA Error: corrupt headers in world file\n", 0},
      {"old", ReplaceLine(body, "world bin", "world bin v221"), nullptr,
       "Error: world out of date (compiled for version 221).\n"
       "QORVA Error: world file from older version is incompatible with this server\n", 0},
      {"newer server", ReplaceLine(body, "min compatibility", "min compatibility v494 468"), nullptr,
       "Error: server is out of date (world compiled for at least version 494). You are running version 493. "
       "Please download the new version from http://www.qorva.example/download/.\n"
       "QORVA Error: world file from newer version is incompatible with this server\n", 0},
      {"one number", ReplaceLine(body, "min compatibility", "min compatibility v0000468"), nullptr, "", 0},
      {"two numbers", ReplaceLine(body, "min compatibility", "min compatibility v468 470"), nullptr, "", 470},
      {"trailing", ReplaceLine(body, "min compatibility", "min compatibility v468 470 1"), nullptr,
       "QORVA Error: corrupt headers in world file\n", 0},
      {"endless line", std::string(10000, 'w'), nullptr, "QORVA Error: corrupt headers in world file\n", 0},
      {"empty", "", nullptr, "QORVA Error: corrupt headers in world file\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Load(c.bytes, c.options), c.printed);
    // A refused world asks for exactly one stop, and a good one for none.
    EXPECT_EQ(clients.stops.size(), c.printed.empty() ? 0u : 1u);
    if (c.printed.empty()) {
      EXPECT_EQ(Loader().minClientVersion, c.minClient);
    }
    Unload();
  }
  EXPECT_EQ(LoadPath(dir.Sub("missing.qzb")), "Wendrake: cannot open file " + dir.Sub("missing.qzb") + "\n");
  // The last round of the loop emptied the recorded stops, so the single 1 belongs to the file
  // that could not be opened.
  EXPECT_EQ(clients.stops, std::vector<int>{1});
}

// 413 and 414 stand for 413 as both numbers. (This body, of a newer world, then fails: a world
// for servers up to 454 carries no icon size in its record.)
TEST_F(WorldLoader, SingleCompatibilityNumberIsBothVersions) {
  std::string good = Pond();
  // The printed text is ignored, because the load fails later on. The versions are set while the
  // header is read, so they can still be checked.
  Load(ReplaceLine(good, "min compatibility", "min compatibility v0000414"));
  EXPECT_EQ(EnsureWorldResources()->minServerVersion, 413u);
  EXPECT_EQ(EnsureWorldResources()->minClientVersion, 413u);
  EXPECT_EQ(Loader().minClientVersion, 413u);
}

TEST_F(WorldLoader, EveryTruncationFailsWithAMessage) {
  std::string good = Pond();
  // The world is compiled once and cut in memory at each length from 0 up to one byte short of
  // whole. The full file is left out, as it would load.
  for (size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    std::string out = Load(good.substr(0, n));
    // rfind from position 0 is a test for a prefix. It accepts a corrupt header, corrupt map data
    // or a corrupt world file, since the place of the cut decides which message comes.
    EXPECT_EQ(out.rfind("QORVA Error: corrupt ", 0), 0u) << out;
    EXPECT_EQ(clients.stops.size(), 1u);
    Unload();
  }
}

TEST_F(WorldLoader, HostileSizes) {
  std::string good = Pond();
  size_t body = BodyAt(good);
  // Writes a 16-bit number low byte first, as the file stores it, into a copy of the good world.
  auto patch16 = [&](size_t at, uint16_t v) {
    std::string b = good;
    b[at] = (char)(v & 0xFF);
    b[at + 1] = (char)(v >> 8);
    return b;
  };
  DecodedWorld decoded;
  std::string error;
  ASSERT_TRUE(DecodeWorldFile(dir.Sub("pond.qzb"), &decoded, &error));
  // The body starts with 4 bytes, then three 16-bit map sizes (6 bytes), then 7 bytes for each run
  // of cells, then the 32-bit ProtoMem size. The number of runs comes from the decoded world, so
  // the offset follows the map.
  size_t dims = body + 4, proto = body + 4 + 6 + 7 * decoded.runs.size();
  auto cells = [&](uint16_t x, uint16_t y, uint16_t z) {
    std::string b = good;
    // The loop moves dims on by 2 for each of the three sizes. It is captured by reference, so the
    // 6 must be taken off again or the next patch would land in the wrong place.
    for (uint16_t v : {x, y, z}) {
      b[dims++] = (char)(v & 0xFF);
      b[dims++] = (char)(v >> 8);
    }
    dims -= 6;
    return b;
  };
  std::string hugeProto = good;
  // The highest byte of the size, so the world now claims at least 0x7F000000 bytes, more than two
  // thousand million.
  hugeProto[proto + 3] = (char)0x7F;
  // Each size breaks one rule. A width of 4 gives 8 cells where the runs cover 6. 32767 * 32767 *
  // 3 is about 3.2 thousand million and passes 2^31, while 300 * 200 * 32767 is about 1.97
  // thousand million, which stays below it and fails only because the runs cannot cover so many
  // cells.
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"width past 32767", patch16(dims, 40000), "corrupt map data in world file"},
      {"a wider map than its runs", patch16(dims, 4), "corrupt map data in world file"},
      {"cells past 2^31", cells(32767, 32767, 3), "corrupt map data in world file"},
      {"more cells than runs could cover", cells(300, 200, 32767), "corrupt map data in world file"},
      {"ProtoMem larger than the file", hugeProto, "corrupt world file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Load(c.bytes), std::string("QORVA Error: ") + c.message + "\n");
    EXPECT_EQ(clients.stops.size(), 1u);
    Unload();
  }
}

// The strings' check: from version 468 a changed text is a corrupt world; 467 carries no check.
TEST_F(WorldLoader, StringCheckFromVersion468) {
  std::string good = Pond();
  DecodedWorld decoded;
  std::string error;
  ASSERT_TRUE(DecodeWorldFile(dir.Sub("pond.qzb"), &decoded, &error));
  // The last string's bytes end right before the stored check.
  std::string crc(4, '\0');
  for (int i = 0; i < 4; ++i) crc[i] = (char)(decoded.stringCrc >> (8 * i));
  // The check is found by its four bytes, lowest first, as the file stores them.
  size_t crcAt = good.find(crc);
  ASSERT_NE(crcAt, std::string::npos);
  // With an empty last string the byte before the check would not be text, and the change below
  // would hit something else.
  ASSERT_FALSE(decoded.strings.back().empty());
  std::string changed = good;
  // One flipped bit in the last byte of the last string is enough to make the check fail.
  changed[crcAt - 1] ^= 0x01;
  EXPECT_EQ(Load(changed), "QORVA Error: corrupt world file\n");
  Unload();
  std::string v467 = ReplaceLine(changed, "world bin", "world bin v467");
  // The new version line is as long as the old one, so crcAt still points at the check. The
  // changed text stays in, which shows that version 467 accepts it.
  v467.erase(crcAt, 4);
  EXPECT_EQ(Load(v467), "");
  EXPECT_TRUE(clients.stops.empty());
}

// The images a world reads follow the version it was compiled for (the BMP reader's rule for
// worlds before 360 reads it); no loaded world, no rule.
TEST_F(WorldLoader, TheLoadedVersionRulesTheWorldsImages) {
  std::string good = Pond();
  EXPECT_EQ(Load(good), "");
  EXPECT_EQ(IconWorldVersion(), 493);
  Unload();
  // The rule has to go with the world, or images read later would still follow the version of a
  // world that is no longer loaded.
  EXPECT_EQ(IconWorldVersion(), 0);
  DecodedWorld decoded;
  std::string error;
  ASSERT_TRUE(DecodeWorldFile(dir.Sub("pond.qzb"), &decoded, &error));
  std::string crc(4, '\0');
  for (int i = 0; i < 4; ++i) crc[i] = (char)(decoded.stringCrc >> (8 * i));
  std::string v467 = ReplaceLine(good, "world bin", "world bin v467");
  v467.erase(v467.find(crc), 4);   // 467 carries no strings' check
  EXPECT_EQ(Load(v467), "");
  EXPECT_EQ(IconWorldVersion(), 467);
}

TEST_F(WorldLoader, CrLfWorldIsConvertedAndRewritten) {
  std::string good = Pond();
  // The rewritten file is compared with the good bytes below. A CR-LF already in them would be
  // converted too and spoil that comparison.
  ASSERT_EQ(good.find("\r\n"), std::string::npos);
  size_t compat = LineAt(good, "min compatibility");
  std::string crlf = good;
  // The later position comes first: an insertion there leaves the offset compat valid for the
  // second one, which goes before the newline that ends the previous line.
  crlf.insert(good.find('\n', compat), "\r");
  crlf.insert(compat - 1, "\r");
  std::string path = dir.Write("crlf.qzb", crlf);
  EXPECT_EQ(LoadPath(path), "end of line corruption: attempting conversion...\n");
  EXPECT_TRUE(clients.stops.empty());
  EXPECT_EQ(ReadFile(path), good);
  EXPECT_EQ(World().cells, 6u);
}

TEST_F(WorldLoader, CrLfRewriteRefusedLeavesTheWorldWhole) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  std::string good = Pond();
  std::string crlf = good;
  crlf.insert(good.find('\n'), "\r");
  std::string path = dir.Write("ro/crlf.qzb", crlf);
  // The directory loses its write permission, not the file, so that no new file can be made beside
  // the world for the replacement.
  chmod(dir.Sub("ro").c_str(), 0555);
  EXPECT_EQ(LoadPath(path), "end of line corruption: attempting conversion...\nerror writing to " + path + "\n");
  // The permission comes back before the checks, so the temporary directory can be removed even if
  // one of them fails.
  chmod(dir.Sub("ro").c_str(), 0755);
  EXPECT_EQ(ReadFile(path), crlf);
  EXPECT_EQ(clients.stops.size(), 1u);
}

// A rewrite that fails at any step of the file's replacement leaves the world as it was.
TEST_F(WorldLoader, CrLfRewriteFailingAtAnyStepLeavesTheWorldWhole) {
  std::string good = Pond();
  std::string crlf = good;
  crlf.insert(good.find('\n'), "\r");
  std::string path = dir.Write("crlf.qzb", crlf);
  for (ReplaceStep step : {ReplaceStep::kWrite, ReplaceStep::kSync, ReplaceStep::kRename}) {
    Unload();
    clients.stops.clear();
    // Makes the named step fail. The call with 0 after the load ends this, so that each round
    // tests one failing step alone.
    FailReplaceStep(step, 1);
    EXPECT_EQ(LoadPath(path), "end of line corruption: attempting conversion...\nerror writing to " + path + "\n");
    FailReplaceStep(step, 0);
    EXPECT_EQ(ReadFile(path), crlf);
    EXPECT_EQ(clients.stops.size(), 1u);
  }
}

// Load, free, load: nothing stays between (heap objects that things held included), and the
// second world takes the same ids as the first.
TEST_F(WorldLoader, FreeWorldLeavesNothing) {
  Pond();
  std::vector<uint32_t> firstIds;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(LoadPath(dir.Sub("pond.qzb")), "");
    // A list that holds a heap object and a run-time string makes FreeWorld reach things that hang
    // on other things, not just the tables themselves.
    uint32_t list = AllocateList(2);
    ASSERT_NE(list, 0xFFFFu);
    RefObject* heap = InitRefObject();
    ASSERT_NE(heap, nullptr);
    GetList(list)->items[0] = MakeValue(heap->handle, kValHeapObject);
    GetList(list)->items[1] = MakeValue(AddString("run-time text"), kValText);
    // The list item holds the string, so it needs a reference of its own; storing the id in the
    // item does not add one.
    IncStringRef(GetList(list)->items[1].data);
    std::vector<uint32_t> ids = {list, AddString("another"), GetList(list)->items[1].data, heap->handle};
    if (round == 0)
      firstIds = ids;
    else
      EXPECT_EQ(ids, firstIds);
    SetLoadedWorldPath(nullptr);
    FreeWorld();
    context.Reset();
    WorldTables& w = World();
    EXPECT_EQ(LiveRefObjectCount(), 0u);
    EXPECT_EQ(StringSlotCount(), 0u);
    // The sizes are unsigned, so a sum of 0 means that every one of these tables is empty.
    EXPECT_EQ(w.objectTypes.size() + w.procs.size() + w.varValues.size() + w.mapPops.size() + w.instances.size(), 0u);
    EXPECT_EQ(w.lists.Count() + w.idArrays.Count() + w.objs.Count() + w.mobs.Count() + w.areas.Count(), 0u);
    EXPECT_EQ(w.cells + w.cellRecords.size() + w.cellIndex.size(), 0u);
    EXPECT_EQ(ProtoMemUsed(), 0u);
    EXPECT_EQ(Loader().path, nullptr);
    ClearStopRequest();
  }
}

TEST_F(WorldLoader, PrintsMemoryUsage) {
  Pond();
  LoadPath(dir.Sub("pond.qzb"));
  // LoadPath has already ended its own capture, so this one holds the memory report alone.
  testing::internal::CaptureStderr();
  PrintMemoryUsage();
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.rfind("server mem usage:\nPrototypes:\n\tobj: ", 0), 0u) << out;
  // 12 per placed instance, 2 per cell, 20 per cell record.
  std::string map = "\tmap: " + std::to_string(12 * 2 + 2 * 6 + 20 * World().cellRecords.size()) + " (3,2,1)\n";
  // The report is searched for whole lines. The map line here comes to 24 for the two sticks plus
  // 12 for the six cells, plus 20 for each distinct cell record.
  EXPECT_NE(out.find(map), std::string::npos) << out;
  // The two placed sticks.
  EXPECT_NE(out.find("objects:\n\tmobs: 0 (0)\n\tobjs: 160 (2)\n\tdatums: 0 (0)\n\tlists: "), std::string::npos) << out;
}

}  // namespace
