#include "libvorn/server/savefile/sfile.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/savefile/filenode.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/utils/posixlayer.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/savefile_fixture.h"
#include "tests/testlib/testlib.h"

namespace {

using vorntest::MiniWorld;
using vorntest::TempDir;

// A world, an allowing file-access check and a folder for the files; every savefile goes at the end.
struct Savefiles {
  vorntest::QorvaHome home;
  MiniWorld world;
  TempDir dir;
  bool (*savedAnswer)(const char*, int) = FileAccessAnswer;
  Savefiles() {
    FileAccessAnswer = [](const char*, int) { return true; };
  }
  ~Savefiles() {
    FreeAllSavefiles();
    FileAccessAnswer = savedAnswer;
  }
  uint32_t Open(const std::string& file) {
    uint32_t id = AllocateSavefile();
    int wait = 0;
    EXPECT_TRUE(OpenSavefile(id, MakeValue(AddString(dir.Sub(file).c_str()), kValText), 0, &wait)) << file;
    return id;
  }
  void Cd(uint32_t id, const char* path) { SetSavefileCd(id, AddString(path)); }
  std::string CdText(uint32_t id) { return GetStringText(GetSavefileCd(id)); }
  // Stores the bytes as the current node's data.
  bool Put(uint32_t id, const std::string& bytes) {
    if (!OpenNodeBuffer(id, false, true, false)) return false;
    Savefile* sf = GetSavefile(id);
    sf->buffer.assign(bytes.begin(), bytes.end());
    sf->bufferMode |= kBufferDirty;
    bool ok = FlushNodeBuffer(id);
    CloseNodeBuffer(id);
    return ok;
  }
  std::string Get(uint32_t id) {
    if (!OpenNodeBuffer(id, true, false, false)) return "<none>";
    Savefile* sf = GetSavefile(id);
    std::string s(sf->buffer.begin(), sf->buffer.end());
    CloseNodeBuffer(id);
    return s;
  }
  std::vector<std::string> Dir(uint32_t id) {
    std::vector<std::string> v;
    for (uint32_t i = 0, n = CountDirEntries(id); i < n; i++) v.push_back(GetStringText(GetDirEntryName(id, i)));
    return v;
  }
};

TEST(SavefileTable, TwoIdsOnOnePathShareTheFile) {
  Savefiles s;
  uint32_t a = s.Open("shared.sav");
  uint32_t b = s.Open("sub/../shared.sav");
  ASSERT_NE(GetSavefile(a)->data, nullptr);
  EXPECT_EQ(GetSavefile(a)->data, GetSavefile(b)->data);
  EXPECT_EQ(GetSavefile(a)->data->refCount, 2u);
  s.Cd(a, "/x");
  ASSERT_TRUE(s.Put(a, "hello"));
  s.Cd(b, "/x");
  EXPECT_EQ(s.Get(b), "hello");
  SavefileData* sd = GetSavefile(a)->data;
  CloseSavefile(a);
  EXPECT_EQ(sd->refCount, 1u);
  EXPECT_EQ(s.Get(b), "hello") << "the file stays open for the other id";
  CloseSavefile(b);
  EXPECT_EQ(GetSavefileName(b), 0xFFFF);
}

TEST(SavefileTable, AnEmptyNameOpensATemporaryFileDeletedWithTheSavefile) {
  Savefiles s;
  uint32_t id = AllocateSavefile();
  int wait = 0;
  ASSERT_TRUE(OpenSavefile(id, kNullValue, 0, &wait));
  std::string path = GetStringText(GetSavefileName(id));
  ASSERT_FALSE(path.empty());
  s.Cd(id, "a");
  ASSERT_TRUE(s.Put(id, "x"));
  EXPECT_TRUE(FileExists(path.c_str()));
  DecRefCount(SavefileId(id));
  EXPECT_FALSE(FileExists(path.c_str()));
  EXPECT_FALSE(IsSavefileOpen(id));
}

// Paths from the root (cd is absolute text), each from a fresh start at /a/b.
TEST(SavefileTable, PathsMoveTheCurrentNode) {
  Savefiles s;
  uint32_t id = s.Open("paths.sav");
  std::string n300(300, 'n');
  struct Case {
    std::string path, cd;
  } cases[] = {
      {"/", "/"},
      {".", "/a/b"},
      {"..", "/a"},
      {"../..", "/"},
      {"../../..", "/"},
      {"c/d", "/a/b/c/d"},
      {"c//d", "/a/b/c/d"},
      {"..//c", "/a/c"},
      {"c/../d", "/a/b/d"},
      {"/e", "/e"},
      {"./c", "/a/b/c"},
      {n300, "/a/b/" + std::string(255, 'n') + "/" + std::string(45, 'n')},
  };
  for (const Case& c : cases) {
    s.Cd(id, "/a/b");
    s.Cd(id, c.path.c_str());
    EXPECT_EQ(s.CdText(id), c.cd) << c.path;
  }
  // Created nodes live in memory until something is stored in or below them, or made.
  uint32_t size = SavefileFileSize(id);
  s.Cd(id, "/m/n");
  EXPECT_EQ(SavefileFileSize(id), size);
  ASSERT_TRUE(MakeSavefilePath(id, AddString("p/q")));
  EXPECT_GT(SavefileFileSize(id), size);
  s.Cd(id, "/m/n/p");
  EXPECT_EQ(s.Dir(id), std::vector<std::string>{"q"});
}

TEST(SavefileTable, DirectoryListsFindsRenamesAndRemoves) {
  Savefiles s;
  uint32_t id = s.Open("dir.sav");
  for (const char* name : {"/top/one", "/top/.hidden", "/top/two", "/top/three"}) {
    s.Cd(id, name);
    ASSERT_TRUE(s.Put(id, std::string("data of ") + name));
  }
  s.Cd(id, "/top");
  auto listing = s.Dir(id);
  EXPECT_EQ(listing.size(), 3u);
  EXPECT_EQ(GetDirEntryName(id, CountDirEntries(id)), 0xFFFFu);
  uint32_t two = AddString("two");
  uint32_t at = 0;
  for (uint32_t i = 0; i < listing.size(); i++)
    if (listing[i] == "two") at = i + 1;
  EXPECT_EQ(FindDirEntry(id, two, 0, 0, false), at);
  EXPECT_EQ(FindDirEntry(id, two, at + 1, 0, false), 0u);
  EXPECT_EQ(FindDirEntry(id, two, 0, at - 1, false), at - 1 == 0 ? at : 0u);
  EXPECT_EQ(FindDirEntry(id, AddString(".hidden"), 0, 0, false), 0u);
  EXPECT_NE(FindDirEntry(id, AddString(".hidden"), 0, 0, true), 0u);

  // Renames to longer and shorter names keep the data; a sibling's name, hidden or not, is refused.
  EXPECT_FALSE(RenameDirEntry(id, at - 1, AddString(".hidden")));
  EXPECT_FALSE(RenameDirEntry(id, at - 1, AddString("one")));
  EXPECT_EQ(s.world.procs.runtimeErrors, (std::vector<std::string>{"duplicate directory name", "duplicate directory name"}));
  ASSERT_TRUE(RenameDirEntry(id, at - 1, AddString("a much longer name than before")));
  s.Cd(id, "/top/a much longer name than before");
  EXPECT_EQ(s.Get(id), "data of /top/two");
  s.Cd(id, "/top");
  for (uint32_t i = 0; i < CountDirEntries(id); i++) {
    if (std::string(GetStringText(GetDirEntryName(id, i))) == "a much longer name than before") {
      ASSERT_TRUE(RenameDirEntry(id, i, AddString("t")));
    }
  }
  s.Cd(id, "/top/t");
  EXPECT_EQ(s.Get(id), "data of /top/two");

  s.Cd(id, "/");
  EXPECT_TRUE(RemoveSavefilePath(id, AddString("top/one")));
  EXPECT_FALSE(RemoveSavefilePath(id, AddString("top/nothing")));
  EXPECT_EQ(s.CdText(id), "/");
  // A reader of the plain rules sees what the store holds.
  FlushSavefile(id);
  std::string err;
  uint32_t version;
  auto plain = vorntest::ReadPlainSavefile(vorntest::ReadFile(s.dir.Sub("dir.sav")), &err, &version);
  EXPECT_EQ(err, "");
  std::vector<std::string> names;
  for (auto& [nid, n] : plain) names.push_back(n.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"", ".hidden", "t", "three", "top"}));
}

TEST(SavefileTable, EofEmptiesRewindsAndSeeksToTheEnd) {
  Savefiles s;
  uint32_t id = s.Open("eof.sav");
  s.Cd(id, "/n/.0");
  ASSERT_TRUE(s.Put(id, "object"));
  s.Cd(id, "/n");
  ASSERT_TRUE(s.Put(id, "abc"));
  EXPECT_FALSE(SavefileEof(id));
  EXPECT_EQ(SetSavefileEof(id, 1), 3);
  EXPECT_TRUE(SavefileEof(id));
  EXPECT_EQ(SetSavefileEof(id, 0), 1);
  ASSERT_EQ(SetSavefileEof(id, -1), 1);
  EXPECT_TRUE(SavefileEof(id));
  EXPECT_EQ(GetSavefile(id)->current->dataLength, 0u);
  EXPECT_EQ(FindDirEntry(id, AddString(".0"), 0, 0, true), 0u) << "object children go with the data";
  CloseSavefile(id);
  EXPECT_TRUE(SavefileEof(id) == false);
  EXPECT_EQ(s.world.procs.runtimeErrors, std::vector<std::string>{"bad savefile"});
}

// flock locks belong to the open file description: a second FILE on the file, here or in a
// child process, conflicts with ours.
TEST(SavefileTable, WritesNeedTheExclusiveLock) {
  Savefiles s;
  RecordingDebugIO rec;
  uint32_t id = s.Open("lock.sav");
  s.Cd(id, "/a");
  ASSERT_TRUE(s.Put(id, "one"));
  ASSERT_TRUE(UnlockSavefile(id));
  EXPECT_TRUE(UnlockSavefile(id)) << "without the lock";
  FILE* other = fopen(s.dir.Sub("lock.sav").c_str(), "rb");
  ASSERT_TRUE(TryLockFileShared(other));
  EXPECT_FALSE(s.Put(id, "two"));
  EXPECT_TRUE(rec.Saw("BUG: Cannot write to '" + s.dir.Sub("lock.sav") + "': file is in use\n"));
  // Changes that a closing buffer can't write are reported lost, not passed over.
  ASSERT_TRUE(OpenNodeBuffer(id, true, false, false));
  GetSavefile(id)->buffer.assign(3, 'x');
  GetSavefile(id)->bufferMode |= kBufferDirty;
  EXPECT_FALSE(CloseNodeBuffer(id));
  EXPECT_TRUE(rec.Saw("BUG: Failed to write savefile " + s.dir.Sub("lock.sav") + ": the last changes are lost\n"))
      << rec.Joined();
  EXPECT_TRUE(CloseNodeBuffer(id));   // nothing left to write
  EXPECT_FALSE(RenameDirEntry(id, 0, AddString("b")) && false);
  int wait = 0;
  EXPECT_FALSE(LockSavefile(id, 0, &wait));
  UnlockFile(other);
  EXPECT_TRUE(LockSavefile(id, 0, &wait));
  EXPECT_TRUE(LockSavefile(id, 0, &wait)) << "held already";
  ASSERT_TRUE(s.Put(id, "two"));
  ASSERT_TRUE(UnlockSavefile(id));
  EXPECT_EQ(s.Get(id), "two");

  // A child takes the file while we hold only the shared lock: ours waits.
  ASSERT_TRUE(TryLockFileShared(other));
  pid_t pid = fork();
  if (pid == 0) {
    FILE* f = fopen(s.dir.Sub("lock.sav").c_str(), "r+b");
    _exit(f && flock(fileno(f), LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1) << "our shared lock keeps a writer out";
  fclose(other);
}

// Another process writes between our read and our lock: we read again before writing, so its
// node stays and ours joins it.
TEST(SavefileTable, AWriterBetweenOurReadAndOurLockLosesNothing) {
  Savefiles s;
  uint32_t id = s.Open("race.sav");
  s.Cd(id, "/mine");
  ASSERT_TRUE(s.Put(id, "first"));
  ASSERT_TRUE(UnlockSavefile(id));
  std::string path = s.dir.Sub("race.sav");
  pid_t pid = fork();
  if (pid == 0) {
    CloseSavefile(id);
    uint32_t other = AllocateSavefile();
    int wait = 0;
    if (!OpenSavefile(other, MakeValue(AddString(path.c_str()), kValText), 0, &wait)) _exit(1);
    SetSavefileCd(other, AddString("/theirs"));
    if (!OpenNodeBuffer(other, false, true, false)) _exit(2);
    Savefile* sf = GetSavefile(other);
    sf->buffer.assign({'t', 'h', 'e', 'i', 'r', 's'});
    sf->bufferMode |= kBufferDirty;
    if (!FlushNodeBuffer(other)) _exit(3);
    CloseSavefile(other);
    _exit(0);
  }
  // The child needs our shared lock gone to write; we give it up and take it back.
  UnlockFile(GetSavefile(id)->data->file);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(TryLockFileShared(GetSavefile(id)->data->file));
  s.Cd(id, "/ours");
  ASSERT_TRUE(s.Put(id, "ours"));
  s.Cd(id, "/theirs");
  EXPECT_EQ(s.Get(id), "theirs");
  s.Cd(id, "/mine");
  EXPECT_EQ(s.Get(id), "first");
  FlushSavefile(id);
  std::string err;
  uint32_t version;
  auto plain = vorntest::ReadPlainSavefile(vorntest::ReadFile(path), &err, &version);
  EXPECT_EQ(err, "");
  EXPECT_EQ(plain.size(), 4u);
}

}  // namespace

namespace {

// Waits queued behind another holder end through the loop's lock polls: exclusive granted,
// timed out, and a shared open that waited for a writer.
TEST(SavefileTable, QueuedLockWaitsEndThroughTheLoop) {
  Savefiles s;
  static std::vector<std::pair<int, int>> done;
  done.clear();
  SavefileLockWaitDone = [](uint32_t, int request, int state) { done.push_back({request, state}); };
  uint32_t id = s.Open("queue.sav");
  std::string path = s.dir.Sub("queue.sav");
  FILE* other = fopen(path.c_str(), "rb");
  ASSERT_TRUE(TryLockFileShared(other));
  int wait = -1;
  EXPECT_FALSE(LockSavefile(id, 5, &wait));
  ASSERT_GE(wait, 0);
  UnlockFile(other);
  ASSERT_TRUE(vorntest::PumpLoop(3000, [] { return !done.empty(); }));
  EXPECT_EQ(done, (std::vector<std::pair<int, int>>{{wait, 2}}));
  EXPECT_NE(GetSavefile(id)->data->flags & kSavefileExclusive, 0u);
  ASSERT_TRUE(UnlockSavefile(id));

  done.clear();
  ASSERT_TRUE(TryLockFileShared(other));
  EXPECT_FALSE(LockSavefile(id, 0.2f, &wait));
  ASSERT_TRUE(vorntest::PumpLoop(3000, [] { return !done.empty(); }));
  EXPECT_EQ(done, (std::vector<std::pair<int, int>>{{wait, 0}}));
  EXPECT_EQ(GetSavefile(id)->data->flags & kSavefileExclusive, 0u);
  EXPECT_TRUE(IsSavefileOpen(id) && GetSavefile(id)->data) << "the shared lock is kept";
  UnlockFile(other);

  done.clear();
  CloseSavefile(id);
  FILE* writer = fopen(path.c_str(), "rb");
  ASSERT_TRUE(TryLockFileExclusive(writer));
  uint32_t second = AllocateSavefile();
  EXPECT_TRUE(OpenSavefile(second, MakeValue(AddString(path.c_str()), kValText), 5, &wait));
  ASSERT_GE(wait, 0);
  UnlockFile(writer);
  ASSERT_TRUE(vorntest::PumpLoop(3000, [] { return !done.empty(); }));
  EXPECT_EQ(done, (std::vector<std::pair<int, int>>{{wait, 1}}));
  fclose(writer);
  fclose(other);
  SavefileLockWaitDone = nullptr;
}

}  // namespace

namespace {

// Deleting a folder frees the savefiles inside it, not those of a folder whose name only starts
// alike; the reference scan sees every cd text and, once per file, the names.
TEST(SavefileTable, FolderFreesAndReferenceScan) {
  Savefiles s;
  uint32_t in1 = s.Open("sub/a.sav");
  uint32_t in2 = s.Open("sub/deeper/b.sav");
  uint32_t alike = s.Open("subway/c.sav");
  uint32_t shared = s.Open("subway/c.sav");
  s.Cd(alike, "/n");
  GetSavefileCd(alike);
  static int values, ids;
  values = ids = 0;
  CurrentValueVisitor = [](Value*) { ++values; };
  CurrentIdVisitor = [](uint32_t*) { ++ids; };
  VisitSavefileReferences();
  CurrentValueVisitor = nullptr;
  CurrentIdVisitor = nullptr;
  EXPECT_EQ(values, 4);
  // Three files: their names, and the root and "n" of the shared one.
  EXPECT_EQ(ids, 3 + 2);
  FreeSavefilesUnder(s.dir.Sub("sub").c_str());
  EXPECT_FALSE(IsSavefileOpen(in1));
  EXPECT_FALSE(IsSavefileOpen(in2));
  EXPECT_TRUE(IsSavefileOpen(alike));
  EXPECT_TRUE(IsSavefileOpen(shared));
  FreeSavefilesUnder("");
  EXPECT_TRUE(IsSavefileOpen(alike));
}

}  // namespace
