// Zip archives: trees written with AddFile come back byte for byte (through our extraction and
// the standard unzip tool), hostile entry names and links at output paths write nothing, the
// overwrite questions pause and resume the extraction, line ends, targets, prefixes, archives
// inside open FILEs, damaged data, and the directory walker.
#include "libvorn/utils/zipfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <zlib.h>

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/testlib/testlib.h"

using namespace vorntest;
namespace fs = std::filesystem;

namespace {

// An owner that records every callback and answers overwrite questions from a queue, either
// inside QueryOverwrite or later when the test calls Answer().
class TestZip : public ZipFile {
public:
  void UnzipReturn(int ok, const char* message) override {
    returns++;
    lastOk = ok;
    lastMessage = message ? message : "(null)";
  }
  void QueryOverwrite(const char* path) override {
    questions.push_back(path);
    if (answerInside) Answer();
  }
  void ExtractedFileFromZip(const char* path, const char*) override { extracted.push_back(path); }
  void AddedFileToZip(const char*, const char* name) override { added.push_back(name); }
  void Answer() {
    if (answers.empty()) return;
    auto a = answers.front();
    answers.pop_front();
    AnswerOverwrite(a.first, a.second);
  }

  bool answerInside = true;
  std::deque<std::pair<bool, bool>> answers;  // (overwrite, for all)
  int returns = 0;
  int lastOk = -1;
  std::string lastMessage;
  std::vector<std::string> questions, extracted, added;
};

struct Entry {
  std::string name;
  std::string data;
  int host = 3;       // high byte of "version made by": 0 MS-DOS, 3 Unix
  bool text = false;  // internal attribute bit 0
  int level = Z_DEFAULT_COMPRESSION;  // 0: stored (minizip marks deflated text-like data as text)
};

// Builds an archive with minizip itself, so that names and attributes are exactly as given.
void MakeZip(const std::string& path, const std::vector<Entry>& entries) {
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_TRUE(zf);
  for (const Entry& e : entries) {
    zip_fileinfo zi;
    memset(&zi, 0, sizeof zi);
    zi.tmz_date = {6, 5, 4, 3, 1, 2001};  // 3 Feb 2001 04:05:06
    zi.internal_fa = e.text ? 1 : 0;
    ASSERT_EQ(zipOpenNewFileInZip4(zf, e.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr,
                                   e.level == 0 ? 0 : Z_DEFLATED, e.level, 0, -MAX_WBITS,
                                   DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                   (uLong)(e.host << 8 | 20), 0),
              ZIP_OK);
    if (!e.data.empty()) {
      ASSERT_EQ(zipWriteInFileInZip(zf, e.data.data(), (unsigned)e.data.size()), ZIP_OK);
    }
    ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

std::vector<std::string> ListNames(ZipFile& z) {
  std::vector<std::string> names;
  if (!z.Rewind()) return names;
  do {
    const char* name;
    if (!z.CurrentEntryName(&name)) break;
    names.push_back(name);
  } while (z.NextEntry());
  return names;
}

// Every file and directory below root (links and special files left out), with the contents of the files ("/" for directories).
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    fs::file_status st = e.symlink_status();
    if (fs::is_directory(st))
      tree[rel] = "/";
    else if (fs::is_regular_file(st))
      tree[rel] = ReadFile(e.path().string());
  }
  return tree;
}

std::string Binary(size_t n) {
  std::string s;
  uint32_t x = 7;
  for (size_t i = 0; i < n; i++) {
    x = x * 1664525 + 1013904223;
    s += (char)(x >> 24);
  }
  return s;
}

class CwdGuard {
public:
  explicit CwdGuard(const std::string& to) : saved_(getcwd(nullptr, 0)) {
    EXPECT_EQ(chdir(to.c_str()), 0);
  }
  ~CwdGuard() {
    EXPECT_EQ(chdir(saved_), 0);
    free(saved_);
  }

private:
  char* saved_;
};

}  // namespace

TEST(ZipFile, TreeRoundTripThroughOurExtractionAndUnzip) {
  TempDir t;
  t.Write("src/dir/a.bin", Binary(3000) + "\r\n\r\n");
  t.Write("src/dir/sub/b.txt", "line one\nline two\n");
  t.Write("src/dir/notes.csv", "a,b\r\nc,d\r\n");  // text-like, but no text extension
  t.Write("src/dir/sub/deeper/c.dat", Binary(100000));
  t.Write("src/dir/sub/deeper/empty.qz", "");
  fs::create_directories(t.Sub("src/dir/nothing"));
  fs::create_directory_symlink("..", t.Sub("src/dir/sub/loop"));  // must not be followed
  mkfifo(t.Sub("src/dir/pipe").c_str(), 0600);                    // would block a reader
  const time_t stamp = 1000000000;  // an even second: DOS times count in 2 seconds
  for (auto& e : fs::recursive_directory_iterator(t.Sub("src/dir"))) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    struct utimbuf times = {stamp, stamp};
    utime(e.path().c_str(), &times);
  }

  std::string archive = t.Sub("tree.zip");
  {
    TestZip z;
    EXPECT_EQ(z.OpenArchiveFile(archive.c_str()), 0);  // not there yet: a new archive
    EXPECT_EQ(z.state, ZipFile::kReleased);
    ASSERT_EQ(z.AddFile(t.Sub("src/dir/").c_str(), "dir/"), 1);
    EXPECT_EQ(z.added.back(), "dir/");  // a directory is reported after its contents
    EXPECT_EQ(std::count(z.added.begin(), z.added.end(), "dir/sub/b.txt"), 1);
    for (auto& name : z.added) EXPECT_EQ(name.find("loop"), std::string::npos) << name;
    EXPECT_EQ(z.Close(), 1);
  }

  std::string out;
  ASSERT_EQ(RunCommand("unzip -t '" + archive + "' 2>&1", &out), 0) << out;
  out.clear();
  ASSERT_EQ(RunCommand("unzip -Z1 '" + archive + "'", &out), 0);
  EXPECT_EQ(out.substr(0, 5), "dir/\n") << out;  // the directory first, then what lies below it
  EXPECT_EQ(out.find("pipe"), std::string::npos);
  ASSERT_EQ(RunCommand("cd '" + t.path() + "' && mkdir byunzip && unzip -q tree.zip -d byunzip"), 0);

  TestZip z;
  ASSERT_EQ(z.OpenArchiveFile(archive.c_str()), 1);
  EXPECT_EQ(z.entryCount, 9);
  z.StartUnzip(t.Sub("ours/").c_str());
  EXPECT_EQ(z.returns, 1);
  EXPECT_EQ(z.lastOk, 1) << z.lastMessage;
  EXPECT_EQ(z.lastMessage, "(null)");
  EXPECT_EQ(z.extracted.size(), 5u);

  auto original = Tree(t.Sub("src"));  // without the link and the pipe
  EXPECT_EQ(Tree(t.Sub("ours")), original);
  EXPECT_EQ(Tree(t.Sub("byunzip")), original);
  struct stat st;
  ASSERT_EQ(stat(t.Sub("ours/dir/sub/deeper/c.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, stamp);
}

TEST(ZipFile, HostileNamesFailBeforeAnythingIsWritten) {
  TempDir t;
  std::string outside = t.Sub("outside/x");
  struct Case {
    std::string name;
    std::string target;  // relative to the temporary directory's "work/" ("" = that directory)
    std::string reason;
  } cases[] = {
      {"a/../b", "out/", "illegal path in zip file (contains ..)"},
      {"../outside/x", "out/", "illegal path in zip file (contains ..)"},
      {"a\\..\\..\\outside\\x", "", "illegal path in zip file (contains ..)"},
      {outside, "", "illegal path in zip file (absolute)"},
      {outside, "out/", "illegal path in zip file (absolute)"},
      {"\\" + outside.substr(1), "", "illegal path in zip file (absolute)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " into '" + c.target + "'");
    fs::remove_all(t.Sub("work"));
    fs::remove_all(t.Sub("outside"));
    fs::create_directories(t.Sub("work"));
    std::string archive = t.Sub("evil.zip");
    MakeZip(archive, {{c.name, "evil"}, {"later.txt", "later"}});
    CwdGuard cwd(t.Sub("work"));
    TestZip z;
    ASSERT_EQ(z.OpenArchiveFile(archive.c_str()), 1);
    z.StartUnzip(c.target.c_str());
    EXPECT_EQ(z.returns, 1);
    EXPECT_EQ(z.lastOk, 0);
    std::string shown = c.name;
    std::replace(shown.begin(), shown.end(), '\\', '/');
    EXPECT_EQ(z.lastMessage, "Error at '" + c.target + shown + "': " + c.reason + "\n");
    EXPECT_TRUE(z.extracted.empty());
    EXPECT_TRUE(fs::is_empty(t.Sub("work")));
    EXPECT_FALSE(fs::exists(t.Sub("outside")));
    EXPECT_FALSE(fs::exists(t.Sub("b")));
  }
}

TEST(ZipFile, OutputFilesDoNotFollowLinks) {
  TempDir t;
  t.Write("secret", "secret");
  fs::create_directories(t.Sub("out"));
  fs::create_symlink(t.Sub("secret"), t.Sub("out/victim.txt"));
  fs::create_symlink(t.Sub("nowhere"), t.Sub("out/dangling.txt"));
  MakeZip(t.Sub("a.zip"), {{"victim.txt", "evil"}, {"dangling.txt", "evil too"}});
  TestZip z;
  z.answers = {{true, true}};
  ASSERT_EQ(z.OpenArchiveFile(t.Sub("a.zip").c_str()), 1);
  z.StartUnzip(t.Sub("out/").c_str());
  EXPECT_EQ(z.lastOk, 1) << z.lastMessage;
  EXPECT_EQ(z.questions.size(), 1u);  // a link counts as an existing file
  EXPECT_EQ(ReadFile(t.Sub("secret")), "secret");
  EXPECT_FALSE(fs::exists(t.Sub("nowhere")));
  EXPECT_FALSE(fs::is_symlink(t.Sub("out/victim.txt")));
  EXPECT_EQ(ReadFile(t.Sub("out/victim.txt")), "evil");
  EXPECT_EQ(ReadFile(t.Sub("out/dangling.txt")), "evil too");
}

// A link or a file where the entry needs a directory fails that entry: nothing is written
// through the link, and a directory entry over a file is no success. Links in the owner's own
// target are followed.
TEST(ZipFile, EntryPathsDoNotPassThroughLinksOrFiles) {
  struct Case {
    const char* name;
    std::string entry;
    std::string target;   // relative to the temporary directory; "" extracts into "out/" as the current directory
  } cases[] = {
      {"linked directory", "sub/x.txt", "out/"},
      {"linked directory deeper down", "a/sub/x.txt", "out/"},
      {"linked directory, current directory", "sub/x.txt", ""},
      {"directory entry over a link", "sub/", "out/"},
      {"dangling link", "gone/x.txt", "out/"},
      {"file as a directory", "f/x.txt", "out/"},
      {"directory entry over a file", "f/", "out/"},
      {"target through a file", "x.txt", "out/f/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    fs::create_directories(t.Sub("out/a"));
    fs::create_directories(t.Sub("elsewhere"));
    fs::create_directory_symlink(t.Sub("elsewhere"), t.Sub("out/sub"));
    fs::create_directory_symlink(t.Sub("elsewhere"), t.Sub("out/a/sub"));
    fs::create_directory_symlink(t.Sub("nowhere"), t.Sub("out/gone"));
    t.Write("out/f", "a file");
    MakeZip(t.Sub("a.zip"), {{"first.txt", "first"}, {c.entry, "evil"}, {"later.txt", "later"}});
    std::string target = c.target.empty() ? "" : t.Sub(c.target);
    CwdGuard cwd(t.Sub("out"));
    TestZip z;
    ASSERT_EQ(z.OpenArchiveFile(t.Sub("a.zip").c_str()), 1);
    z.StartUnzip(target.c_str());
    EXPECT_EQ(z.returns, 1);
    EXPECT_EQ(z.lastOk, 0);
    std::string failed = c.target == "out/f/" ? target + "first.txt" : target + c.entry;
    EXPECT_EQ(z.lastMessage, "Error at '" + failed + "': cannot create target path\n");
    EXPECT_TRUE(fs::is_empty(t.Sub("elsewhere")));
    EXPECT_FALSE(fs::exists(t.Sub("nowhere")));
    EXPECT_EQ(ReadFile(t.Sub("out/f")), "a file");
    EXPECT_FALSE(fs::exists(t.Sub("out/later.txt")));
  }

  // The owner's target may itself lie behind a link.
  TempDir t;
  fs::create_directories(t.Sub("real"));
  fs::create_directory_symlink(t.Sub("real"), t.Sub("linked"));
  MakeZip(t.Sub("a.zip"), {{"d/x.txt", "x"}, {"d/e/", ""}});
  TestZip z;
  ASSERT_EQ(z.OpenArchiveFile(t.Sub("a.zip").c_str()), 1);
  z.StartUnzip(t.Sub("linked/more/").c_str());
  EXPECT_EQ(z.lastOk, 1) << z.lastMessage;
  EXPECT_EQ(ReadFile(t.Sub("real/more/d/x.txt")), "x");
  EXPECT_TRUE(fs::is_directory(t.Sub("real/more/d/e")));
}

TEST(ZipFile, OverwriteQuestionsPauseAndResume) {
  struct Case {
    const char* name;
    std::vector<std::pair<bool, bool>> answers;
    size_t questions;
    std::vector<bool> overwritten;
  } cases[] = {
      {"overwrite all at the first", {{true, true}}, 1, {true, true, true}},
      {"keep all at the first", {{false, true}}, 1, {false, false, false}},
      {"one by one", {{true, false}, {false, false}, {true, false}}, 3, {true, false, true}},
      {"keep one, then overwrite all", {{false, false}, {true, true}}, 2, {false, true, true}},
  };
  for (bool inside : {true, false})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (inside ? " (inside)" : " (later)"));
      TempDir t;
      MakeZip(t.Sub("a.zip"), {{"f1", "new1"}, {"fresh", "fresh"}, {"f2", "new2"}, {"f3", "new3"}});
      for (const char* f : {"f1", "f2", "f3"}) t.Write(std::string("out/") + f, "old");
      TestZip z;
      z.answerInside = inside;
      z.answers.assign(c.answers.begin(), c.answers.end());
      ASSERT_EQ(z.OpenArchiveFile(t.Sub("a.zip").c_str()), 1);
      z.StartUnzip(t.Sub("out/").c_str());
      while (!inside && z.returns == 0 && !z.answers.empty()) {
        EXPECT_EQ(z.state, ZipFile::kExtracting);
        z.Answer();
      }
      EXPECT_EQ(z.returns, 1);
      EXPECT_EQ(z.lastOk, 1) << z.lastMessage;
      EXPECT_EQ(z.questions.size(), c.questions);
      EXPECT_EQ(z.questions[0], t.Sub("out/f1"));
      EXPECT_EQ(ReadFile(t.Sub("out/fresh")), "fresh");
      for (int i = 0; i < 3; i++) {
        std::string f = t.Sub("out/f" + std::to_string(i + 1));
        EXPECT_EQ(ReadFile(f), c.overwritten[i] ? "new" + std::to_string(i + 1) : "old") << f;
      }
      z.AnswerOverwrite(true, true);  // a stray answer changes nothing
      EXPECT_EQ(z.returns, 1);
    }
}

TEST(ZipFile, LineEndsAndTargets) {
  const std::string crlf = "a\r\nb\r\n";
  struct Case {
    Entry entry;
    std::string target;  // below the temporary directory
    std::string file;    // where the data should land
    std::string data;
  } cases[] = {
      {{"read.me", crlf, 0, true}, "out/", "out/read.me", "a\nb\n"},      // MS-DOS text
      {{"read.me", crlf, 3, true}, "out/", "out/read.me", crlf},          // Unix text as it is
      {{"read.txt", crlf, 3, true}, "out/", "out/read.txt", "a\nb\n"},    // text extension
      {{"READ.TXT", crlf, 11, true}, "out/", "out/READ.TXT", crlf},       // other system
      {{"data.txt", crlf, 0, false, 0}, "out/", "out/data.txt", crlf},    // not marked as text
      {{"x.txt", "single", 3, false}, "one.bin", "one.bin", "single"},    // a file as target
      {{"sub/dir/x.bin", "deep", 3, false}, "out/", "out/sub/dir/x.bin", "deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.name);
    TempDir t;
    MakeZip(t.Sub("a.zip"), {c.entry});
    TestZip z;
    ASSERT_EQ(z.OpenArchiveFile(t.Sub("a.zip").c_str()), 1);
    z.StartUnzip(t.Sub(c.target).c_str());
    EXPECT_EQ(z.lastOk, 1) << z.lastMessage;
    EXPECT_EQ(ReadFile(t.Sub(c.file)), c.data);
  }
  // A target that names a file cannot take an entry inside a folder.
  TempDir t;
  MakeZip(t.Sub("a.zip"), {{"dir/x.txt", "x"}});
  TestZip z;
  ASSERT_EQ(z.OpenArchiveFile(t.Sub("a.zip").c_str()), 1);
  z.StartUnzip(t.Sub("out.txt").c_str());
  EXPECT_EQ(z.lastOk, 0);
  EXPECT_EQ(z.lastMessage, "target must be a directory name (ending in '/')");
  EXPECT_FALSE(fs::exists(t.Sub("out.txt")));
}

TEST(ZipFile, StripPrefixAndShallowestEntry) {
  TempDir t;
  MakeZip(t.Sub("game.zip"), {{"Game/", ""}, {"Game\\a.txt", "a"}, {"Game/sub/b.qz", "b"}});
  MakeZip(t.Sub("mixed.zip"), {{"Game/a.txt", "a"}, {"other.txt", "o"}});
  {
    TestZip z;
    ASSERT_EQ(z.OpenArchiveFile(t.Sub("game.zip").c_str()), 1);
    EXPECT_EQ(z.StripPrefix("game/"), 1);
    z.StartUnzip(t.Sub("g/").c_str());
    EXPECT_EQ(z.lastOk, 1) << z.lastMessage;
    EXPECT_EQ(Tree(t.Sub("g")), (std::map<std::string, std::string>{
                                    {"a.txt", "a"}, {"sub", "/"}, {"sub/b.qz", "b"}}));
  }
  {
    TestZip z;
    ASSERT_EQ(z.OpenArchiveFile(t.Sub("mixed.zip").c_str()), 1);
    EXPECT_EQ(z.StripPrefix("game/"), 0);
    z.StartUnzip(t.Sub("m/").c_str());
    EXPECT_EQ(ReadFile(t.Sub("m/Game/a.txt")), "a");
    EXPECT_EQ(ReadFile(t.Sub("m/other.txt")), "o");
  }

  MakeZip(t.Sub("pkg.zip"), {{"pkg/deep/index.html", ""},
                             {"pkg/INDEX.HTM", ""},
                             {"pkg/readme.txt", ""},
                             {"World/other.qzb", ""},
                             {"World/world.qzb", ""},
                             {"a/b/c.qze", ""},
                             {"top/", ""}});
  struct Case {
    const char* prefix;
    const char* extensions;
    const char* found;
  } cases[] = {
      {"index.", ".html|.htm", "pkg/INDEX.HTM"},
      {nullptr, ".qzb|.qze|.qzs", "World/world.qzb"},  // the file named like its folder wins
      {"README.", ".html|.txt", "pkg/readme.txt"},
      {"include.", ".txt", nullptr},
      {"c", nullptr, "a/b/c.qze"},
  };
  TestZip z;
  ASSERT_EQ(z.OpenArchiveFile(t.Sub("pkg.zip").c_str()), 1);
  for (const Case& c : cases) {
    char* found = z.FindShallowestEntry(c.prefix, c.extensions);
    EXPECT_STREQ(found, c.found);
    free(found);
  }
}

TEST(ZipFile, QueryExtractChoosesEntries) {
  struct Picky : public TestZip {
    int QueryExtract(const char* name) override {
      seen.push_back(name);
      if (restartAt == (int)seen.size()) StartUnzip(target.c_str());  // starts over
      return name[0] != 's';
    }
    std::vector<std::string> seen;
    int restartAt = 0;
    std::string target;
  };
  for (int restartAt : {0, 3}) {
    SCOPED_TRACE(restartAt);
    TempDir t;
    MakeZip(t.Sub("a.zip"), {{"keep1", "1"}, {"skip\\me", "s"}, {"keep2", "2"}});
    Picky z;
    z.restartAt = restartAt;
    z.target = t.Sub("out/");
    z.overwriteAnswer = ZipFile::kOverwriteAll;
    ASSERT_EQ(z.OpenArchiveFile(t.Sub("a.zip").c_str()), 1);
    z.StartUnzip(z.target.c_str());
    EXPECT_EQ(z.returns, 1);
    EXPECT_EQ(z.lastOk, 1) << z.lastMessage;
    std::vector<std::string> once = {"keep1", "skip/me", "keep2"};
    std::vector<std::string> seen = once;
    if (restartAt) seen.insert(seen.begin(), once.begin(), once.end());
    EXPECT_EQ(z.seen, seen);
    EXPECT_EQ(z.extracted.back(), z.target + "keep2");
    EXPECT_EQ(z.extracted.size(), restartAt ? 3u : 2u);
    EXPECT_EQ(ReadFile(t.Sub("out/keep2")), "2");
    EXPECT_FALSE(fs::exists(t.Sub("out/skip")));
  }
}

TEST(ZipFile, ArchivesInsideOpenFiles) {
  TempDir t;
  MakeZip(t.Sub("a.zip"), {{"one.txt", "1"}, {"two/", ""}, {"two/three.bin", Binary(5000)}});
  // An archive that starts after other data in the FILE.
  std::string path = t.Write("wrapped", "PREFIX" + ReadFile(t.Sub("a.zip")));
  FILE* f = fopen(path.c_str(), "r+b");
  ASSERT_TRUE(f);
  fseek(f, 6, SEEK_SET);
  {
    TestZip z;
    ASSERT_EQ(z.OpenArchive(f), 1);
    EXPECT_EQ(z.archivePath, nullptr);
    EXPECT_EQ(ListNames(z), (std::vector<std::string>{"one.txt", "two/", "two/three.bin"}));
    z.StartUnzip(t.Sub("out/").c_str());
    EXPECT_EQ(z.lastOk, 1) << z.lastMessage;
    EXPECT_EQ(ReadFile(t.Sub("out/two/three.bin")), Binary(5000));
    // Writing again keeps the entries there and the bytes before the archive.
    ASSERT_EQ(z.AddFile(t.Sub("a.zip").c_str(), "added.zip"), 1);
    EXPECT_EQ(ListNames(z),
              (std::vector<std::string>{"one.txt", "two/", "two/three.bin", "added.zip"}));
    z.Close();
  }
  EXPECT_EQ(fseek(f, 0, SEEK_SET), 0);  // still ours and open
  fclose(f);
  EXPECT_EQ(ReadFile(path).substr(0, 6), "PREFIX");

  // A new temporary FILE becomes an archive; CreateArchive empties it again.
  FILE* tmp = tmpfile();
  ASSERT_TRUE(tmp);
  TestZip z;
  EXPECT_EQ(z.OpenArchive(tmp), 0);  // nothing in it yet
  EXPECT_EQ(z.Rewind(), 1);          // a new archive has no entries to go to
  EXPECT_EQ(z.NextEntry(), 0);
  ASSERT_EQ(z.AddFile(t.Sub("a.zip").c_str(), "first"), 1);
  ASSERT_EQ(z.CreateArchive(), 1);
  ASSERT_EQ(z.AddFile(t.Sub("wrapped").c_str(), "second"), 1);
  ASSERT_EQ(z.CloseHandles(), 1);
  std::string bytes;
  rewind(tmp);
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, tmp)) > 0) bytes.append(buf, got);
  std::string copy = t.Write("copy.zip", bytes);
  std::string out;
  ASSERT_EQ(RunCommand("unzip -Z1 '" + copy + "'", &out), 0);
  EXPECT_EQ(out, "second\n");
  z.Close();
  fclose(tmp);
}

TEST(ZipFile, WritingAddsToAnExistingArchive) {
  TempDir t;
  MakeZip(t.Sub("a.zip"), {{"old.txt", "old"}});
  t.Write("new.txt", "new");
  TestZip z;
  ASSERT_EQ(z.OpenArchiveFile(t.Sub("a.zip").c_str()), 1);
  ASSERT_EQ(z.AddFile(t.Sub("new.txt").c_str(), nullptr), 1);  // named by its path
  std::string expected = t.Sub("new.txt").substr(1);
  EXPECT_EQ(ListNames(z), (std::vector<std::string>{"old.txt", expected}));
  z.Close();
  // Data that is no archive is not overwritten by writing.
  std::string junk = t.Write("junk.zip", "not an archive at all");
  EXPECT_EQ(z.OpenArchiveFile(junk.c_str()), 0);
  EXPECT_EQ(z.AddFile(t.Sub("new.txt").c_str(), "n"), 0);
  z.Close();
  EXPECT_EQ(ReadFile(junk), "not an archive at all");
}

TEST(ZipFile, DamagedArchives) {
  TempDir t;
  std::string data = Binary(4000);
  for (int level : {0, 6}) {
    SCOPED_TRACE(level);
    std::string archive = t.Sub("a.zip");
    MakeZip(archive, {{"good.bin", "fine"}, {"bad.bin", data, 3, false, level}});
    std::string bytes = ReadFile(archive);
    size_t at = bytes.find("bad.bin") + 7 + 1000;  // inside the entry's data
    for (int i = 0; i < 16; i++) bytes[at + i] = (char)~bytes[at + i];
    t.Write("a.zip", bytes);
    TestZip z;
    ASSERT_EQ(z.OpenArchiveFile(archive.c_str()), 1);
    std::string out = t.Sub("out" + std::to_string(level) + "/");
    z.StartUnzip(out.c_str());
    EXPECT_EQ(z.returns, 1);
    EXPECT_EQ(z.lastOk, 0);
    EXPECT_EQ(z.lastMessage,
              "Error at '" + out + "bad.bin': Failed to read from 'bad.bin' in archive.\n");
    EXPECT_EQ(z.extracted, (std::vector<std::string>{out + "good.bin"}));
  }
  // Data that is no archive cannot be extracted, however often it is tried; once written as
  // a new archive it can.
  TestZip z;
  EXPECT_EQ(z.OpenArchiveFile(t.Write("junk", std::string(100, 'P')).c_str()), 0);
  for (int attempt = 1; attempt <= 2; attempt++) {
    z.StartUnzip(t.Sub("out/").c_str());
    EXPECT_EQ(z.returns, attempt);
    EXPECT_EQ(z.lastOk, 0);
    EXPECT_EQ(z.lastMessage, "Error: unzip failed!\n");
  }
  ASSERT_EQ(z.CreateArchive(), 1);
  ASSERT_EQ(z.AddFile(t.Write("new.txt", "new").c_str(), "new.txt"), 1);
  ASSERT_EQ(z.CloseHandles(), 1);
  z.StartUnzip(t.Sub("out/").c_str());  // handles released: done at once
  EXPECT_EQ(z.lastOk, 1);
  z.StartUnzip(t.Sub("out/").c_str());
  EXPECT_EQ(z.lastOk, 1);
  EXPECT_FALSE(fs::exists(t.Sub("out/new.txt")));
}

// Archives as Python's zipfile and Info-ZIP's zip write them. Only stored and deflated data is
// extracted: any other method, and an encrypted entry, fails with a message that names it and
// leaves the file that was there as it was (entries are written beside it and renamed over it
// whole). An empty archive extracts nothing and succeeds.
TEST(ZipFile, MethodsAndArchivesOfOtherTools) {
  TempDir t;
  ASSERT_EQ(0, RunCommand("cd '" + t.path() + "' && python3 -c \"\n"
                          "import zipfile\n"
                          "for name, method in (('bzip2', zipfile.ZIP_BZIP2), ('lzma', zipfile.ZIP_LZMA)):\n"
                          "    with zipfile.ZipFile(name + '.zip', 'w') as z:\n"
                          "        z.writestr('first.txt', 'first\\n', zipfile.ZIP_DEFLATED)\n"
                          "        z.writestr('keep.txt', 'new data\\n' * 50, method)\n"
                          "zipfile.ZipFile('empty.zip', 'w').close()\n"
                          "\" && printf 'secret\\n' >keep.txt && zip -q -P pass encrypted.zip keep.txt && rm keep.txt"));
  struct Case {
    const char* archive;
    const char* reason;  // empty: success
  } const cases[] = {
      {"bzip2.zip", "'keep.txt' in archive uses compression method 12, which cannot be read."},
      {"lzma.zip", "'keep.txt' in archive uses compression method 14, which cannot be read."},
      {"encrypted.zip", "'keep.txt' in archive is encrypted."},
      {"empty.zip", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    fs::remove_all(t.Sub("out"));
    std::string out = t.Sub("out/");
    t.Write("out/keep.txt", "old data\n");
    TestZip z;
    z.overwriteAnswer = ZipFile::kOverwriteAll;
    ASSERT_EQ(z.OpenArchiveFile(t.Sub(c.archive).c_str()), 1);
    z.StartUnzip(out.c_str());
    EXPECT_EQ(z.returns, 1);
    if (*c.reason) {
      EXPECT_EQ(z.lastOk, 0);
      EXPECT_EQ(z.lastMessage, "Error at '" + out + "keep.txt': " + c.reason + "\n");
    } else {
      EXPECT_EQ(z.lastOk, 1) << z.lastMessage;
    }
    EXPECT_EQ(ReadFile(t.Sub("out/keep.txt")), "old data\n");
    std::map<std::string, std::string> expected = {{"keep.txt", "old data\n"}};
    if (c.archive[0] != 'e') expected["first.txt"] = "first\n";
    EXPECT_EQ(Tree(t.Sub("out")), expected);  // no temporary file left behind
  }
}

// Data that fails its CRC leaves the file it would have replaced; nothing of it is kept.
TEST(ZipFile, DamagedEntryKeepsTheFileItWouldReplace) {
  TempDir t;
  std::string archive = t.Sub("a.zip");
  MakeZip(archive, {{"data.bin", Binary(3000), 3, false, 0}});
  std::string bytes = ReadFile(archive);
  size_t at = bytes.find("data.bin") + 8 + 1000;
  bytes[at] = (char)~bytes[at];
  t.Write("a.zip", bytes);
  t.Write("out/data.bin", "kept");
  TestZip z;
  z.overwriteAnswer = ZipFile::kOverwriteAll;
  ASSERT_EQ(z.OpenArchiveFile(archive.c_str()), 1);
  z.StartUnzip(t.Sub("out/").c_str());
  EXPECT_EQ(z.lastOk, 0);
  EXPECT_EQ(Tree(t.Sub("out")), (std::map<std::string, std::string>{{"data.bin", "kept"}}));
}

// Entry names longer than 255 bytes come out whole (two that share their first 255 bytes stay
// apart), and ".." inside a word is no climb: only a component ".." is refused.
TEST(ZipFile, LongNamesAndDotsInsideWords) {
  TempDir t;
  const std::string shared = std::string(150, 'd') + "/" + std::string(110, 'e') + "/";
  ASSERT_EQ(0, RunCommand("cd '" + t.path() + "' && python3 -c \"\n"
                          "import zipfile\n"
                          "with zipfile.ZipFile('long.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                          "    z.writestr('" + shared + "first.txt', 'one')\n"
                          "    z.writestr('" + shared + "second.txt', 'two')\n"
                          "    z.writestr('Wait...txt', 'three')\n"
                          "    z.writestr('a..b/..c', 'four')\n"
                          "\""));
  TestZip z;
  ASSERT_EQ(z.OpenArchiveFile(t.Sub("long.zip").c_str()), 1);
  EXPECT_EQ(ListNames(z), (std::vector<std::string>{shared + "first.txt", shared + "second.txt",
                                                     "Wait...txt", "a..b/..c"}));
  z.StartUnzip(t.Sub("out/").c_str());
  EXPECT_EQ(z.lastOk, 1) << z.lastMessage;
  std::map<std::string, std::string> expected = {
      {shared.substr(0, 150), "/"}, {shared.substr(0, shared.size() - 1), "/"},
      {shared + "first.txt", "one"}, {shared + "second.txt", "two"},
      {"Wait...txt", "three"}, {"a..b", "/"}, {"a..b/..c", "four"}};
  EXPECT_EQ(Tree(t.Sub("out")), expected);
}

TEST(ZipFile, OwnerMayDeleteTheArchiveInItsCallbacks) {
  struct Deleting : public ZipFile {
    explicit Deleting(int* calls) : calls(calls) {}
    void UnzipReturn(int, const char*) override {
      ++*calls;
      delete this;
    }
    void QueryOverwrite(const char*) override {
      ++*calls;
      AnswerOverwrite(true, false);  // extracts, then the next question deletes
    }
    void ExtractedFileFromZip(const char*, const char*) override {
      if (++extracted == 2) delete this;
    }
    int* calls;
    int extracted = 0;
  };
  TempDir t;
  MakeZip(t.Sub("a.zip"), {{"x", "1"}, {"y", "2"}, {"z", "3"}});
  t.Write("out/x", "old");
  int calls = 0;
  Deleting* z = new Deleting(&calls);
  ASSERT_EQ(z->OpenArchiveFile(t.Sub("a.zip").c_str()), 1);
  z->StartUnzip(t.Sub("out/").c_str());  // deleted after the second file
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ReadFile(t.Sub("out/y")), "2");
  EXPECT_FALSE(fs::exists(t.Sub("out/z")));

  Deleting* w = new Deleting(&calls);
  ASSERT_EQ(w->OpenArchiveFile(t.Sub("none.zip").c_str()), 0);
  w->StartUnzip("");  // finishes at once and is deleted in UnzipReturn
  EXPECT_EQ(calls, 2);
}

TEST(ZipFile, FileAttributesAndTextExtensions) {
  TempDir t;
  std::string rw = t.Write("rw.txt", "x"), ro = t.Write("ro.txt", "x");
  chmod(rw.c_str(), 0644);
  chmod(ro.c_str(), 0444);
  EXPECT_EQ(ZipFile::FileAttributes(rw.c_str()), (uint32_t)(S_IFREG | 0644) << 16);
  EXPECT_EQ(ZipFile::FileAttributes(ro.c_str()), (uint32_t)(S_IFREG | 0444) << 16 | 1);
  struct stat st;
  stat(t.path().c_str(), &st);
  EXPECT_EQ(ZipFile::FileAttributes((t.path() + "/").c_str()), (uint32_t)st.st_mode << 16 | 0x10);
  EXPECT_EQ(ZipFile::FileAttributes(t.Sub("missing").c_str()), 0u);

  TestZip z;
  EXPECT_TRUE(z.IsTextFile("a/World.QZE"));
  EXPECT_TRUE(z.IsTextFile("page.htm"));
  EXPECT_FALSE(z.IsTextFile("icon.qzi"));
  EXPECT_FALSE(z.IsTextFile(nullptr));
  z.SetTextExtensions(".me|.DOC");
  EXPECT_TRUE(z.IsTextFile("read.me"));
  EXPECT_TRUE(z.IsTextFile("x.doc"));
  EXPECT_FALSE(z.IsTextFile("x.txt"));
  z.SetTextExtensions(nullptr);
  EXPECT_TRUE(z.IsTextFile("x.txt"));
}

TEST(WalkFileTree, FilesFirstThenSubdirectoriesWithoutLinks) {
  struct Collector : public WalkFileTree {
    void FoundFile(const char* path) override {
      found.push_back(path);
      roots.push_back(root ? root : "(null)");
    }
    std::vector<std::string> found, roots;
  };
  TempDir t;
  t.Write("r/Alpha.TXT", "");
  t.Write("r/alpha.bin", "");
  t.Write("r/beta.txt", "");
  t.Write("r/sub/a1.qz", "");
  t.Write("r/sub/deeper/a2.txt", "");
  fs::create_directory_symlink("..", t.Sub("r/sub/up"));
  std::string root = t.Sub("r/");
  Collector c;
  c.Walk(root.c_str(), "a", ".txt|.qz");
  EXPECT_EQ(c.found, (std::vector<std::string>{root + "Alpha.TXT", root + "sub/a1.qz",
                                               root + "sub/deeper/a2.txt"}));
  for (auto& r : c.roots) EXPECT_EQ(r, root);
  EXPECT_EQ(c.root, nullptr);

  Collector all;
  all.Walk(root.c_str(), nullptr, nullptr);
  EXPECT_EQ(all.found.size(), 5u);
  // Files of a directory come before anything in its sub-directories.
  auto pos = [&](const std::string& f) {
    return std::find(all.found.begin(), all.found.end(), root + f) - all.found.begin();
  };
  EXPECT_LT(pos("beta.txt"), pos("sub/a1.qz"));
  EXPECT_LT(pos("sub/a1.qz"), pos("sub/deeper/a2.txt"));
}
