#include "libvorn/net/keyfile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testlib.h"

using vorntest::EnvGuard;
using vorntest::ReadFile;
using vorntest::TempDir;

namespace {

std::string Filtered(void (*form)(char*), const char* text) {
  std::string s = text;
  form(s.data());
  return s.c_str();
}

TEST(KeyNameFormsTest, KeepTheirSets) {
  const char* mixed = "Some-Key@Home 2_x.y\xc3\xa9!";
  struct Case {
    const char* what;
    void (*form)(char*);
    const char* expect;
  } cases[] = {
      {"canonical", CanonicalKeyName, "somekey@home2xy"},
      {"key chars", KeepKeyNameChars, "Some-Key@Home2_xy"},
      {"dotted", CanonicalDottedName, "somekeyhome2x.y"},
      {"file name", KeepFileNameChars, "Some-KeyHome2_x.y"},
  };
  for (const Case& c : cases) EXPECT_EQ(Filtered(c.form, mixed), c.expect) << c.what;
  CanonicalKeyName(nullptr);   // tolerated
}

class KeyFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    ResetSystemDirs();
    ResetPathState();
    KeyFile::ResetNormalised();
    env.Set("HOME", home.path().c_str());
    env.Set("QORVA_SYSTEM", sys.path().c_str());
    path = home.path() + "/.qorva/key.txt";
    ASSERT_TRUE(InitSystemDirs());
  }
  void TearDown() override {
    if (file) fclose(file);
    KeyFile::ResetNormalised();
    ResetSystemDirs();
    ResetPathState();
  }

  // Writes key.txt and opens it for update as the callers do.
  void Given(const std::string& content) {
    home.Write(".qorva/key.txt", content);
    if (file) fclose(file);
    file = KeyFile::Open("r+t");
    ASSERT_NE(file, nullptr);
  }
  std::string Now() const { return ReadFile(path); }
  std::string Read(const char* name, bool* found) {
    char* text = nullptr;
    *found = KeyFile::ReadKey(file, name, &text);
    std::string s = text ? text : "(none)";
    free(text);
    return s;
  }
  int Mode() const {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  }
  // Names of the files in the user directory other than the usual ones (temporary leftovers).
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    DIR* d = opendir((home.path() + "/.qorva").c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
      std::string n = e->d_name;
      if (n != "." && n != ".." && n != "cfg" && n != "lib" && n != "cache" && n != "key.txt")
        out.push_back(n);
    }
    if (d) closedir(d);
    return out;
  }

  TempDir home, sys;
  EnvGuard env;
  std::string path;
  FILE* file = nullptr;
};

const char kTwoKeys[] =
    "# my keys\n"
    "BEGIN KEY Alice.Smith\n"
    "Dzalice1\n"
    "`\n"
    "END KEY\n"
    "BEGIN KEY Bob\n"
    "Dzbob\n"
    "END KEY\n";

TEST_F(KeyFileTest, ReadKeyMatchesCanonicalNames) {
  const std::string name31 = "abcdefghijklmnopqrstuvwxyz01234";   // 31 characters
  const std::string name30 = name31.substr(0, 30);
  Given(std::string(kTwoKeys) + "BEGIN KEY " + name31 + "\nlong\nEND KEY\n" + "BEGIN KEY " +
        name30 + "\nthirty\nEND KEY\n");
  struct Case {
    std::string asked;
    bool found;
    std::string text;
  } cases[] = {
      {"Alice.Smith", true, "Dzalice1\n`\n"},
      {"alicesmith", true, "Dzalice1\n`\n"},
      {"ALICE SMITH", true, "Dzalice1\n`\n"},
      {"bob", true, "Dzbob\n"},
      {"carol", false, "(none)"},
      // The asked name counts with 30 characters, the stored one whole: the 31-character block
      // is never found, and a longer asked name finds the 30-character one.
      {name31, true, "thirty\n"},
      {name30 + "zzz", true, "thirty\n"},
  };
  for (const Case& c : cases) {
    bool found = false;
    EXPECT_EQ(Read(c.asked.c_str(), &found), c.text) << c.asked;
    EXPECT_EQ(found, c.found) << c.asked;
  }

  char** names = nullptr;
  rewind(file);
  ASSERT_EQ(KeyFile::ListNames(file, &names), 4);
  EXPECT_STREQ(names[0], "Alice.Smith");
  EXPECT_STREQ(names[3], name30.c_str());
  for (int i = 0; i < 4; ++i) free(names[i]);
  free(names);
}

TEST_F(KeyFileTest, StoreBlockReplacesOrAppends) {
  struct Case {
    const char* what;
    std::string before;
    const char* name;
    const char* body;
    std::string after;
  } cases[] = {
      {"empty file", "", "Carol.X", "Ezc\n`\n", "BEGIN KEY Carol.X\nEzc\n`\nEND KEY\n"},
      {"replace by another spelling", kTwoKeys, "ALICE smith", "new\n",
       "# my keys\nBEGIN KEY Alice.Smith\nnew\nEND KEY\nBEGIN KEY Bob\nDzbob\nEND KEY\n"},
      {"append after the last line", kTwoKeys, "Dan", "d\n", std::string(kTwoKeys) +
       "BEGIN KEY Dan\nd\nEND KEY\n"},
      {"both blocks of one name", "BEGIN KEY x\n1\nEND KEY\nmid\nBEGIN KEY X\n2\nEND KEY\n", "x",
       "3\n", "BEGIN KEY x\n3\nEND KEY\nmid\nBEGIN KEY X\n3\nEND KEY\n"},
      {"body and last line closed", "tail", "y", "b", "tail\nBEGIN KEY y\nb\nEND KEY\n"},
      {"block without END KEY", "BEGIN KEY z\nold\nolder\n", "z", "", "BEGIN KEY z\nEND KEY\n"},
  };
  for (const Case& c : cases) {
    Given(c.before);
    EXPECT_TRUE(KeyFile::StoreBlock(file, c.name, c.body)) << c.what;
    EXPECT_EQ(Now(), c.after) << c.what;
    EXPECT_EQ(Mode(), 0600) << c.what;
    EXPECT_TRUE(Leftovers().empty()) << c.what;
    // The caller's stream reads the new file.
    bool found = false;
    std::string body = Read(c.name, &found);
    EXPECT_TRUE(found) << c.what;
    if (*c.body) {
      EXPECT_EQ(body.substr(0, 1), std::string(c.body, 1)) << c.what;
    }
  }

  // A name with a line break would forge lines of its own.
  Given(kTwoKeys);
  for (const char* bad : {"eve\nEND KEY", "eve\r"})
    EXPECT_FALSE(KeyFile::StoreBlock(file, bad, "x\n")) << bad;
  EXPECT_FALSE(KeyFile::StoreBlock(nullptr, "eve", "x\n"));
  EXPECT_EQ(Now(), kTwoKeys);
}

TEST_F(KeyFileTest, StoreBlockRefusesAStreamOfAnotherFile) {
  Given(kTwoKeys);
  FILE* other = tmpfile();
  ASSERT_NE(other, nullptr);
  fputs(kTwoKeys, other);
  EXPECT_FALSE(KeyFile::StoreBlock(other, "Bob", "x\n"));
  fclose(other);
  EXPECT_EQ(Now(), kTwoKeys);
}

// In a child process, writes that take a file past 64 bytes fail as on a full disk.
void LimitFileSize() {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = 64;
  setrlimit(RLIMIT_FSIZE, &limit);
}

TEST_F(KeyFileTest, FailedWriteKeepsTheOldFile) {
  std::string big(4096, 'k');
  big += "\n";
  Given(kTwoKeys);
  EXPECT_EXIT(
      {
        LimitFileSize();
        exit(KeyFile::StoreBlock(file, "Bob", big.c_str()) ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Now(), kTwoKeys);
  EXPECT_TRUE(Leftovers().empty());

  // The limit is what failed: a rewrite that stays below it goes through, after the failure.
  EXPECT_EXIT(
      {
        LimitFileSize();
        bool stored = KeyFile::StoreBlock(file, "Bob", big.c_str());
        exit(!stored && KeyFile::Remove(file, "Alice.Smith") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Now(), "# my keys\nBEGIN KEY Bob\nDzbob\nEND KEY\n");
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(KeyFileTest, RemoveAndEmptyBlock) {
  struct Case {
    const char* what;
    bool remove;   // else EmptyBlock
    std::string before;
    const char* name;
    std::string after;
  } cases[] = {
      {"remove first of two", true, kTwoKeys, "alice smith",
       "# my keys\nBEGIN KEY Bob\nDzbob\nEND KEY\n"},
      {"remove the last", true, kTwoKeys, "Bob",
       "# my keys\nBEGIN KEY Alice.Smith\nDzalice1\n`\nEND KEY\n"},
      {"remove only the first of a name", true, "BEGIN KEY a\n1\nEND KEY\nBEGIN KEY A\n2\nEND KEY\n",
       "a", "BEGIN KEY A\n2\nEND KEY\n"},
      {"remove without END KEY", true, "keep\nBEGIN KEY a\n1\n2\n", "a", "keep\n"},
      {"remove absent", true, kTwoKeys, "carol", kTwoKeys},
      {"empty keeps markers", false, kTwoKeys, "ALICE.SMITH",
       "# my keys\nBEGIN KEY Alice.Smith\nEND KEY\nBEGIN KEY Bob\nDzbob\nEND KEY\n"},
      {"empty without END KEY", false, "BEGIN KEY a\n1\n2\n", "a", "BEGIN KEY a\n"},
      {"empty absent", false, kTwoKeys, "carol", kTwoKeys},
  };
  for (const Case& c : cases) {
    Given(c.before);
    EXPECT_TRUE(c.remove ? KeyFile::Remove(file, c.name) : KeyFile::EmptyBlock(file, c.name))
        << c.what;
    EXPECT_EQ(Now(), c.after) << c.what;
    EXPECT_TRUE(Leftovers().empty()) << c.what;
  }
  EXPECT_FALSE(KeyFile::Remove(nullptr, "a"));
  EXPECT_FALSE(KeyFile::EmptyBlock(nullptr, "a"));
}

TEST_F(KeyFileTest, LongLinesComeInPieces) {
  // A 300-byte line is two lines to every reader: its second piece here opens a block.
  std::string line = std::string(254, 'x') + "BEGIN KEY Hidden\n";
  std::string outside(299, 'o');
  outside += "\n";
  Given(outside + line + "body\nEND KEY\n");

  char** names = nullptr;
  ASSERT_EQ(KeyFile::ListNames(file, &names), 1);
  EXPECT_STREQ(names[0], "Hidden");
  free(names[0]);
  free(names);
  bool found = false;
  EXPECT_EQ(Read("hidden", &found), "body\n");

  // Copying reproduces the long lines unchanged.
  ASSERT_TRUE(KeyFile::StoreBlock(file, "New", "n\n"));
  EXPECT_EQ(Now(), outside + line + "body\nEND KEY\nBEGIN KEY New\nn\nEND KEY\n");
}

TEST_F(KeyFileTest, CrLfFilesAreRewrittenOncePerProcess) {
  home.Write(".qorva/key.txt", "BEGIN KEY a\r\nDza\r\nEND KEY\r\n");
  chmod(path.c_str(), 0644);
  file = KeyFile::Open("rt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Now(), "BEGIN KEY a\nDza\nEND KEY\n");
  EXPECT_EQ(Mode(), 0600);

  // Later files are not examined again, but every reader takes CR LF line ends as LF.
  Given("BEGIN KEY b\r\nDzb\r\nx\ry\r\nEND KEY\r\n");
  EXPECT_EQ(Now(), "BEGIN KEY b\r\nDzb\r\nx\ry\r\nEND KEY\r\n");
  bool found = false;
  // Only a CR that is the line's first one and closes it goes.
  EXPECT_EQ(Read("b", &found), "Dzb\nx\ry\r\n");
  ASSERT_TRUE(KeyFile::StoreBlock(file, "c", "c\n"));
  EXPECT_EQ(Now(), "BEGIN KEY b\nDzb\nx\ry\r\nEND KEY\nBEGIN KEY c\nc\nEND KEY\n");
}

TEST_F(KeyFileTest, OpenCreatesOnSecondTry) {
  EXPECT_EQ(KeyFile::ModificationTime(), 0u);
  EXPECT_EQ(KeyFile::Open("r+t"), nullptr) << "the first open of a missing file fails";
  file = KeyFile::Open("w+t");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Mode(), 0600);
  EXPECT_GT(KeyFile::ModificationTime(), 0u);

  char** names = nullptr;
  EXPECT_EQ(KeyFile::ListNames(file, &names), 0);
  EXPECT_EQ(names, nullptr);
  EXPECT_TRUE(KeyFile::StoreBlock(file, "First", "f\n"));
  EXPECT_EQ(Now(), "BEGIN KEY First\nf\nEND KEY\n");

  home.Write(".qorva/oldkey.txt", "old\n");
  FILE* old = KeyFile::OpenOld("rt");
  ASSERT_NE(old, nullptr);
  fclose(old);
}

TEST_F(KeyFileTest, ListNamesGrowsPastSixteen) {
  std::string content;
  for (int i = 0; i < 17; ++i) content += "BEGIN KEY  name" + std::to_string(i) + " \t\nEND KEY\n";
  Given(content);
  char** names = nullptr;
  ASSERT_EQ(KeyFile::ListNames(file, &names), 17);
  EXPECT_STREQ(names[0], "name0");
  EXPECT_STREQ(names[16], "name16");
  for (int i = 0; i < 17; ++i) free(names[i]);
  free(names);
}

TEST_F(KeyFileTest, AddKeyTextChecksTheBlock) {
  RecordingDebugIO sink;
  const std::string name31(31, 'n');
  struct Case {
    const char* what;
    std::string text;
    const char* name;      // null: refused
    std::string report;
    std::string after;
  } cases[] = {
      // A refusal names the block by its first line only: the body is the user's secret.
      {"whole block", "BEGIN KEY Eve\nEzeve\n`\nEND KEY\n", "Eve", "",
       "BEGIN KEY Eve\nEzeve\n`\nEND KEY\n"},
      {"empty body", "BEGIN KEY Eve\nEND KEY\n", "Eve", "", "BEGIN KEY Eve\nEND KEY\n"},
      {"no closing line", "BEGIN KEY Eve\nEzeve\n", nullptr,
       "Invalid key:BEGIN KEY Eve\n", ""},
      {"closing line run on", "BEGIN KEY Eve\nxEND KEY\n", nullptr,
       "Invalid key:BEGIN KEY Eve\n", ""},
      {"31-character name", "BEGIN KEY " + name31 + "\nEND KEY\n", nullptr,
       "Invalid key:\nBEGIN KEY " + name31 + "\n", ""},
      {"no name line", "BEGIN KEY Eve", nullptr, "Invalid key:\nBEGIN KEY Eve\n", ""},
      {"carriage return in the name", "BEGIN KEY Eve\r\nEND KEY\n", nullptr,
       "Failed to write to key.txt\n", ""},
  };
  for (const Case& c : cases) {
    Given("");
    sink.Clear();
    char* name = KeyFile::AddKeyText(file, c.text.c_str());
    if (c.name) {
      EXPECT_STREQ(name, c.name) << c.what;
    } else {
      EXPECT_EQ(name, nullptr) << c.what;
    }
    free(name);
    EXPECT_EQ(sink.Joined(), c.report) << c.what;
    EXPECT_EQ(Now(), c.after) << c.what;
  }
}

}  // namespace
