#include "libvorn/utils/strtab.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testlib.h"

namespace {

using vorntest::ReadFile;
using vorntest::TempDir;

std::string Bytes(const char* s, size_t n) { return std::string(s, n); }

// The main and the garbage table of one entry kind.
struct Tables {
  TempDir dir;
  StringTableFile main;
  StringTableFile garbage;
  std::string path;

  explicit Tables(const std::string& content = std::string(), bool write = false) {
    path = dir.Sub("t.str");
    if (write || !content.empty()) dir.Write("t.str", content);
    EXPECT_TRUE(main.OpenStringTable(path.c_str()));
  }
  std::string Disk() {
    fflush(main.file);
    return ReadFile(path);
  }
};

template <class Base>
class Entry : public Base {
public:
  explicit Entry(Tables* t) : tables(t) {}
  Entry(Tables* t, int at) : Base(at), tables(t) {}
  StringTableFile* GetFile() override { return &tables->main; }
  StringTableFile* GetGarbageFile() override { return &tables->garbage; }
  Tables* tables;
};

using Plain = Entry<StringTableEntry>;
using Canon = Entry<StringTableEntryCanon>;
using DotPath = Entry<DBCDotPathString>;

TEST(StringTable, SetAppendsEachTextOnceAtItsOffset) {
  Tables t;
  struct Step {
    const char* text;
    int offset;
    std::string disk;
  };
  const Step steps[] = {
      {"abc", 0, Bytes("abc\0", 4)},
      {"abd", 4, Bytes("abc\0abd\0", 8)},
      {"abc", 0, Bytes("abc\0abd\0", 8)},
      {"", 8, Bytes("abc\0abd\0\0", 9)},
      {"", 8, Bytes("abc\0abd\0\0", 9)},
      {"ab", 9, Bytes("abc\0abd\0\0ab\0", 12)},
      {"abd", 4, Bytes("abc\0abd\0\0ab\0", 12)},
  };
  for (const Step& s : steps) {
    Plain e(&t);
    EXPECT_EQ(e.Set(s.text), s.offset) << s.text;
    EXPECT_TRUE(e.loaded);
    EXPECT_STREQ(e.Text(), s.text);
    EXPECT_EQ(t.Disk(), s.disk) << s.text;
  }
  Plain none(&t);
  EXPECT_EQ(none.Set(nullptr), -1);
  EXPECT_TRUE(none.IsNone());
  EXPECT_EQ(t.Disk().size(), 12u);
}

TEST(StringTable, LookupsMatchWholeStringsOnly) {
  Tables t(Bytes("abc\0abcd\0\0ab\0\xe9t\xe9\0\xff\x80\0", 20));
  struct Case {
    const char* text;
    int offset;
  };
  const Case cases[] = {
      {"abc", 0},   {"abcd", 4}, {"", 9},       {"ab", 10},  {"\xe9t\xe9", 13},
      {"\xff\x80", 17}, {"a", -1}, {"abcde", -1}, {"bc", -1}, {"\xe9t", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindString(&t.main, c.text), c.offset) << c.text;
    Plain e(&t);
    EXPECT_EQ(e.Find(c.text), c.offset >= 0) << c.text;
    EXPECT_EQ(e.offset, c.offset);
    if (c.offset >= 0) {
      EXPECT_STREQ(e.Text(), c.text);
    }
  }
  EXPECT_EQ(FindString(&t.main, nullptr), -1);

  // A table holding only "abc" has neither a shorter nor a longer match.
  Tables only(Bytes("abc\0", 4));
  EXPECT_EQ(FindString(&only.main, "ab"), -1);
  EXPECT_EQ(FindString(&only.main, "abcd"), -1);
  // Texts with high bytes come back through a later lookup after an add.
  Plain hi(&only);
  EXPECT_EQ(hi.Set("\xc3\xa9\xff"), 4);
  EXPECT_EQ(FindOrAddString(&only.main, "\xc3\xa9\xff"), 4);
  EXPECT_EQ(only.Disk(), Bytes("abc\0\xc3\xa9\xff\0", 8));
}

TEST(StringTable, TextOfDamagedOrMissingOffsets) {
  // The last string lacks its NUL: the file was cut off.
  Tables t(Bytes("abc\0de", 6));
  struct Case {
    int offset;
    const char* text;   // null: no text
    bool report;
  };
  const Case cases[] = {
      {0, "abc", false}, {1, "bc", false},   {3, "", false},      {4, nullptr, true},
      {5, nullptr, true}, {6, nullptr, false}, {1000, nullptr, false}, {-1, nullptr, false},
      {-7, nullptr, false},
  };
  for (const Case& c : cases) {
    RecordingDebugIO rec;
    Plain e(&t, c.offset);
    const char* got = e.Text();
    std::vector<std::string> reports = rec.lines;
    if (c.text) {
      EXPECT_STREQ(got, c.text) << c.offset;
    } else {
      EXPECT_EQ(got, nullptr) << c.offset;
      EXPECT_STREQ(e.TextOrEmpty(), "");
      EXPECT_FALSE(e.loaded);
    }
    EXPECT_EQ(reports, c.report ? std::vector<std::string>{"BUG: End of file reached in "
                                                           "StringTableEntry::LoadRec()\n"}
                                : std::vector<std::string>{})
        << c.offset;
  }

  // A failed Load must not leave the old text standing as if it were the new offset's.
  RecordingDebugIO rec;
  Plain e(&t);
  ASSERT_TRUE(e.Load(0));
  EXPECT_FALSE(e.Load(4));
  EXPECT_FALSE(e.loaded);
  EXPECT_EQ(e.Text(), nullptr);
}

TEST(StringTable, LongTextsGrowTheBufferAndCopy) {
  Tables t;
  std::string longText(1000, 'x');
  longText += "end";
  Plain writer(&t);
  ASSERT_EQ(writer.Set(longText.c_str()), 0);
  EXPECT_EQ(writer.capacity, static_cast<int>(longText.size() + 1));
  EXPECT_NE(writer.text, writer.inlineText);

  Plain reader(&t, 0);
  ASSERT_NE(reader.Text(), nullptr);
  EXPECT_EQ(reader.Text(), longText);

  Plain copy(reader);
  EXPECT_EQ(copy.offset, 0);
  EXPECT_TRUE(copy.loaded);
  EXPECT_EQ(copy.capacity, static_cast<int>(longText.size() + 1));
  EXPECT_NE(copy.text, reader.text);
  EXPECT_EQ(std::string(copy.text), longText);

  Plain small(&t);
  small.Set("tiny");
  Plain copySmall(small);
  EXPECT_EQ(copySmall.text, copySmall.inlineText);
  EXPECT_STREQ(copySmall.Text(), "tiny");

  // Assign copies a loaded text; an unloaded source only passes its offset on.
  small.Assign(reader);
  EXPECT_EQ(std::string(small.Text()), longText);
  Plain unloaded(&t, 998);
  small.Assign(unloaded);
  EXPECT_EQ(small.offset, 998);
  EXPECT_FALSE(small.loaded);
  EXPECT_STREQ(small.Text(), "xxend");
  Plain& same = small;
  small = same;
  EXPECT_STREQ(small.Text(), "xxend");

  EXPECT_FALSE(small.SetText(nullptr));
}

TEST(StringTable, OffsetsInRecords) {
  TempDir dir;
  Tables t(Bytes("abc\0xyz\0", 8));
  std::string recPath = dir.Sub("rec.bin");
  FILE* f = fopen(recPath.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  Plain none(&t);
  Plain four(&t, 4);
  none.WriteOffset(f);
  four.WriteOffset(f);
  fflush(f);
  EXPECT_EQ(ReadFile(recPath), Bytes("\xff\xff\xff\xff\x04\x00\x00\x00", 8));

  Plain e(&t);
  ASSERT_TRUE(e.Load(4));
  rewind(f);
  EXPECT_EQ(e.ReadOffset(f), -1);
  EXPECT_FALSE(e.loaded);
  EXPECT_EQ(e.ReadOffset(f), 4);
  EXPECT_STREQ(e.Text(), "xyz");
  // The same offset again keeps the loaded text; another drops it.
  fseek(f, 4, SEEK_SET);
  EXPECT_EQ(e.ReadOffset(f), 4);
  EXPECT_TRUE(e.loaded);
  fseek(f, 0, SEEK_SET);
  e.ReadOffset(f);
  EXPECT_FALSE(e.loaded);
  EXPECT_TRUE(e.IsNone());

  // WriteString puts the buffer's text with its NUL at the position.
  rewind(f);
  Plain w(&t);
  w.SetText("hi");
  EXPECT_TRUE(w.WriteString(f));
  fflush(f);
  EXPECT_EQ(ReadFile(recPath).substr(0, 3), Bytes("hi\0", 3));
  fclose(f);

  Plain a(&t, 4), b(&t, 4), c(&t, 0);
  EXPECT_TRUE(a.SameAs(b));
  EXPECT_TRUE(a.Differs(c));
  a.SetOffset(0);
  EXPECT_TRUE(a.SameAs(c));
}

TEST(StringTable, HtmlFormsAndDropEmpty) {
  Tables t;
  Plain lt(&t);
  lt.Set("a<b & \"c\"");
  EXPECT_STREQ(lt.HtmlText(), "a&lt;b &amp; &#34;c&#34;");
  EXPECT_STREQ(lt.HtmlTextLimited(3), "a&lt;b");
  EXPECT_STREQ(lt.HtmlTextOrSpace(), "a&lt;b &amp; &#34;c&#34;");

  Plain empty(&t);
  empty.Set("");
  EXPECT_STREQ(empty.HtmlText(), "");
  EXPECT_STREQ(empty.HtmlTextOrSpace(), "&nbsp;");
  Plain none(&t);
  EXPECT_STREQ(none.HtmlTextOrSpace(), "&nbsp;");

  empty.DropEmpty();
  EXPECT_TRUE(empty.IsNone());
  EXPECT_FALSE(empty.loaded);
  lt.DropEmpty();
  EXPECT_FALSE(lt.IsNone());
  Plain unloadedEmpty(&t, empty.offset);
  unloadedEmpty.DropEmpty();   // not loaded: nothing is known about its text
  EXPECT_EQ(unloadedEmpty.offset, empty.offset);
}

TEST(StringTable, FoldedEntriesShareOneString) {
  Tables t;
  struct Case {
    bool dots;
    const char* text;
    const char* stored;
  };
  const Case cases[] = {
      {false, "Hello World!", "helloworld"},
      {false, "hello-world", "helloworld"},
      {false, "\xe9t\xc3\xa9 2.0", "t20"},
      {true, "My.Path-One", "my.pathone"},
      {true, "my.path one", "my.pathone"},
      {true, "A_b.C", "ab.c"},
      {false, "", ""},
  };
  for (const Case& c : cases) {
    std::unique_ptr<StringTableEntryCanon> e;
    if (c.dots) e = std::make_unique<DotPath>(&t);
    else e = std::make_unique<Canon>(&t);
    int at = e->Set(c.text);
    EXPECT_EQ(at, FindString(&t.main, c.stored)) << c.text;
    EXPECT_STREQ(e->Text(), c.stored) << c.text;
    EXPECT_TRUE(e->Find(c.text));
    EXPECT_EQ(e->offset, at);
  }
  EXPECT_EQ(t.Disk(), Bytes("helloworld\0t20\0my.pathone\0ab.c\0\0", 32));

  Canon e(&t);
  e.Set("abc");
  EXPECT_FALSE(e.Find("ABSENT"));
  EXPECT_TRUE(e.IsNone());
  e.Set("abc");
  EXPECT_FALSE(e.Find(nullptr));
  EXPECT_TRUE(e.IsNone());
  EXPECT_EQ(e.Set(nullptr), -1);
  EXPECT_FALSE(e.loaded);

  struct Fold {
    bool dots;
    const char* in;
    const char* out;
  };
  const Fold sanitized[] = {
      {false, "My File_v-2.txt!", "MyFile_v-2txt"},
      {true, "My File_v-2.txt!", "MyFile_v-2.txt"},
      {false, "\x80\xff", ""},
  };
  for (const Fold& f : sanitized) {
    char buf[64];
    strcpy(buf, f.in);
    std::unique_ptr<StringTableEntryCanon> k;
    if (f.dots) k = std::make_unique<DotPath>(&t);
    else k = std::make_unique<Canon>(&t);
    EXPECT_EQ(k->Sanitize(buf), static_cast<int>(strlen(f.out)));
    EXPECT_STREQ(buf, f.out);
  }
}

TEST(StringTable, OpenCreatesPrivateFilesAndReportsFailure) {
  TempDir dir;
  std::string path = dir.Sub("new.str");
  {
    StringTableFile table(path.c_str());
    ASSERT_NE(table.file, nullptr);
    EXPECT_EQ(std::string(table.path), path);
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An existing table is opened as it is, never truncated.
  dir.Write("old.str", Bytes("keep\0", 5));
  StringTableFile old;
  ASSERT_TRUE(OpenStringTable(&old, dir.Sub("old.str").c_str()));
  EXPECT_EQ(FindString(&old, "keep"), 0);

  RecordingDebugIO rec;
  std::string bad = dir.Sub("missing/dir/t.str");
  EXPECT_FALSE(old.OpenStringTable(bad.c_str()));
  EXPECT_EQ(old.file, nullptr);
  EXPECT_EQ(old.path, nullptr);
  EXPECT_EQ(rec.lines, std::vector<std::string>{"BUG: utils/strtab:278 failed to open " + bad + "\n"});
  EXPECT_EQ(FindOrAddString(&old, "x"), -1);
}

TEST(StringTable, ShrinkKeepsOnlyTextsInUse) {
  Tables t;
  std::vector<std::unique_ptr<Plain>> live;
  const char* texts[] = {"first", "garbage one", "second", "", "garbage two", "third"};
  for (const char* s : texts) {
    auto e = std::make_unique<Plain>(&t);
    e->Set(s);
    if (strncmp(s, "garbage", 7) != 0) live.push_back(std::move(e));
  }
  Plain none(&t);
  uint32_t before = static_cast<uint32_t>(t.Disk().size());

  RecordingDebugIO rec;
  ASSERT_TRUE(BeginShrinkStringTable(none));
  EXPECT_TRUE(vorntest::FileExists(t.path + ".old"));
  EXPECT_EQ(t.Disk(), "");
  for (auto& e : live) {
    // As a record would hold them: the offset only.
    e->SetOffset(e->offset);
    EXPECT_GE(e->Relocate(), 0);
  }
  EXPECT_EQ(none.Relocate(), -1);
  EXPECT_TRUE(none.IsNone());
  ShrinkStringTable(none);

  std::string after = t.Disk();
  EXPECT_EQ(after, Bytes("first\0second\0\0third\0", 20));
  unsigned pct = 100 - static_cast<unsigned>(after.size()) * 100 / before;
  EXPECT_EQ(rec.lines,
            std::vector<std::string>{"Shrunk '" + t.path + "' by " + std::to_string(pct) + "%\n"});
  EXPECT_FALSE(vorntest::FileExists(t.path + ".old"));
  EXPECT_EQ(t.garbage.file, nullptr);
  const char* expect[] = {"first", "second", "", "third"};
  for (size_t i = 0; i < live.size(); i++) {
    Plain reread(&t, live[i]->offset);
    EXPECT_STREQ(reread.Text(), expect[i]);
  }
  // The new table is the table: adds go on at its end.
  Plain more(&t);
  EXPECT_EQ(more.Set("fourth"), 20);
}

TEST(StringTable, ShrinkFailuresKeepTheOldTable) {
  // The rename fails when "<path>.old" is a directory that is not empty.
  Tables t(Bytes("abc\0", 4));
  t.dir.Write("t.str.old/blocker", "x");
  Plain e(&t);
  RecordingDebugIO rec;
  EXPECT_FALSE(BeginShrinkStringTable(e));
  EXPECT_EQ(rec.lines, std::vector<std::string>{"BUG: Failed to move '" + t.path + "' to '" +
                                                t.path + ".old'\n"});
  EXPECT_EQ(std::string(t.main.path), t.path);
  EXPECT_EQ(e.Set("abd"), 4);
  EXPECT_EQ(t.Disk(), Bytes("abc\0abd\0", 8));

  // A text that cannot be read from the old table is never added to the new one.
  Tables u(Bytes("abc\0cut", 7));
  Plain good(&u, 0), cut(&u, 4), wild(&u, 500), negative(&u, -9);
  ASSERT_TRUE(BeginShrinkStringTable(good));
  EXPECT_EQ(good.Relocate(), 0);
  EXPECT_EQ(cut.Relocate(), -1);
  EXPECT_EQ(cut.offset, 4);
  EXPECT_EQ(wild.Relocate(), -1);
  EXPECT_EQ(wild.offset, 500);
  EXPECT_EQ(negative.Relocate(), -1);
  EXPECT_EQ(negative.offset, -9);
  EXPECT_EQ(u.Disk(), Bytes("abc\0", 4));
  EXPECT_EQ(ReadFile(u.path + ".old"), Bytes("abc\0cut", 7));
}

}  // namespace
