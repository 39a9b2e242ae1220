#include "libvorn/utils/streditor.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testlib.h"

namespace {

std::string Text(const StringEditor& ed) {
  return ed.buffer ? std::string(ed.buffer, static_cast<size_t>(ed.length)) : std::string();
}

std::string ReadAll(FILE* f) {
  std::string all;
  rewind(f);
  char chunk[512];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) all.append(chunk, n);
  return all;
}

TEST(StringEditorTest, GrowthIsExactAndStartsEmpty) {
  StringEditor ed;
  EXPECT_EQ(nullptr, ed.buffer);
  EXPECT_EQ(0, ed.capacity);
  ASSERT_NE(nullptr, ed.Terminate());
  EXPECT_EQ(1, ed.capacity);
  EXPECT_STREQ("", ed.buffer);

  StringEditor abc;
  char* at = abc.Append("abc");
  EXPECT_EQ(abc.buffer, at);
  EXPECT_EQ(3, abc.capacity);
  EXPECT_EQ(3, abc.length);
  abc.Terminate();
  EXPECT_EQ(4, abc.capacity);
  EXPECT_EQ(3, abc.length);
  EXPECT_STREQ("abc", abc.buffer);

  // Empty keeps the storage for reuse.
  abc.Empty();
  EXPECT_EQ(0, abc.length);
  EXPECT_EQ(4, abc.capacity);
  abc.Add("x").Add(nullptr).Add("yz");
  EXPECT_EQ("xyz", Text(abc));
  EXPECT_EQ(4, abc.capacity);
}

TEST(StringEditorTest, NullAndEmptyAppendsChangeNothing) {
  StringEditor ed;
  ed.Append("ab");
  EXPECT_EQ(nullptr, ed.Append(nullptr));
  EXPECT_EQ(nullptr, ed.AppendBytes(nullptr, 3));
  ed.Append("");
  ed.Insert(nullptr, 0);
  ed.Insert("", 1);
  EXPECT_EQ("ab", Text(ed));
  EXPECT_EQ(2, ed.capacity);

  // Bytes may include NULs.
  ed.AppendBytes("x\0y", 3);
  EXPECT_EQ(std::string("abx\0y", 5), Text(ed));
}

TEST(StringEditorTest, InsertAndOwnRangeSurviveReallocation) {
  StringEditor ed;
  ed.Append("hello world");
  ed.Insert(">>", 0);
  ed.Insert("<<", ed.length);
  ed.Insert(",", 7);
  EXPECT_EQ(">>hello, world<<", Text(ed));

  // Sources inside the editor's own storage, which each growth moves.
  ed.AppendOwnRange(2, 7);
  EXPECT_EQ(">>hello, world<<hello", Text(ed));
  ed.Terminate();
  ed.Append(ed.buffer + 9);
  EXPECT_EQ(">>hello, world<<helloworld<<hello", Text(ed));
  ed.Terminate();
  ed.Insert(ed.buffer + ed.length - 5, 0);
  EXPECT_EQ("hello>>hello, world<<helloworld<<hello", Text(ed));
}

TEST(StringEditorTest, FormatGrowsExactlyAndFormatsAgainFromAFreshList) {
  StringEditor ed;
  ed.Format("%s", "");
  EXPECT_EQ(0, ed.length);
  // With no free byte the storage first grows by the format's length + 1 ("%d" -> 3) ...
  ed.Format("%d", 7);
  EXPECT_EQ("7", Text(ed));
  EXPECT_EQ(3, ed.capacity);
  // ... and when the output does not fit, to exactly text + output + NUL.
  std::string longText(300, 'q');
  ed.Format("[%s|%d|%s]", longText.c_str(), -42, "tail");
  std::string expect = "7[" + longText + "|-42|tail]";
  EXPECT_EQ(expect, Text(ed));
  EXPECT_EQ(static_cast<int>(expect.size()) + 1, ed.capacity);
  EXPECT_EQ('\0', ed.buffer[ed.length]);

  // Room left over is used without growing.
  StringEditor roomy;
  roomy.Reserve(64);
  roomy.Format("%s-%05.1f", "pi", 3.14159);
  EXPECT_EQ("pi-003.1", Text(roomy));
  EXPECT_EQ(64, roomy.capacity);
}

TEST(StringEditorTest, EndsWithAndTrimRight) {
  struct Case {
    const char* text;
    const char* suffix;
    bool ends;
  } cases[] = {
      {"", "", true},     {"", nullptr, true}, {"abc", "bc", true}, {"abc", "abc", true},
      {"abc", "xabc", false}, {"abc", "b", false}, {"", "a", false},
  };
  for (const Case& c : cases) {
    StringEditor ed;
    ed.Append(c.text);
    EXPECT_EQ(c.ends, ed.EndsWith(c.suffix)) << c.text << " / " << (c.suffix ? c.suffix : "null");
  }
  StringEditor empty;
  EXPECT_TRUE(empty.EndsWithChar('\0'));
  EXPECT_FALSE(empty.EndsWithChar('a'));
  empty.Append("xa");
  EXPECT_TRUE(empty.EndsWithChar('a'));
  EXPECT_FALSE(empty.EndsWithChar('x'));

  struct Trim {
    const char* text;
    const char* after;
  } trims[] = {
      {" \t\n\v\f\r", ""}, {"a b \n", "a b"}, {"x", "x"}, {"x\xa0", "x\xa0"},
  };
  for (const Trim& t : trims) {
    StringEditor ed;
    ed.Append(t.text);
    ed.TrimRight();
    EXPECT_EQ(t.after, Text(ed));
  }
}

TEST(StringEditorTest, TruncateAndOwnershipHandOver) {
  RecordingDebugIO sink;
  StringEditor ed;
  ed.Append("abcdef");
  ed.Truncate(4);
  EXPECT_EQ("abcd", Text(ed));
  ed.Truncate(5);
  EXPECT_EQ("abcd", Text(ed));
  ASSERT_EQ(1u, sink.lines.size());
  EXPECT_EQ("BUG: StringEditor::Truncate(5) overflow\n", sink.lines[0]);

  char* taken = ed.TakeBuffer();
  ASSERT_NE(nullptr, taken);
  EXPECT_STREQ("abcd", taken);
  EXPECT_EQ(nullptr, ed.buffer);
  EXPECT_EQ(0, ed.length);
  EXPECT_EQ(0, ed.capacity);

  ed.Append("old");
  ed.Adopt(taken);   // ownership moves back; the old text is freed
  EXPECT_EQ("abcd", Text(ed));
  EXPECT_EQ(5, ed.capacity);
  ed.Adopt(nullptr);
  EXPECT_EQ(nullptr, ed.buffer);

  StringEditor never;
  char* empty = never.TakeBuffer();
  ASSERT_NE(nullptr, empty);
  EXPECT_STREQ("", empty);
  free(empty);
}

TEST(StringEditorTest, GrowthThatCannotBeHadReportsAndEmpties) {
  RecordingDebugIO sink;
  StringEditor ed;
  ed.Append("some text");
  // length + n passes what an int32 capacity can describe: refused, never wrapped.
  EXPECT_EQ(0, ed.Reserve(INT_MAX));
  EXPECT_EQ(nullptr, ed.buffer);
  EXPECT_EQ(0, ed.length);
  EXPECT_EQ(0, ed.capacity);
  ASSERT_EQ(1u, sink.lines.size());
  EXPECT_EQ("BUG: Out of memory!\n", sink.lines[0]);
  // The editor stays usable.
  ed.Append("again");
  EXPECT_EQ("again", Text(ed));
}

// Temporary files live in the user's cache directory, so each test gets its own HOME.
class StringToFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    env.Set("HOME", home.path().c_str());
    env.Set("QORVA_SYSTEM", home.Sub("nosystem").c_str());
    ResetSystemDirs();
  }
  void TearDown() override { ResetSystemDirs(); }

  int CacheEntries() {
    DIR* dir = opendir(home.Sub(".qorva/cache").c_str());
    if (!dir) return 0;
    int n = 0;
    while (dirent* e = readdir(dir))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++n;
    closedir(dir);
    return n;
  }

  vorntest::TempDir home;
  vorntest::EnvGuard env;
};

TEST_F(StringToFileTest, SpillsAtTheFirstGrowthPastTheThreshold) {
  struct Case {
    int held;     // bytes in memory before the probing append
    bool spills;  // whether that append writes them out
  } cases[] = {{1000, false}, {1024, false}, {1025, true}, {4000, true}};
  for (const Case& c : cases) {
    StringToFile ed;
    ed.OpenTemp();
    ASSERT_NE(nullptr, ed.file);
    EXPECT_EQ(nullptr, ed.tempPath);
    EXPECT_EQ(0, CacheEntries()) << "the temporary file is unlinked at once";
    std::string held(static_cast<size_t>(c.held), 'a');
    ed.Append(held.c_str());
    EXPECT_EQ(c.held, ed.length);
    EXPECT_EQ(0u, FileSizeOf(ed.file));
    ed.Append("z");
    EXPECT_EQ(c.spills ? 1 : c.held + 1, ed.length) << c.held;
    EXPECT_EQ(c.spills ? static_cast<uint32_t>(c.held) : 0u, FileSizeOf(ed.file)) << c.held;
    FILE* f = ed.ReleaseFile();
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(nullptr, ed.file);
    EXPECT_EQ(held + "z", ReadAll(f));
    fclose(f);
  }
}

TEST_F(StringToFileTest, ManySmallAppendsKeepOrderAndBoundMemory) {
  StringToFile ed;
  ed.OpenTemp();
  ASSERT_NE(nullptr, ed.file);
  std::string expect;
  for (int i = 0; i < 10; ++i) {
    std::string piece(100, static_cast<char>('0' + i));
    ed.Append(piece.c_str());
    expect += piece;
  }
  EXPECT_EQ(1000, ed.length);
  EXPECT_EQ(0u, FileSizeOf(ed.file));
  for (int i = 0; i < 5000; ++i) {
    ed.Format("%d,", i);
    expect += std::to_string(i) + ",";
    EXPECT_LE(ed.capacity, 1100);
  }
  FILE* f = ed.ReleaseFile();
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(expect, ReadAll(f));
  fclose(f);
}

TEST_F(StringToFileTest, LockEmptyFlushAndFree) {
  // A locked editor never spills, however long its text grows.
  {
    StringToFile ed;
    ed.OpenTemp();
    ed.LockBuffer();
    for (int i = 0; i < 100; ++i) ed.Append("0123456789012345678901234567890123456789");
    EXPECT_EQ(4000, ed.length);
    EXPECT_EQ(0u, FileSizeOf(ed.file));
    ed.UnlockBuffer();
    ed.Append("!");
    EXPECT_EQ(1, ed.length);
    EXPECT_EQ(4000u, FileSizeOf(ed.file));

    // Empty discards both the buffered text and what was written out.
    ed.Empty();
    EXPECT_EQ(0, ed.length);
    EXPECT_EQ(0u, FileSizeOf(ed.file));
    ed.Append("kept");
    FILE* f = ed.Flush();
    ASSERT_EQ(ed.file, f);
    EXPECT_EQ(0, ed.length);
    EXPECT_EQ("kept", ReadAll(f));
  }
  EXPECT_EQ(0, CacheEntries());

  // Without a file everything stays in memory; Flush keeps the text and answers null.
  StringToFile memoryOnly;
  std::string big(3000, 'm');
  memoryOnly.Append(big.c_str());
  memoryOnly.Append("+");
  EXPECT_EQ(3001, memoryOnly.length);
  EXPECT_EQ(nullptr, memoryOnly.Flush());
  EXPECT_EQ(3001, memoryOnly.length);
  // A file opened later takes the text gathered before it.
  memoryOnly.OpenTemp();
  ASSERT_NE(nullptr, memoryOnly.file);
  FILE* f = memoryOnly.ReleaseFile();
  EXPECT_EQ(big + "+", ReadAll(f));
  fclose(f);

  // Free and destruction write the rest to an attached file and close it.
  std::string path = home.Sub("out.txt");
  {
    StringToFile ed;
    ed.Attach(fopen(path.c_str(), "wb"));
    ASSERT_NE(nullptr, ed.file);
    ed.Append(big.c_str());
    ed.Append("end");
  }
  EXPECT_EQ(big + "end", vorntest::ReadFile(path));

  // Handing the buffer over leaves the file attached.
  StringToFile taker;
  taker.OpenTemp();
  taker.Append("mine");
  char* text = taker.TakeBuffer();
  EXPECT_STREQ("mine", text);
  free(text);
  EXPECT_NE(nullptr, taker.file);
}

TEST_F(StringToFileTest, InPlaceRewritesHoldTheLock) {
  StringToFile ed;
  ed.OpenTemp();
  std::string lead(1100, 'x');
  ed.Append(lead.c_str());
  // The append and its rewrite must see the same bytes: no spill may come between them.
  ed.AppendEscaped("a b");
  ed.AppendQZEscaped("\"q\"");
  ed.AppendRomanLower(14);
  EXPECT_EQ(0u, FileSizeOf(ed.file));
  // Format, like the plain appends, first writes out what is held, then formats under the lock.
  ed.Format("%s", "|fmt");
  EXPECT_EQ(1112u, FileSizeOf(ed.file));
  EXPECT_EQ(4, ed.length);
  FILE* f = ed.ReleaseFile();
  EXPECT_EQ(lead + "a\\ b\\\"q\\\"xiv|fmt", ReadAll(f));
  fclose(f);
}

}  // namespace
