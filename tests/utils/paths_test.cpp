/*
 * Table-driven tests put path text functions, directory walks and whole-file replacement through
 * real files under temporary directories. Results the caller owns go through Take or List, which
 * free them, while borrowed pointers are compared directly. The working directory, its cache, the
 * environment and the remembered user directories are process-wide. Tests that change them
 * therefore use guards and reset calls, and their order matters. Permission cases run in a forked
 * child, because a process that gives up root cannot get it back.
 */
#include "libvorn/utils/filereplace.h"
#include "libvorn/utils/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/utils/debugio.h"
#include "libvorn/utils/posixlayer.h"
#include "tests/testlib/testlib.h"

using vorntest::EnvGuard;
using vorntest::ReadFile;
using vorntest::TempDir;

namespace {

// Takes ownership: s must come from malloc, so a pointer into an argument or a static buffer must
// not be passed. Null becomes "(null)", the same text Show gives, which lets a table row expect
// null.
std::string Take(char* s) {
  std::string r = s ? s : "(null)";
  free(s);
  return r;
}

std::string Show(const char* s) { return s ? s : "(null)"; }

// The caller owns the array and every entry, so both are freed here after copying. Sorting makes
// the result independent of the order in which the file system lists names. With a positive max it
// is therefore unspecified which names arrive, and a test can check just their number.
std::vector<std::string> List(const std::string& pattern, int max = 0) {
  char** entries = nullptr;
  int n = ListDirectory(pattern.c_str(), &entries, max);
  std::vector<std::string> r;
  for (int i = 0; i < n; ++i) {
    r.push_back(entries[i]);
    free(entries[i]);
  }
  free(entries);
  std::sort(r.begin(), r.end());
  return r;
}

// Asks the system directly, so it can serve as an independent check on what CurrentDirectory has
// cached.
std::string Cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "";
}

// Restores the working directory (and the cache of it) at the end of a test that moves it.
struct CwdGuard {
  // Read at construction, so the guard has to be declared before the first ChangeDirectory.
  // Declared after the TempDir, it is also destroyed first and leaves that directory before
  // TempDir's destructor runs.
  std::string saved = Cwd();
  ~CwdGuard() { ChangeDirectory(saved.c_str()); }
};

// Constructing one is all a test does before messages arrive. They are copied into lines in order
// of arrival, so the text need not outlive the call.
class RecordingDebugIO : public DebugIO {
public:
  void DebugIO_Event(const char* text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

TEST(PathTextTest, Components) {
  // A null dirName means there is no separator at all, while "" means the one separator is the
  // first character, as in "/name". The extension starts at the last '.' of the whole path, even
  // when that lies in a directory name: "a.b/c" yields ".b/c".
  struct Case {
    const char* path;
    const char* dirName;   // PathDirName
    const char* fileName;  // PathFileName
    const char* ext;       // PathExtension
    bool endsWithSep;
  } cases[] = {
      {"name", nullptr, "name", "", false},
      {"/name", "", "name", "", false},
      {"a/b/", "a/b", "", "", true},
      {"a.b/c", "a.b", "c", ".b/c", false},
      {"dir/file.tar.gz", "dir", "file.tar.gz", ".gz", false},
      {"", nullptr, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Take(PathDirName(c.path)), Show(c.dirName));
    EXPECT_STREQ(PathFileName(c.path), c.fileName);
    EXPECT_STREQ(PathExtension(c.path), c.ext);
    EXPECT_EQ(EndsWithSeparator(c.path), c.endsWithSep);
  }
  const char* nul = nullptr;
  EXPECT_EQ(PathDirName(nul), nullptr);
  EXPECT_EQ(PathFileName(nul), nullptr);
  EXPECT_EQ(PathExtension(nul), nullptr);

  const char* p = "a/bc/d";
  // The separators of "a/bc/d" are at 1 and 4. A null position searches from the end, and a given
  // position is itself excluded, so p + 4 leads to p + 1. When none is left the answer is the
  // start of the path, not null, which is what a loop has to test for.
  EXPECT_EQ(PathPrevSeparator(p, nullptr), p + 4);
  EXPECT_EQ(PathPrevSeparator(p, p + 4), p + 1);
  EXPECT_EQ(PathPrevSeparator(p, p + 1), p);
  EXPECT_STREQ(SkipLeadingSeparator("/x"), "x");
  EXPECT_STREQ(SkipLeadingSeparator("x"), "x");
}

TEST(PathTextTest, WithinSafeAndJoin) {
  // A match has to end at a component boundary: "/a/bc" begins with "/a/b", but the next character
  // is 'c', so it is outside. A directory counts as within itself, a trailing '/' on dir changes
  // nothing, and null on either side gives false.
  struct Within {
    const char* path;
    const char* dir;
    bool within;
  } within[] = {
      {"/a/bc", "/a/b", false}, {"/a/b/c", "/a/b/", true}, {"/a/b", "/a/b", true},
      {"/a/b", "/a/b/", true},  {"/a", "/a/b", false},     {"/x", "/", true},
      {nullptr, "/a", false},   {"/a", nullptr, false},
  };
  for (const Within& c : within)
    EXPECT_EQ(PathIsWithin(c.path, c.dir), c.within) << Show(c.path) << " in " << Show(c.dir);

  // Refusal is wider than parent components: "a..b" is an ordinary name, yet its two dots are
  // enough to reject it.
  struct Safe {
    const char* path;
    bool safe;
  } safe[] = {{"a/b", true}, {"/a", false}, {"a/../b", false}, {"a..b", false}, {nullptr, false}};
  for (const Safe& c : safe) EXPECT_EQ(IsSafeRelativePath(c.path), c.safe) << Show(c.path);

  // An absolute name replaces the directory instead of being appended. An empty or null directory
  // leaves the name alone, without a leading '/' that would make it absolute. A null name gives
  // null.
  struct Join {
    const char* dir;
    const char* name;
    const char* joined;
  } joins[] = {
      {"a", "b", "a/b"},   {"a/", "b", "a/b"}, {"a", "/b", "/b"},
      {"", "b", "b"},      {nullptr, "b", "b"}, {"a", nullptr, nullptr},
  };
  for (const Join& c : joins)
    EXPECT_EQ(Take(PathJoin(c.dir, c.name)), Show(c.joined)) << Show(c.dir) << " + " << Show(c.name);

  // A writable array, because the separators are changed in place.
  char mixed[] = "a\\b/c\\";
  NormalizePathSeparators(mixed);
  EXPECT_STREQ(mixed, "a/b/c/");
}

TEST(PathTextTest, ExtensionLists) {
  // The list holds alternatives parted by '|', compared whole and without regard to case: "x.qz"
  // fails against ".qzm" and then matches ".qz". A null list asks for a name without an extension,
  // so "x" passes and "x.htm" does not. The empty alternative after a final '|' does not match
  // "x.ht".
  struct Case {
    const char* name;
    const char* list;
    bool has;
  } cases[] = {
      {"x.HTM", ".html|.htm", true}, {"x", nullptr, true},     {"x", ".htm", false},
      {"x.htm", nullptr, false},     {"x.qz", ".qzm|.qz", true}, {"x.q", ".qz", false},
      {nullptr, nullptr, true},      {"x.ht", ".html|", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HasExtension(c.name, c.list), c.has) << Show(c.name) << " in " << Show(c.list);

  // Only the first 512 characters of a list count.
  std::string longList = std::string(510, 'z') + "|.qz";
  // The '|' is at index 510 and the '.' at 511, so the cut at 512 characters loses "qz" and leaves
  // an alternative that cannot match. With 506 letters the list is 510 characters long and
  // survives whole.
  EXPECT_FALSE(HasExtension("a.qz", longList.c_str()));
  EXPECT_TRUE(HasExtension("a.qz", (std::string(506, 'z') + "|.qz").c_str()));

  // Both calls append the suffix when the path has no listed extension, so "world.txt" becomes
  // "world.txt.qzb" either way. They part when it has one: ensuring keeps "world.QZ" as it is,
  // replacing cuts ".QZ" and gives "world.qzb". An empty suffix strips the extension, and a null
  // path acts as an empty one.
  struct Change {
    const char* path;
    const char* list;
    const char* suffix;
    const char* ensured;
    const char* replaced;
  } changes[] = {
      {"world.txt", ".qz", ".qzb", "world.txt.qzb", "world.txt.qzb"},
      {"world.QZ", ".qz", ".qzb", "world.QZ", "world.qzb"},
      {"proj", ".qze", ".qze", "proj.qze", "proj.qze"},
      {"map.qzp", ".qzm|.qzp", "", "map.qzp", "map"},
      {nullptr, ".qz", ".qz", ".qz", ".qz"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(Show(c.path));
    EXPECT_EQ(Take(EnsureExtension(c.path, c.list, c.suffix)), c.ensured);
    EXPECT_EQ(Take(ReplaceExtension(c.path, c.list, c.suffix)), c.replaced);
  }
}

TEST(PathTextTest, FileNameMatchesDirectory) {
  // The file's base name is held against the directory directly above it. Case makes no
  // difference, nor does '_' against a space or a missing '-', so "MYGAME" fits "My-Game". The
  // names must agree to the end: "gamer" does not fit "Game". A path without a directory has
  // nothing to match.
  struct Case {
    const char* path;
    bool match;
  } cases[] = {
      {"games/My Game/my_game.qze", true},
      {"My-Game/MYGAME.qzb", true},
      {"games/Other/my_game.qze", false},
      {"games/Game/gamer.qze", false},
      {"Game/game", false},  // no '.' after the first character: empty base name
      {"game.qze", false},
      {"/a/A.b.c", false},   // the base name runs to the last '.': "ab" against "a"
      {"/a/A.c", true},
  };
  for (const Case& c : cases) EXPECT_EQ(FileNameMatchesDirectory(c.path), c.match) << c.path;
}

TEST(PathTextTest, MakeFullPath) {
  EnvGuard env;
  env.Set("HOME", "/home/u");
  // The reset follows the change of HOME and is repeated at the end, so that nothing remembered
  // from another home is used here and nothing from this one reaches later tests.
  ResetPathState();
  EXPECT_STREQ(MakeFullPath("~/x"), "/home/u/x");
  EXPECT_STREQ(MakeFullPath("~\\x\\y"), "/home/u/x/y");
  // Without a separator after it the '~' is just dropped; neither the home nor the working
  // directory is put in front.
  EXPECT_STREQ(MakeFullPath("~x"), "x");
  const char* abs = "/already\\there";
  EXPECT_EQ(MakeFullPath(abs), abs);  // returned itself, untouched
  EXPECT_EQ(MakeFullPath(nullptr), nullptr);
  EXPECT_EQ(std::string(MakeFullPath("rel/p")), Cwd() + "/rel/p");
  ResetPathState();
}

TEST(PathTextTest, RealPathOfMissingPathsFoldsParents) {
  // Nothing below /qv-missing exists, so the folding has to work on the text alone. A ".." removes
  // the component before it, stops at the root, and counts only as a whole component: "..b" is an
  // ordinary name.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/qv-missing/a/b/../c", "/qv-missing/a/c"},
      {"/qv-missing/a/b/..", "/qv-missing/a"},
      {"/qv-missing/a/..b", "/qv-missing/a/..b"},
      {"/qv-missing/a/b/../../c", "/qv-missing/c"},
      {"/qv-missing/..", "/"},
      {"/../qv-missing", "/qv-missing"},
  };
  for (const Case& c : cases) EXPECT_STREQ(RealPath(c.in), c.out) << c.in;
  EXPECT_EQ(std::string(RealPath("qv-missing/x/../y")), Cwd() + "/qv-missing/y");
  EXPECT_EQ(RealPath(nullptr), nullptr);
  // The path is 1101 characters long, past the limit of 1024, and gives null instead of a cut-off
  // path.
  EXPECT_EQ(RealPath(("/" + std::string(1100, 'q')).c_str()), nullptr);
}

TEST(PathTextTest, RealPathResolvesExistingPathsAndRefusesLongOnes) {
  TempDir dir;
  dir.Write("real/file", "x");
  ASSERT_EQ(symlink((dir.path() + "/real").c_str(), dir.Sub("link").c_str()), 0);
  // The temporary directory may itself lie behind a link, so expected paths are built from its
  // resolved form.
  std::string base = RealPath(dir.path().c_str());
  EXPECT_EQ(Show(RealPath(dir.Sub("link/./file").c_str())), base + "/real/file");

  // A resolved path beyond 1024 characters is no path at all, never a shortened one.
  std::string deep = dir.path();
  // Six levels of 201 characters add 1206, which passes 1024, while each name stays below the
  // usual limit of 255 for a single component.
  for (int i = 0; i < 6; ++i) {
    deep += "/" + std::string(200, static_cast<char>('a' + i));
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  // The link's own path is short, so it is the resolved result, not the input, that breaks the
  // limit.
  std::string shortcut = dir.Sub("s");
  ASSERT_EQ(symlink(deep.c_str(), shortcut.c_str()), 0);
  EXPECT_EQ(RealPath(shortcut.c_str()), nullptr);
}

TEST(DirectoryTest, ResolvePathCase) {
  TempDir dir;
  dir.Write("Dir/File.TXT", "x");
  dir.Write("Both/foo", "");
  dir.Write("Both/Foo", "");
  // Index of the first character after the temporary directory and its '/'. Matching begins there,
  // and the part before it comes back as it was given.
  size_t start = dir.path().size() + 1;
  struct Case {
    const char* rel;
    const char* resolved;  // null: no match
  } cases[] = {
      {"dir/file.txt", "Dir/File.TXT"},
      {"DIR/FILE.TXT", "Dir/File.TXT"},
      {"Dir/File.TXT", "Dir/File.TXT"},
      {"both/foo", "Both/foo"},  // the exact name wins over an earlier case-insensitive one
      {"both/FOO", nullptr},     // set below: either may come first in the listing
      {"dir/missing", nullptr},
      {"dir/../dir", nullptr},   // ".." never matches
      {"dir/", "Dir/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    std::string in = dir.path() + "/" + c.rel;
    char* r = ResolvePathCase(in.c_str(), static_cast<int>(start));
    // Neither stored name equals "FOO" exactly, so the one listed first wins and both have to be
    // accepted.
    if (strcmp(c.rel, "both/FOO") == 0) {
      ASSERT_NE(r, nullptr);
      std::string got = r;
      EXPECT_TRUE(got == dir.path() + "/Both/foo" || got == dir.path() + "/Both/Foo") << got;
      // A match changes the case of letters and nothing else, so the length has to stay the same.
      EXPECT_EQ(got.size(), in.size());
      free(r);
      continue;
    }
    EXPECT_EQ(Take(r), c.resolved ? dir.path() + "/" + c.resolved : "(null)");
  }
  std::string last = dir.path() + "/Dir/file.txt";
  // Here the parent is already spelled as on disk, and only the last component needs correcting.
  EXPECT_EQ(Take(ResolvePathComponentCase(last.c_str())), dir.path() + "/Dir/File.TXT");
}

TEST(DirectoryTest, ListDirectoryFiltersMarksAndLeavesTheCwd) {
  TempDir dir;
  dir.Write("abc.txt", "");
  dir.Write("abd/x", "");
  dir.Write("xyz", "");
  TempDir outside;
  ASSERT_EQ(symlink(outside.path().c_str(), dir.Sub("ablink").c_str()), 0);
  std::string cwd = Cwd();

  // The text after the last '/' is a name prefix, and what precedes it is the directory to read.
  // Entries come back as bare names. Directories get a '/', and so does a link that leads to one.
  EXPECT_EQ(List(dir.path() + "/ab"), (std::vector<std::string>{"abc.txt", "abd/", "ablink/"}));
  EXPECT_EQ(List(dir.path() + "/"), (std::vector<std::string>{"abc.txt", "abd/", "ablink/", "xyz"}));
  EXPECT_EQ(List(dir.path() + "/AB"), std::vector<std::string>{});  // the prefix is case-sensitive
  EXPECT_EQ(List(dir.path() + "/", 2).size(), 2u);
  EXPECT_EQ(List(dir.path() + "/missing/"), std::vector<std::string>{});
  // Starts as a non-null junk pointer, to prove that the call itself stores null when the
  // directory is missing. List relies on this sort of result, since it frees the array whatever
  // the count.
  char** none = reinterpret_cast<char**>(1);
  EXPECT_EQ(ListDirectory(dir.Sub("missing/").c_str(), &none, 0), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(Cwd(), cwd);

  CwdGuard guard;
  ASSERT_TRUE(ChangeDirectory(dir.path().c_str()));
  // A pattern without a '/' is looked up in the working directory.
  EXPECT_EQ(List("xy"), std::vector<std::string>{"xyz"});
}

TEST(DirectoryTest, CurrentDirectoryCache) {
  TempDir dir;
  dir.Write("sub/file", "");
  // The system reports the working directory with links resolved, so the unresolved temporary path
  // might not compare equal.
  std::string real = RealPath(dir.path().c_str());
  CwdGuard guard;
  ASSERT_TRUE(ChangeDirectory(real.c_str()));
  EXPECT_EQ(Take(CurrentDirectory()), real);
  // A failed change must leave the cached directory alone, or later relative paths would be built
  // on a place the process never entered.
  EXPECT_FALSE(ChangeDirectory("no-such-dir"));
  EXPECT_EQ(Take(CurrentDirectory()), real);
  EXPECT_TRUE(ChangeToFileDirectory("sub/file"));
  EXPECT_EQ(Take(CurrentDirectory()), real + "/sub");
  // "nodir" has no directory part, so there is nowhere to go: the call succeeds and the process
  // stays in sub.
  EXPECT_TRUE(ChangeToFileDirectory("nodir"));
  EXPECT_EQ(Cwd(), real + "/sub");
  EXPECT_EQ(Take(AbsolutePath("x/y")), real + "/sub/x/y");
  // Even an absolute path comes back as a string of its own, which Take can free.
  EXPECT_EQ(Take(AbsolutePath("/x")), "/x");
}

TEST(DirectoryTest, MakeDirsCreatesParentsOnly) {
  TempDir dir;
  std::string file = dir.path() + "/a/b/c/file.txt";
  // The text after the last '/' is taken as a file name and is not created. A path without any '/'
  // therefore needs no directory and succeeds.
  ASSERT_TRUE(MakeDirs(file.c_str()));
  EXPECT_TRUE(vorntest::FileExists(dir.path() + "/a/b/c"));
  EXPECT_FALSE(vorntest::FileExists(file));
  EXPECT_TRUE(MakeDirs(file.c_str()));  // all there already
  EXPECT_TRUE(MakeDirs("plainname"));

  std::string blocker = dir.Write("f", "");
  // The first path needs a new directory below a regular file. The other two need no new
  // directory, but require the file itself to be one. So "already exists" must not be accepted as
  // success without checking what exists.
  EXPECT_FALSE(MakeDirs((blocker + "/sub/x").c_str()));
  EXPECT_FALSE(MakeDirs((blocker + "/x").c_str()));
  EXPECT_FALSE(MakeDirs((blocker + "/").c_str()));
}

TEST(DirectoryTest, RemoveTreeNeverFollowsLinks) {
  TempDir dir, outside;
  std::string keep = outside.Write("precious/data", "keep me");
  dir.Write("tree/a/b/c.txt", "1");
  dir.Write("tree/a/d.txt", "2");
  dir.Write("tree/e", "3");
  // One link to a directory and one to a file lie inside the tree. Both must be unlinked, and the
  // data they lead to must survive.
  ASSERT_EQ(symlink(outside.path().c_str(), dir.Sub("tree/a/out").c_str()), 0);
  ASSERT_EQ(symlink(keep.c_str(), dir.Sub("tree/filelink").c_str()), 0);

  EXPECT_TRUE(RemoveTree((dir.path() + "/tree/").c_str()));
  EXPECT_FALSE(vorntest::FileExists(dir.Sub("tree")));
  EXPECT_EQ(ReadFile(keep), "keep me");

  // A link named as a directory is removed as a link.
  ASSERT_EQ(symlink(outside.path().c_str(), dir.Sub("dirlink").c_str()), 0);
  // With the final '/' left on, the system would follow the link to its target, so the '/' has to
  // go before the path is examined.
  EXPECT_TRUE(RemoveTree((dir.path() + "/dirlink/").c_str()));
  EXPECT_EQ(ReadFile(keep), "keep me");
  EXPECT_FALSE(RemoveDirectoryContents((dir.path() + "/missing/").c_str()));

  dir.Write("box/x/y", "");
  dir.Write("box/z", "");
  EXPECT_TRUE(RemoveDirectoryContents((dir.path() + "/box/").c_str()));
  // An empty list would also result if box itself were gone. The RemoveTree that follows succeeds
  // once and then fails, which shows that box was still there until then.
  EXPECT_EQ(List(dir.path() + "/box/"), std::vector<std::string>{});
  EXPECT_TRUE(RemoveTree(dir.Sub("box").c_str()));  // without '/': an empty directory goes too
  EXPECT_FALSE(RemoveTree(dir.Sub("box").c_str()));
}

TEST(DirectoryTest, FindFile) {
  TempDir dir;
  dir.Write("top/readme", "");
  dir.Write("top/deep/World.RSC", "");
  dir.Write("top/deep/world.txt", "");
  dir.Write("top/near/worldly.rsc", "");
  dir.Write("top/other/world.rsc", "");
  // Links are not entered: one back up the tree would recurse until the path grew too long, and
  // one to another place would find what does not lie below the directory.
  ASSERT_EQ(symlink(dir.Sub("top").c_str(), dir.Sub("top/loop").c_str()), 0);
  TempDir outside;
  outside.Write("world.zip", "");
  ASSERT_EQ(symlink(outside.path().c_str(), dir.Sub("top/elsewhere").c_str()), 0);
  std::string top = dir.path() + "/top/";

  // The name is a prefix and, like the extension, is compared without case, so three files
  // qualify, among them "worldly.rsc". Which is met first depends on the listing order, so any of
  // them is accepted.
  char* found = FindFile(top.c_str(), "WORLD", ".rsc");
  ASSERT_NE(found, nullptr);
  std::string f = Take(found);
  EXPECT_TRUE(f == top + "deep/World.RSC" || f == top + "near/worldly.rsc" ||
              f == top + "other/world.rsc")
      << f;
  EXPECT_EQ(Take(FindFile(top.c_str(), "read", nullptr)), top + "readme");
  // The one world.zip lies behind the link elsewhere, so null shows that the link was not entered.
  EXPECT_EQ(Take(FindFile(top.c_str(), "world", ".zip")), "(null)");
  EXPECT_EQ(Take(FindFile(top.c_str(), nullptr, ".rsc")), "(null)");
  dir.Write("top/first.rsc", "");
  // An empty name is a prefix of every name and leaves the extension to decide, whereas the null
  // name above finds nothing.
  EXPECT_EQ(Take(FindFileInDirectory(top.c_str(), "", ".rsc")), top + "first.rsc");
}

TEST(FileTest, ReadLine) {
  // Carriage returns before the newline are dropped, as are NUL bytes, and a last line without a
  // newline still counts. The sample with a NUL passes its length, 6, because the string
  // constructor would otherwise stop at the NUL.
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {std::string("x\r\ny"), {"x", "y"}},
      {std::string("a\nb\n"), {"a", "b"}},
      {std::string(""), {}},
      {std::string("\n\n"), {"", ""}},
      {std::string("ab\0cd\n", 6), {"ab", "cd"}},
      {std::string("\r\r\n"), {""}},
      {std::string(300, 'L') + "\nz", {std::string(300, 'L'), "z"}},
  };
  for (const Case& c : cases) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    rewind(f);
    // Starting from null and 0, ReadLine allocates the buffer and enlarges it as needed, here for
    // a line of 300 characters. The same buffer serves the next line, so each is copied before the
    // next call, and one free at the end is enough.
    char* buf = nullptr;
    int cap = 0;
    std::vector<std::string> got;
    while (ReadLine(&buf, &cap, f)) got.push_back(buf);
    EXPECT_EQ(got, c.lines) << "input of " << c.bytes.size() << " bytes";
    // Once the end is reached, another call must again report no line.
    EXPECT_FALSE(ReadLine(&buf, &cap, f));
    free(buf);
    fclose(f);
  }
}

TEST(FileTest, CopyFileRangeAndSizes) {
  TempDir dir;
  std::string data;
  for (int i = 0; i < 3000; ++i) data += static_cast<char>('a' + i % 26);
  std::string srcPath = dir.Write("src", data);
  std::string dstPath = dir.Write("dst", "0123456789");
  FILE* src = fopen(srcPath.c_str(), "rb");
  FILE* dst = fopen(dstPath.c_str(), "r+b");
  ASSERT_TRUE(src && dst);

  // The arguments after the streams are the target position, the source position and the length.
  // Bytes 0 to 4 of the target stay "01234", and 2500 bytes from position 100 follow, which makes
  // 2505.
  ASSERT_TRUE(CopyFileRange(dst, src, 5, 100, 2500));
  EXPECT_EQ(FileSizeOf(dst), 2505u);  // unflushed writes count
  EXPECT_GT(FileModTimeOf(dst), 0);
  fclose(dst);
  EXPECT_EQ(ReadFile(dstPath), "01234" + data.substr(100, 2500));

  // Created after the successful copy, so the count of lines below covers the two failing calls
  // alone.
  RecordingDebugIO sink;
  dst = fopen(dstPath.c_str(), "r+b");
  EXPECT_FALSE(CopyFileRange(dst, src, 0, 2990, 20));  // the source ends after 10 bytes
  ASSERT_EQ(sink.lines.size(), 1u);
  // Searching backwards from position 0 can match just at the start, which makes this a prefix
  // test.
  EXPECT_EQ(sink.lines[0].rfind("BUG: ", 0), 0u);
  EXPECT_EQ(sink.lines[0].back(), '\n');
  EXPECT_FALSE(CopyFileRange(dst, src, 0, -5, 1));  // a failing seek
  EXPECT_EQ(sink.lines.size(), 2u);
  fclose(src);
  fclose(dst);
  EXPECT_EQ(FileSizeOf(nullptr), 0u);
}

TEST(FileTest, NormalizeLineEndingsReplacesTheFileWhole) {
  TempDir dir;
  // A run of '\r', together with a '\n' right after it, becomes a single '\n': "a\r\r\nb" gives
  // "a\nb". Repeated '\n' stay separate, so "\r\n\r\n" keeps its two line ends.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\r\r\nb", "a\nb"}, {"a\rb", "a\nb"},       {"a\r\r\r", "a\n"},
      {"a\n\nb", "a\n\nb"}, {"\r\n\r\n", "\n\n"}, {"", ""},
      {"a\r\rb", "a\nb"},
  };
  for (const Case& c : cases) {
    std::string path = dir.Write("text", c.in);
    // Sets the mode explicitly so that the later comparison does not depend on the umask.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_TRUE(NormalizeLineEndings(path.c_str()));
    EXPECT_EQ(ReadFile(path), c.out);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
  // A link keeps leading to the rewritten file.
  std::string target = dir.Write("target", "x\ry");
  std::string link = dir.Sub("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_TRUE(NormalizeLineEndings(link.c_str()));
  EXPECT_EQ(ReadFile(target), "x\ny");
  struct stat st;
  // lstat looks at the link itself. Renaming a new file over the link's name would have left a
  // regular file here and the target unchanged.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // No temporary file stays behind.
  EXPECT_EQ(List(dir.path() + "/"), (std::vector<std::string>{"link", "target", "text"}));
  EXPECT_FALSE(NormalizeLineEndings(dir.Sub("missing").c_str()));
}

// Runs ReplaceFileContents in a child process as the user uid (root: 0); its answer, or -1 when
// the child did not get that far.
int ReplaceAs(uid_t uid, const std::string& path, const std::string& text, mode_t mode) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  // Giving up root cannot be undone, so it happens in a child. _exit ends it without running the
  // exit handlers or flushing the stream buffers inherited from the test program.
  if (pid == 0) {
    // The group goes first, since after setuid the process no longer has the right to change it.
    if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(2);
    _exit(ReplaceFileContents(path.c_str(), text.data(), text.size(), mode) ? 1 : 0);
  }
  int status = 0;
  // The child exits with 1 for success and 0 for refusal, the reverse of shell custom. A higher
  // status means the user switch failed, and is reported as -1 along with a death by signal.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
  return WEXITSTATUS(status);
}

TEST(FileTest, ReplacedFilesKeepTheirAccessModeAndOwners) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user and to own files";
  const uid_t nobody = 65534;
  TempDir dir;
  // Lets the other user pass through the temporary directory to the subdirectories made below.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // The resulting mode is the old mode cut down by the one asked for: 0644 with 0600 gives 0600,
  // and 07777 takes nothing away. The text goes into a new file that takes over the name, unless
  // the directory admits no new file or the writer could not give it the old owner; then the
  // existing file is written in place. A file the writer may not write is refused, even in a
  // directory open to all.
  struct Case {
    const char* what;
    uid_t writer;
    bool exists;       // the file is there before, owned by owner with fileMode
    uid_t owner;
    mode_t fileMode;
    mode_t dirMode;    // of its directory, owned by root
    mode_t mode;       // asked for
    int replaced;      // ReplaceAs's answer
    mode_t modeAfter;
    bool sameFile;     // written in place (hard links see the text)
  } cases[] = {
      {"a read-only file of the writer", nobody, true, nobody, 0444, 0777, 07777, 0, 0444, true},
      {"a read-only file, as root", 0, true, nobody, 0444, 0755, 07777, 1, 0444, false},
      {"a user's file, as root", 0, true, nobody, 02640, 0755, 07777, 1, 02640, false},
      {"the writer's file", nobody, true, nobody, 0640, 0777, 07777, 1, 0640, false},
      {"the writer's file kept private", nobody, true, nobody, 0644, 0777, 0600, 1, 0600, false},
      {"in a directory that takes no new file", nobody, true, nobody, 0644, 0755, 07777, 1, 0644,
       true},
      {"kept private there", nobody, true, nobody, 0644, 0755, 0600, 1, 0600, true},
      {"another owner's file open to all", nobody, true, 0, 0666, 0777, 07777, 1, 0666, true},
      {"a new file", nobody, false, nobody, 0, 0777, 0640, 1, 0640, false},
      {"a new file where none can be made", nobody, false, nobody, 0, 0755, 0640, 0, 0, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string sub = dir.Sub("d" + std::to_string(n++));
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    std::string path = sub + "/file";
    struct stat before = {};
    if (c.exists) {
      // Write takes a path relative to the temporary directory, so that prefix and its '/' are cut
      // off.
      dir.Write(path.substr(dir.path().size() + 1), "old text");
      // The owner is set before the mode, because chown can clear the setuid and setgid bits, and
      // one case needs 02640.
      ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
      ASSERT_EQ(chmod(path.c_str(), c.fileMode), 0);
      ASSERT_EQ(stat(path.c_str(), &before), 0);
    }
    // mkdir is subject to the umask, which could turn 0777 into 0755 and change the case. chmod
    // sets the exact bits.
    ASSERT_EQ(chmod(sub.c_str(), c.dirMode), 0);

    EXPECT_EQ(ReplaceAs(c.writer, path, "new", c.mode), c.replaced);
    struct stat after;
    if (!c.exists && !c.replaced) {
      EXPECT_NE(stat(path.c_str(), &after), 0);
    } else {
      ASSERT_EQ(stat(path.c_str(), &after), 0);
      EXPECT_EQ(ReadFile(path), c.replaced ? "new" : "old text");
      EXPECT_EQ(after.st_mode & 07777, c.modeAfter);
      // An existing file keeps its owner and group. A new one belongs to the writer, whose group
      // has the same number because ReplaceAs uses uid for both.
      EXPECT_EQ(after.st_uid, c.exists ? c.owner : c.writer);
      EXPECT_EQ(after.st_gid, c.exists ? c.owner : c.writer);
      if (c.exists) {
        // An unchanged inode number means the file was written in place; a new one means another
        // file took over its name.
        EXPECT_EQ(after.st_ino == before.st_ino, c.sameFile);
      }
    }
    // Nothing but the file itself may be left, after a refusal as well as after a success.
    EXPECT_EQ(List(sub + "/"), c.exists || c.replaced ? std::vector<std::string>{"file"}
                                                       : std::vector<std::string>{});
  }
}

class TempFileTest : public ::testing::Test {
protected:
  // The directories found earlier are remembered for the whole process, so they are dropped before
  // the environment is pointed at this test's home. The first lookup then uses the new values.
  void SetUp() override {
    ResetSystemDirs();
    ResetPathState();
    env.Set("HOME", home.path().c_str());
    env.Set("QORVA_SYSTEM", nullptr);
  }
  // Runs before the members are destroyed, so the remembered paths are gone by the time HOME is
  // restored and the temporary home is given up.
  void TearDown() override {
    ResetSystemDirs();
    ResetPathState();
  }
  TempDir home;
  EnvGuard env;
};

TEST_F(TempFileTest, NamesAreFreshPrivateFilesInTheCache) {
  std::string cache = home.path() + "/.qorva/cache/";
  const char* name = TempFileName();
  ASSERT_NE(name, nullptr);
  // A copy, so that comparing it with the second name does not depend on the storage behind the
  // returned pointer.
  std::string first = name;
  EXPECT_EQ(first.rfind(cache, 0), 0u) << first;
  struct stat st;
  // The name already stands for a regular file with mode 0600, not just for an unused name. lstat
  // makes sure that it is no link.
  ASSERT_EQ(lstat(first.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string second = TempFileName();
  EXPECT_NE(first, second);

  // Callers open the name "w+b" and use it as theirs.
  FILE* f = fopen(second.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  fputs("hello", f);
  fclose(f);
  EXPECT_EQ(ReadFile(second), "hello");
}

TEST_F(TempFileTest, FallbackFilesVanishAtTheNextFallback) {
  FILE* a = OpenRegisteredTempFile();
  ASSERT_NE(a, nullptr);
  std::vector<std::string> named = List(home.path() + "/.qorva/cache/");
  ASSERT_EQ(named.size(), 1u);
  fputs("still usable", a);

  // The second call removes the name of the first file, so the cache again holds one entry, but a
  // different one. Stream a stays usable, since an unlinked file lives on until its last
  // descriptor is closed.
  FILE* b = OpenRegisteredTempFile();
  ASSERT_NE(b, nullptr);
  std::vector<std::string> now = List(home.path() + "/.qorva/cache/");
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0], named[0]);
  char back[32] = {0};
  // A stream open for update needs a repositioning between writing and reading; this one also
  // flushes the text.
  rewind(a);
  ASSERT_NE(fgets(back, sizeof back, a), nullptr);
  EXPECT_STREQ(back, "still usable");
  fclose(a);
  fclose(b);

  FILE* t = OpenTempFile();
  ASSERT_NE(t, nullptr);
  fputs("x", t);
  EXPECT_EQ(FileSizeOf(t), 1u);
  fclose(t);
}

TEST_F(TempFileTest, NoUserDirectoryMeansNoName) {
  std::string blocker = home.Write("file", "");
  // A directory cannot be made below a regular file. SetUp has dropped the remembered state and
  // nothing has been looked up since, so this HOME still takes effect.
  env.Set("HOME", (blocker + "/sub").c_str());
  EXPECT_EQ(TempFileName(), nullptr);
  EXPECT_EQ(OpenRegisteredTempFile(), nullptr);
}

}  // namespace
