/*
 * Checks the text form of savefiles in both directions and the recovery that rebuilds a damaged
 * file. Small encoders build node data byte by byte, so the expected bytes do not come from the
 * writer being tested. The export and recovery tests put such bytes in a SavefileStore, call Read
 * and then look at the text, the flags and the files on disk. The import tests go through the
 * savefile table instead: a fixture opens a savefile by id, and text is imported, exported again
 * and compared both as text and as raw node bytes.
 */
#include "libvorn/server/savefile/sfile_text.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <random>

#include <string>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/savefile/sfile.h"
#include "libvorn/server/savefile/sfile_value.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/utils/filereplace.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/streditor.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/savefile_fixture.h"

using vorntest::MiniWorld;
using vorntest::SavefileFixtureWriter;
using vorntest::SavefileStore;

namespace {

// Encoded values, byte by byte.
std::string U32(uint32_t v) {
  // The low byte goes first: U32(12) is the bytes 12, 0, 0, 0.
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back((char)(v >> (8 * i)));
  return s;
}
std::string U16(uint16_t v) { return std::string{(char)v, (char)(v >> 8)}; }
std::string Tag(SavefileValueTag t) { return std::string(1, (char)t); }
// The length is cut to 16 bits, so the text must stay below 65536 bytes. Payload(".0") is 2, 0,
// '.', '0'.
std::string Payload(const std::string& text) { return U16((uint16_t)text.size()) + text; }
std::string Text(const std::string& text) { return Tag(kTagText) + Payload(text); }
std::string Num(float f) {
  // The bits are copied, not converted, so the sign of -0.0f survives and can be seen as "-0" in
  // the exported text.
  uint32_t bits;
  memcpy(&bits, &f, 4);
  return Tag(kTagNumber) + U32(bits);
}
// The header of one run of a list: its count, then 1 if another run follows. A run that begins
// with an associated value counts the key already written before it, so "a", "b" = "c" is a run of
// 2 (a, b) and then a run of 1 that holds only "c".
std::string ListRun(uint32_t count, bool more) { return U32(count) + std::string(1, more ? 1 : 0); }

// Makes the bytes the data of a root node, reads that file and exports the root. Terminate may
// give null, which becomes an empty string here because std::string must not be built from null.
std::string Export(const std::string& data, int depth = 0) {
  SavefileStore s(SavefileFixtureWriter().Header().Node(0, ~0u, "", data).bytes);
  s.Read();
  StringEditor out;
  ExportNodeTextTo(&s.sd, s.Node(0), depth, out);
  const char* text = out.Terminate();
  return text ? text : "";
}

TEST(SavefileText, ValuesByTag) {
  MiniWorld world;
  std::string resourceData = "0123456789";
  // The expected CRC comes from the same function and start value as the product code, so the
  // cases check which bytes are summed and how the result is printed, not the algorithm itself.
  uint32_t crc = ResourceCrc(0xFFFFFFFFu, (const uint8_t*)resourceData.data(), 10);
  char crcText[16], crcX[16];
  snprintf(crcText, sizeof crcText, "0x%x", crc);
  // The record of this case stores 0 as its CRC, yet the text must show the CRC of the byte "x":
  // the export computes it from the data and does not copy the stored field.
  snprintf(crcX, sizeof crcX, "0x%x", ResourceCrc(0xFFFFFFFFu, (const uint8_t*)"x", 1));
  // A list of two keys stays on one line in the cases below, while this one of eleven puts each
  // key on a new line with a tab. The bytes and the expected text grow in the same loop so that
  // they cannot drift apart.
  std::string eleven = Tag(kTagList) + ListRun(11, false);
  std::string elevenText = "list(";
  for (int i = 1; i <= 11; ++i) {
    eleven += Num((float)i);
    elevenText += std::string(i > 1 ? "," : "") + "\n\t" + std::to_string(i);
  }
  elevenText += ")";
  // One root node's data and the text it must give. Malformed data has cases too: it ends in a
  // null with a remark, and what follows an old object or an unknown tag is not exported, because
  // its length cannot be told.
  struct Case {
    const char* what;
    std::string data;
    std::string text;   // what follows ". = "
  } cases[] = {
      {"null and numbers", Tag(kTagNull) + Num(2.5f) + Num(-0.0f), "null,2.5,-0"},
      {"text with quotes", Text("say \"hi\"\n"), "\"say \\\"hi\\\"\\n\""},
      {"type path", Tag(kTagTypePath) + Payload("/obj/lamp"), "/obj/lamp"},
      {"plain then associated keys", Tag(kTagList) + ListRun(2, true) + Text("a") + Text("b") + ListRun(1, false) + Text("c"),
       "list(\"a\",\"b\" = \"c\")"},
      {"an empty list", Tag(kTagList) + ListRun(0, false), "list()"},
      {"eleven keys on lines of their own", eleven, elevenText},
      {"appearance with the layer only", Tag(kTagAppearance) + std::string(1, 0x04) + Num(5), "appearance(,,5)"},
      {"old associative list", Tag(kTagOldAssocList) + U32(1) + Text("k") + Num(1), "list(\n\t\"k\" = 1)"},
      {"object by path", Tag(kTagObjectPath) + Payload(".0"), "object(\".0\")"},
      {"inline reference", Tag(kTagInlineRef) + Payload(".") + U32(12), "object(\".\",12)"},
      {"resource record", Tag(kTagResource) + U32(10) + U32(crc) + std::string(1, 6) + U16(5) + "a.png" + resourceData,
       std::string("filedata(\"name=a.png;length=10;crc32=") + crcText + ";encoding=base64\",{\"\nMDEyMzQ1Njc4OQ==\n\"})"},
      {"resource of another type than its name's", Tag(kTagResource) + U32(1) + U32(0) + std::string(1, 2) + U16(5) + "a.png" + "x",
       std::string("filedata(\"name=a.png;ext=.wav;length=1;crc32=") + crcX + ";encoding=base64\",{\"\neA==\n\"})"},
      {"old object form skips the rest", Tag(kTagOldObject) + Payload("/obj") + Num(1), "null /*old format*/"},
      {"unknown tag skips the rest", std::string(1, 99) + Num(1), "null /*unrecognized data*/"},
      {"text cut short", Tag(kTagText) + U16(40) + "abc", "null /*invalid data*/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The exported node is the top one, so its name is written as "." whatever the data is.
    EXPECT_EQ(". = " + c.text + "\n", Export(c.data));
  }
}

// The root's children stand at the same indentation as the root's own line, and only their
// children get a tab. The blank in "b c" is escaped, and a node without data is written as its
// name alone.
TEST(SavefileText, TreeLayout) {
  MiniWorld world;
  SavefileStore s(SavefileFixtureWriter()
                      .Header()
                      .Node(0, ~0u, "", Num(5) + Text("abc"))
                      .Node(1, 0, "empty", "")
                      .Node(2, 1, "b c", Num(1))
                      .Node(3, 0, "last", Text("x"))
                      .bytes);
  s.Read();
  StringEditor out;
  ExportNodeTextTo(&s.sd, s.Node(0), 0, out);
  EXPECT_STREQ(". = 5,\"abc\"\nempty\n\tb\\ c = 1\nlast = \"x\"\n", out.Terminate());
  // Exported from node 1, the child "b c" loses its tab, since indentation counts from the
  // exported node and not from the root.
  StringEditor sub;
  ExportNodeTextTo(&s.sd, s.Node(1), 0, sub);   // a top node without data gives an empty line
  EXPECT_STREQ("\nb\\ c = 1\n", sub.Terminate());
}

// A file whose root holds 1, whose node 1 runs past the file's end and whose node 2 "kept" holds
// "safe": the recovery's fixture.
std::string DamagedWithAKeptNode() {
  return SavefileFixtureWriter()
      .Header()
      .Node(0, ~0u, "", Num(1))
      .Overlong(1, 0, "bad", 4)
      .Node(2, 0, "kept", Text("safe"))
      .bytes;
}

// A damaged file with a version header is rebuilt from what could be read.
TEST(SavefileRecovery, RebuildsBesideTheNumberedBackup) {
  MiniWorld world;
  RecordingDebugIO rec;
  std::string damaged = DamagedWithAKeptNode();
  SavefileStore s(damaged);
  // Cuts the four characters of ".sav", as the backup names are built from the path without its
  // extension.
  std::string base = s.path.substr(0, s.path.size() - 4);
  // A text file alone is enough to take number 000, so both the backup and its text must move on
  // to 001.
  s.dir.Write("players_bad_000.txt", "an earlier recovery");
  s.Read();
  EXPECT_TRUE(rec.Saw("BUG: Attempting auto-recovery of '" + s.path + "'\n")) << rec.Joined();
  EXPECT_TRUE(rec.Saw("BUG: Backed up old savefile as '" + base + "_bad_001.sav' and exported text to '" + base +
                      "_bad_001.txt'.  REMOVE OR RENAME THESE FILES.  If too many of these files build up, "
                      "auto-recovery will be disabled.\n"))
      << rec.Joined();
  // Success clears the damage mark, while the backup keeps the damaged bytes unchanged.
  EXPECT_EQ(0u, s.sd.flags & kSavefileCorrupt);
  EXPECT_EQ(damaged, vorntest::ReadFile(base + "_bad_001.sav"));
  EXPECT_EQ(". = 1\nkept = \"safe\"\n", vorntest::ReadFile(base + "_bad_001.txt"));
  std::string err;
  uint32_t version = 0;
  auto plain = vorntest::ReadPlainSavefile(s.Bytes(), &err, &version);
  EXPECT_EQ("", err);
  // The result is keyed by node number. Node 1 could not be read and is gone, which leaves 0 and
  // 2, and "kept" still has its old number 2.
  EXPECT_EQ(2u, plain.size());
  EXPECT_EQ("kept", plain[2].name);
  EXPECT_EQ(Text("safe"), plain[2].data);
  EXPECT_EQ(plain, s.Plain());
}

// A rebuild that fails at a step of its replacement keeps the damaged file under its name, leaves
// no backup name and no temporary file, and the savefile stays marked damaged.
TEST(SavefileRecovery, AFailedReplacementLeavesTheDamagedFile) {
  std::string damaged = DamagedWithAKeptNode();
  for (ReplaceStep step : {ReplaceStep::kWrite, ReplaceStep::kSync, ReplaceStep::kRename}) {
    MiniWorld world;
    RecordingDebugIO rec;
    SavefileStore s(damaged);
    // The failure is armed just before the read and disarmed right after it, or it would stay in
    // force for the next step and for later tests.
    FailReplaceStep(step, 1);
    s.Read();
    FailReplaceStep(step, 0);
    EXPECT_TRUE(rec.Saw("BUG: Aborted restoration\n")) << rec.Joined();
    EXPECT_NE(0u, s.sd.flags & kSavefileCorrupt);
    EXPECT_EQ(damaged, s.Bytes());
    std::string left;
    // The listing drops the exported text, which may stay, and the .sav files; -A shows dot files
    // too, so a leftover temporary file of another name appears in the output. The filter would
    // also hide a backup, which is why that name is checked on its own below.
    vorntest::RunCommand("ls -A '" + s.dir.path() + "' | grep -v -e '_bad_000.txt$' -e '\\.sav$'", &left);
    EXPECT_EQ("", left);
    EXPECT_FALSE(vorntest::FileExists(s.path.substr(0, s.path.size() - 4) + "_bad_000.sav"));
  }
}

TEST(SavefileRecovery, TenBackupsStopIt) {
  MiniWorld world;
  RecordingDebugIO rec;
  std::string damaged =
      SavefileFixtureWriter().Header().Node(0, ~0u, "", "").Overlong(1, 0, "bad", 4).bytes;
  SavefileStore s(damaged, "noext");   // no '.': the whole path is the names' base
  // Takes the numbers 000 to 009 with one file each, .txt for even and .sav for odd ones, so a
  // number must count as used when either of the two exists.
  for (int n = 0; n < 10; ++n) {
    char name[32];
    snprintf(name, sizeof name, "noext_bad_%.3d.%s", n, n % 2 ? "sav" : "txt");
    s.dir.Write(name, "");
  }
  s.Read();
  EXPECT_TRUE(rec.Saw("BUG: Aborted restoration\n")) << rec.Joined();
  EXPECT_NE(0u, s.sd.flags & kSavefileCorrupt);
  EXPECT_EQ(damaged, s.Bytes());
}

// A recovery killed after each of its steps leaves, under the file's name, the damaged file or
// the complete rebuild; the next read of either finds the nodes that could be read.
TEST(SavefileRecovery, AKillAtEachStepLeavesTheOriginalOrTheRebuild) {
  std::string damaged = DamagedWithAKeptNode();
  for (int step = 1; step <= 5; ++step) {
    MiniWorld world;
    SavefileStore s(damaged);
    // Output still buffered at the fork would be copied into the child and could be printed twice.
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
      // A lambda without captures can still read a static local, so the step is handed over this
      // way. The hook is set after the fork and therefore never acts in the parent.
      static int killAt;
      killAt = step;
      SavefileRecoveryStepHook = [](int at) {
        if (at == killAt) raise(SIGKILL);
      };
      RecordingDebugIO quiet;
      s.Read();
      // Leaves without running destructors or exit handlers, so the child does not tear down the
      // store, the world or the test run that the parent still uses.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    std::string bytes = vorntest::ReadFile(s.path);
    // After steps 1 and 2 the child must have died by the signal with the file untouched. From
    // step 3 on the file may be either version, and only step 3 may still show the damaged one.
    if (step <= 2) {
      EXPECT_TRUE(WIFSIGNALED(status)) << step;
      EXPECT_EQ(damaged, bytes) << step;
      continue;
    }
    std::string err;
    uint32_t version = 0;
    auto plain = vorntest::ReadPlainSavefile(bytes, &err, &version);
    if (bytes == damaged) {
      EXPECT_EQ(3, step);   // the backup name exists, the rebuild is not in place yet
      continue;
    }
    EXPECT_EQ("", err) << step;
    ASSERT_EQ(2u, plain.size()) << step;
    EXPECT_EQ("kept", plain[2].name);
    EXPECT_EQ(Text("safe"), plain[2].data);
  }
}

// Nodes in a cycle of parents are not reached from the root: the rebuild hangs the cycle under
// the root by its topmost node instead of dropping it. (A node whose parent is missing went to
// "_lost.txt" during the read.)
TEST(SavefileRecovery, NodesTheRootDoesNotReachAreRebuiltUnderIt) {
  MiniWorld world;
  RecordingDebugIO rec;
  // Nodes 7 and 8 name each other as parent. The overlong node 1 is what marks the file as damaged
  // and so starts the rebuild.
  std::string damaged = SavefileFixtureWriter()
                            .Header()
                            .Node(0, ~0u, "", "")
                            .Node(7, 8, "loop1", Text("one"))
                            .Node(8, 7, "loop2", Text("two"))
                            .Overlong(1, 0, "bad", 4)
                            .bytes;
  SavefileStore s(damaged);
  s.Read();
  std::string err;
  uint32_t version = 0;
  auto plain = vorntest::ReadPlainSavefile(s.Bytes(), &err, &version);
  ASSERT_EQ("", err) << rec.Joined();
  // The root, 7 and 8 remain. Node 8 now hangs under the root and 7 stays under 8, so only the
  // link from 8 back to 7 was given up.
  ASSERT_EQ(3u, plain.size()) << rec.Joined();
  EXPECT_EQ(0u, plain[8].parent);
  EXPECT_EQ(8u, plain[7].parent);
  EXPECT_EQ(Text("one"), plain[7].data);
  EXPECT_EQ(Text("two"), plain[8].data);
}


// An open savefile of the table, with an allowing file-access check.
struct OpenSavefileFixture {
  vorntest::QorvaHome home;
  MiniWorld world;
  vorntest::TempDir dir;
  // Member initializers run before the constructor's body, so this keeps the earlier answer before
  // the body replaces it.
  bool (*savedAnswer)(const char*, int) = FileAccessAnswer;
  uint32_t id = 0;
  OpenSavefileFixture() {
    FileAccessAnswer = [](const char*, int) { return true; };
    id = AllocateSavefile();
    int wait = 0;
    EXPECT_TRUE(OpenSavefile(id, MakeValue(AddString(dir.Sub("import.sav").c_str()), kValText), 0, &wait));
  }
  ~OpenSavefileFixture() {
    // The destructor's body runs before the members are destroyed, so the savefiles are closed
    // while the world and the directory still exist.
    FreeAllSavefiles();
    FileAccessAnswer = savedAnswer;
  }
  // 0xFFFF stands for no path here and in Export; both then work on the whole savefile.
  bool Import(const std::string& text, const char* path = nullptr) {
    return ImportSavefileText(id, path ? AddString(path) : 0xFFFF, AddString(text.c_str()), nullptr);
  }
  std::string Export(const char* path = nullptr) {
    StringEditor out;
    ExportSavefileText(id, path ? AddString(path) : 0xFFFF, &out);
    const char* t = out.Terminate();
    return t ? t : "";
  }
  std::string Data(const char* path) {
    SavefileDirGuard guard(id, false);
    SetSavefileCd(id, AddString(path));
    if (!OpenNodeBuffer(id, true, false, false)) return "<none>";
    Savefile* sf = GetSavefile(id);
    std::string out(sf->buffer.begin(), sf->buffer.end());
    CloseNodeBuffer(id);
    return out;
  }
};

TEST(SavefileTextImport, WhatIsExportedReadsBackTheSame) {
  OpenSavefileFixture f;
  std::string text =
      ". = 5,\"abc\"\n"
      "empty\n"
      "\tdeep = 1,-2.5,null,/obj/lamp\n"
      "last = list(\"a\",\"b\" = \"c\"),object(\".0\"),object(\".\",12),appearance(,,5)\n";
  ASSERT_TRUE(f.Import(text));
  EXPECT_EQ(text, f.Export());
  // Comparing the stored bytes as well catches an error that import and export share, which the
  // matching text would hide.
  EXPECT_EQ(Tag(kTagList) + ListRun(2, true) + Text("a") + Text("b") + ListRun(1, false) + Text("c") +
                Tag(kTagObjectPath) + Payload(".0") + Tag(kTagInlineRef) + Payload(".") + U32(12) +
                Tag(kTagAppearance) + std::string(1, 0x04) + Num(5),
            f.Data("/last"));

  // Eleven keys over several lines, and an association.
  std::string many = "many = list(";
  for (int i = 1; i <= 11; ++i) many += std::string(i > 1 ? "," : "") + "\n\t" + std::to_string(i);
  // The expected text below reuses this string: substr(4) drops "many", and the length stops just
  // before "association", which leaves " = list(...)," with its comma.
  many += "),association(\"k\",1)\n";
  ASSERT_TRUE(f.Import(many));
  // The top node of an export is "."; an association is the old list form, written as pairs.
  EXPECT_EQ("." + many.substr(4, many.find("association") - 4) + "list(\n\t\"k\" = 1)\n", f.Export("many"));
}

TEST(SavefileTextImport, WordsAndFailures) {
  OpenSavefileFixture f;
  // NaN has no number form here and is stored as null, while both spellings of infinity give the
  // same number.
  ASSERT_TRUE(f.Import("w = NaN,Inf,INFINITY\n"));
  float inf = INFINITY;
  EXPECT_EQ(Tag(kTagNull) + Num(inf) + Num(inf), f.Data("/w"));
  // The CRC in this text is deliberately not that of "abc". The import accepts it, and the next
  // export shows the CRC of the actual bytes.
  ASSERT_TRUE(f.Import("r = filedata(\"name=a.txt;length=3;crc32=0x1;encoding=base64\",{\"\nYWJj\n\"})\n"));
  char crc[16];
  snprintf(crc, sizeof crc, "0x%x", ResourceCrc(0xFFFFFFFFu, (const uint8_t*)"abc", 3));
  EXPECT_EQ(std::string(". = filedata(\"name=a.txt;length=3;crc32=") + crc + ";encoding=base64\",{\"\nYWJj\n\"})\n",
            f.Export("r"));

  RecordingDebugIO rec;
  EXPECT_FALSE(f.Import("bad = lamp\n"));   // an unquoted name is no value
  EXPECT_TRUE(rec.Saw("BUG: tok.type = 17\n")) << rec.Joined();   // the report's line goes to the server log
  EXPECT_FALSE(f.Import("n = 12abc\n"));
  EXPECT_FALSE(f.Import("#include \"/etc/passwd\"\n"));   // no directive reads a file
}

}  // namespace

namespace {

// A second savefile beside the fixture's, empty.
uint32_t OpenAnother(OpenSavefileFixture& f, const char* name) {
  // The table holds the new savefile, so the fixture's destructor closes it with the others. Each
  // name must be new within a test, or the savefile would not start empty.
  uint32_t id = AllocateSavefile();
  int wait = 0;
  EXPECT_TRUE(OpenSavefile(id, MakeValue(AddString(f.dir.Sub(name).c_str()), kValText), 0, &wait));
  return id;
}

std::string ExportOf(uint32_t id) {
  StringEditor out;
  ExportSavefileText(id, 0xFFFF, &out);
  const char* t = out.Terminate();
  return t ? t : "";
}

std::string DataOf(uint32_t id, const std::string& path) {
  SavefileDirGuard guard(id, false);
  SetSavefileCd(id, AddString(path.c_str()));
  if (!OpenNodeBuffer(id, true, false, false)) return "<none>";
  Savefile* sf = GetSavefile(id);
  std::string out(sf->buffer.begin(), sf->buffer.end());
  CloseNodeBuffer(id);
  return out;
}

// Stores the values at the path (made when missing), each appended.
void StoreAt(uint32_t id, const std::string& path, const std::vector<Value>& values) {
  // ASSERT_TRUE returns from this function only, so the calling test goes on after a path that
  // could not be made.
  ASSERT_TRUE(MakeSavefilePath(id, AddString(path.c_str()))) << path;
  SavefileDirGuard guard(id, false);
  SetSavefileCd(id, AddString(path.c_str()));
  for (const Value& v : values) EXPECT_TRUE(StoreSavefileValue(id, v, 0xFFFF)) << path;
}

// Exported, imported into a fresh savefile and exported again: the same text and node data.
bool RoundTrips(OpenSavefileFixture& f, uint32_t from, const std::vector<std::string>& paths, const char* name) {
  std::string text = ExportOf(from);
  uint32_t to = OpenAnother(f, name);
  // The import must succeed before the copy is exported, and && keeps that order. The node bytes
  // are compared after the text because different data could print alike.
  bool ok = ImportSavefileText(to, 0xFFFF, AddString(text.c_str()), nullptr) && ExportOf(to) == text;
  for (const std::string& p : paths) ok = ok && DataOf(from, p) == DataOf(to, p);
  return ok;
}

TEST(SavefileTextImport, RandomTreesRoundTrip) {
  OpenSavefileFixture f;
  AllocateList(0);   // the temporary list of a running world
  RecordingDebugIO quiet;
  // The fixed seed makes each run of the same build draw the same trees, so a failing round can be
  // repeated.
  std::mt19937 rng(20261227);
  // Gives 0 to n - 1; n must be above zero because of the modulo.
  auto pick = [&](int n) { return (int)(rng() % (uint32_t)n); };
  const std::string nameChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789";
  const std::string textChars = "ab Z09\"\\\n\t{}[]<>;,=/.'#%$\x7f\xc3\xa9";
  auto name = [&] {
    // The 52 letters and '_' come first in nameChars, so pick(53) cannot reach a digit. Up to
    // seven more characters follow, digits included.
    std::string s(1, nameChars[pick(53)]);   // a letter or '_' first
    for (int n = pick(8); n-- > 0;) s += nameChars[pick((int)nameChars.size())];
    return s;
  };
  std::function<Value(int)> value = [&](int depth) -> Value {
    // Picks 3 and 4 both make a list, two chances in five. At depth 2 only 0 to 2 can be drawn, so
    // a list may hold lists but the recursion ends there.
    switch (pick(depth < 2 ? 5 : 3)) {
      case 0: return kNullValue;
      // Whole numbers from -2000 to 2000, or the same divided by 8. Eighths are exact in a float
      // and need at most three decimals, such as 0.125, so rounding cannot spoil the comparison.
      case 1: return MakeFloatValue((float)(pick(4001) - 2000) / (pick(2) ? 1.0f : 8.0f));
      case 2: {
        std::string s;
        // Bytes are drawn one at a time, so the two bytes of the last character may appear alone
        // or swapped, and the text need not be valid UTF-8.
        for (int n = pick(12); n-- > 0;) s += textChars[pick((int)textChars.size())];
        Value text = MakeValue(AddString(s.c_str()), kValText);
        // The text is returned with a reference of its own, which the loop over the rounds drops
        // after storing.
        IncRefCount(text);
        return text;
      }
      default: {
        // A list, associative or not, of values one level deeper.
        Value list = MakeValue(AllocateList(0), kValList);
        bool assoc = pick(2) == 0;
        for (int n = pick(5); n-- > 0;) {
          Value item = value(depth + 1);
          if (assoc) ListSetAssoc(list, MakeValue(AddString(name().c_str()), kValText), item);
          else {
            ListAppend(list, item);
            DecRefCount(item);
          }
        }
        return list;
      }
    }
  };
  for (int round = 0; round < 30; ++round) {
    uint32_t id = OpenAnother(f, ("tree" + std::to_string(round) + ".sav").c_str());
    // Every new path is added to the choices, so later nodes can hang under any earlier one and
    // the depth varies.
    std::vector<std::string> paths{"/"};
    for (int n = 1 + pick(12); n-- > 0;) {
      std::string path = paths[pick((int)paths.size())];
      // The root already ends in '/', so "/" and "ab" give "/ab", while "/ab" and "c" need a
      // separator for "/ab/c".
      path += (path == "/" ? "" : "/") + name();
      paths.push_back(path);
      std::vector<Value> values;
      // Zero values are possible, which gives nodes that have a name but no data.
      for (int k = pick(4); k-- > 0;) values.push_back(value(0));
      StoreAt(id, path, values);
      for (Value& v : values) DecRefCount(v);
    }
    EXPECT_TRUE(RoundTrips(f, id, paths, ("copy" + std::to_string(round) + ".sav").c_str()))
        << ExportOf(id) << quiet.Joined();
  }

  // Names are written escaped, so blanks, quotes, line ends, operators and other bytes come back
  // as they were; the text form cannot carry a name that is "=" alone (it reads as the value's
  // "="), nor an empty name (that is the root's, written ".").
  struct Case {
    const char* name;
    bool carried;
  } cases[] = {{"with space", true}, {"a-b", true},     {"q\"uote", true}, {"semi;", true},
               {"\xc3\xa9t\xc3\xa9", true}, {"nl\nx", true}, {"x=y", true},    {"1.5", true},
               {"#x", true},         {"=", false}};
  int n = 0;
  for (const Case& c : cases) {
    uint32_t id = OpenAnother(f, ("name" + std::to_string(n) + ".sav").c_str());
    std::string path = std::string("/") + c.name;
    StoreAt(id, path, {MakeFloatValue(1)});
    // Both outcomes are checked: the name "=" must fail the round trip. The counter moves on only
    // here, so the source and its copy share one number.
    EXPECT_EQ(c.carried, RoundTrips(f, id, {path}, ("namecopy" + std::to_string(n++) + ".sav").c_str())) << c.name;
  }
}

}  // namespace
