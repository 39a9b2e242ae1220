// The file instructions on real files in a temporary directory: in a trusted server, and in a
// safe one whose host answers the safety questions yes or no.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/server/interp/compiled_testhelp.h"
#include "tests/server/session/serverhost.h"
#include "tests/testlib/testlib.h"

namespace vorntest {
namespace {

// Runs one-line wrapper procs for the file instructions and compares their results with what is
// then on disk. Each test loads this world, sets up files directly through its TempDir, and calls
// a proc by name with text paths, file values or resources. The fixture makes the server trusted,
// so no host is needed until the last test lowers the safety level and installs one. The safety
// level and the file grants outlive a single call, which makes the order of steps in that test
// matter.
const char* kFileWorld = R"(proc/write(t, f)
	. = text2file(t, f)
proc/read(f)
	. = file2text(f)
proc/copy(a, b)
	. = fcopy(a, b)
proc/remove(f)
	. = fdel(f)
proc/names(p)
	. = flist(p)
)";

// A host whose supervisor answers every question alike, counting them.
class AnsweringServer : public sessiontest::RecordingServer {
public:
  AnsweringServer() { answer = true; }
  // The world context stays the test world's.
  ~AnsweringServer() override { context = nullptr; }
};

class FileOpsTest : public CompiledFixture {
protected:
  void SetUp() override {
    CompiledFixture::SetUp();
    Life().safety = kSafetyTrusted;
  }
  void TearDown() override {
    // The level is global, so it is put back for tests that expect an undecided server.
    Life().safety = kSafetyUndecided;
    CompiledFixture::TearDown();
  }
  // Holds the result until the fixture is destroyed, so callers may inspect a returned list or
  // text without releasing it.
  Value Call(const char* proc, std::vector<Value> args) {
    Value r = world->Run(ProcAt(std::string("/proc/") + proc), std::move(args));
    kept.push_back(r);
    return r;
  }
  static Value Text(const std::string& s) {
    Value v = MakeValue(AddString(s.c_str()), kValText);
    IncRefCount(v);
    return v;
  }
  ~FileOpsTest() override {
    for (Value& v : kept) DecRefCount(v);
  }
  TempDir dir;
  std::vector<Value> kept;
};

std::string TextOf(const Value& v) { return v.type == kValText ? GetStringText(v.data) : "<none>"; }
// Checks the type first, so a null result cannot pass for 0.
bool IsNumber(const Value& v, float f) { return v.type == kValNumber && ValueNumber(v) == f; }

TEST_F(FileOpsTest, WriteAndReadTexts) {
  Load(kFileWorld);
  // Neither folder exists yet; the write has to create both.
  std::string f = dir.Sub("new/deeper/out.txt");
  // An embedded escape pair is dropped; the no-line-break pair at the end cancels the newline.
  EXPECT_TRUE(IsNumber(Call("write", {Text("a\xFF\x05" "b"), Text(f)}), 1));
  // The same path goes in as a file value this time, and the text is appended: "ab" and its
  // newline from the first write, then "c" without one.
  EXPECT_TRUE(IsNumber(Call("write", {Text("c\xFF\x12"), MakeValue(AddString(f.c_str()), kValFile)}), 1));
  EXPECT_EQ("ab\nc", ReadFile(f));
  dir.Write("crlf.txt", "one\r\ntwo\r\n");
  EXPECT_EQ("one\ntwo\n", TextOf(Call("read", {Text(dir.Sub("crlf.txt"))})));
  // A missing file reads as null and logs nothing, as the empty log below confirms.
  EXPECT_EQ(kValNull, Call("read", {Text(dir.Sub("missing.txt"))}).type);
  EXPECT_EQ("", world->TakeLog());
}

TEST_F(FileOpsTest, CopiesOfFilesResourcesAndTrees) {
  Load(kFileWorld);
  dir.Write("src.txt", "payload");
  dir.Write("dst.txt", "kept");
  // The copy fails on its missing source and must leave the existing destination as it was,
  // neither emptied nor removed.
  EXPECT_TRUE(IsNumber(Call("copy", {Text(dir.Sub("nothere.txt")), Text(dir.Sub("dst.txt"))}), 0));
  EXPECT_EQ("kept", ReadFile(dir.Sub("dst.txt")));
  EXPECT_TRUE(IsNumber(Call("copy", {Text(dir.Sub("src.txt")), Text(dir.Sub("made/dst.txt"))}), 1));
  EXPECT_EQ("payload", ReadFile(dir.Sub("made/dst.txt")));

  // A resource of the world's cache: its bytes.
  WorldResources* rs = EnsureWorldResources();
  ASSERT_TRUE(rs->OpenMainCache(dir.Sub("world.rsc").c_str(), 0));
  std::string png = dir.Write("pic.png", std::string("\x89PNG bytes", 10));
  FILE* in = fopen(png.c_str(), "rb");
  // AddFile reads from the open stream, which stays the caller's to close.
  uint32_t index = rs->AddFile("pic.png", in);
  fclose(in);
  ASSERT_NE(kNoResourceIndex, index);
  EXPECT_TRUE(IsNumber(Call("copy", {MakeValue(index, kValResource), Text(dir.Sub("out.png"))}), 1));
  EXPECT_EQ(std::string("\x89PNG bytes", 10), ReadFile(dir.Sub("out.png")));

  // A tree: the link inside it is not followed.
  TempDir outside;
  outside.Write("secret.txt", "outside");
  dir.Write("tree/a.txt", "A");
  dir.Write("tree/sub/b.txt", "B");
  // The link leads to a folder outside the tree; if the copy followed it, secret.txt would turn up
  // under copy/link.
  ASSERT_EQ(0, symlink(outside.path().c_str(), dir.Sub("tree/link").c_str()));
  Call("copy", {Text(dir.Sub("tree/")), Text(dir.Sub("copy/"))});
  EXPECT_EQ("A", ReadFile(dir.Sub("copy/a.txt")));
  EXPECT_EQ("B", ReadFile(dir.Sub("copy/sub/b.txt")));
  EXPECT_FALSE(FileExists(dir.Sub("copy/link/secret.txt").c_str()));
  world->TakeLog();
}

TEST_F(FileOpsTest, DeletesAndListings) {
  Load(kFileWorld);
  TempDir outside;
  outside.Write("keep.txt", "outside");
  dir.Write("gone/a.txt", "A");
  dir.Write("gone/sub/b.txt", "B");
  // Deleting the tree must remove this link without touching the folder it points to; keep.txt
  // shows whether it did.
  ASSERT_EQ(0, symlink(outside.path().c_str(), dir.Sub("gone/link").c_str()));
  dir.Write("list/x.txt", "x");
  dir.Write("list/y/z.txt", "z");

  Value names = Call("names", {Text(dir.Sub("list/"))});
  ASSERT_EQ(kValList, names.type);
  std::vector<std::string> got;
  // The listing covers one level: the folder y appears as "y/" with its slash, and z.txt inside it
  // does not appear.
  for (uint32_t i = 0; i < GetList(names.data)->count; ++i) got.push_back(TextOf(GetList(names.data)->items[i]));
  // Directory order depends on the file system, so the names are sorted before comparing.
  std::sort(got.begin(), got.end());
  EXPECT_EQ((std::vector<std::string>{"x.txt", "y/"}), got);

  EXPECT_TRUE(IsNumber(Call("remove", {Text(dir.Sub("gone/"))}), 1));
  EXPECT_FALSE(FileExists(dir.Sub("gone").c_str()));
  EXPECT_EQ("outside", ReadFile(outside.Sub("keep.txt")));
  EXPECT_TRUE(IsNumber(Call("remove", {Text(dir.Sub("list/x.txt"))}), 1));
  EXPECT_FALSE(FileExists(dir.Sub("list/x.txt").c_str()));
  // A number names no file, so the call ends in a runtime error instead of a result.
  Call("remove", {MakeFloatValue(3)});
  EXPECT_EQ(0u, world->TakeLog().find("runtime error: bad file\n"));
}

TEST_F(FileOpsTest, ASafeServerAsksAndARefusalFails) {
  Load(kFileWorld);
  AnsweringServer host;
  Life().safety = kSafetySafe;
  // These files are written by the test itself and not through the world, so they need no
  // permission.
  dir.Write("r.txt", "read me");
  dir.Write("d.txt", "delete me");
  host.answer = true;
  EXPECT_EQ("read me", TextOf(Call("read", {Text(dir.Sub("r.txt"))})));
  EXPECT_FALSE(host.questions.empty());
  host.answer = false;
  // Emptied so that the later check sees only questions asked after the host began to refuse.
  host.questions.clear();
  ClearFileGrants();   // a grant lasts for the run: forget the read granted above
  EXPECT_TRUE(ValueIsFalse(Call("write", {Text("x"), Text(dir.Sub("w.txt"))})));
  EXPECT_TRUE(ValueIsFalse(Call("read", {Text(dir.Sub("r.txt"))})));
  EXPECT_TRUE(ValueIsFalse(Call("copy", {Text(dir.Sub("r.txt")), Text(dir.Sub("c.txt"))})));
  EXPECT_TRUE(ValueIsFalse(Call("remove", {Text(dir.Sub("d.txt"))})));
  EXPECT_TRUE(ValueIsFalse(Call("names", {Text(dir.path() + "/")})));
  EXPECT_FALSE(host.questions.empty());
  // A refusal must also leave the disk alone: no file is created by the write or the copy, and
  // d.txt survives the delete.
  EXPECT_FALSE(FileExists(dir.Sub("w.txt").c_str()));
  EXPECT_FALSE(FileExists(dir.Sub("c.txt").c_str()));
  EXPECT_TRUE(FileExists(dir.Sub("d.txt").c_str()));
  world->TakeLog();
}

}  // namespace
}  // namespace vorntest
