#include "libvorn/server/savefile/filenode.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "libvorn/server/savefile/sfile_format.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/utils/paths.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/savefile_fixture.h"
#include "tests/testlib/testlib.h"

namespace {

using vorntest::MiniWorld;
using vorntest::PlainNode;
using vorntest::SavefileFixtureWriter;
using vorntest::TempDir;

using Store = vorntest::SavefileStore;

TEST(SavefileNodeStore, EmptyFileGetsItsHeaderWithTheFirstNode) {
  MiniWorld world;
  Store s("");
  s.Read();
  EXPECT_EQ(s.sd.version, 493u);
  EXPECT_EQ(s.sd.headerKnown, 0);
  EXPECT_EQ(s.sd.nodes.count, 0u);
  FileNode* root = CreateFileNode(&s.sd, nullptr, 0);
  ASSERT_NE(root, nullptr);
  FileNode* a = CreateFileNode(&s.sd, root, AddString("a"));
  FileNode* b = CreateFileNode(&s.sd, a, AddString("b"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->id, 1u);
  EXPECT_EQ(b->id, 2u);
  EXPECT_EQ(s.Bytes(), "") << "nodes live in memory until stored";
  ASSERT_TRUE(StoreNodeRecord(&s.sd, b));
  std::string bytes = s.Bytes();
  // The header block first: 16 bytes, 493, 295, 0, 0.
  ASSERT_GE(bytes.size(), 21u);
  EXPECT_EQ(bytes.substr(0, 21), std::string("\x10\0\0\0\x01\xed\x01\0\0\x27\x01\0\0\0\0\0\0\0\0\0\0", 21));
  std::string err;
  uint32_t version = 0;
  auto plain = vorntest::ReadPlainSavefile(bytes, &err, &version);
  EXPECT_EQ(err, "");
  EXPECT_EQ(version, 493u);
  EXPECT_EQ(plain, s.Plain());
  EXPECT_EQ(plain.size(), 3u) << "the node and both ancestors";
  EXPECT_EQ(plain[2].parent, 1u);
}

// Files built byte by byte, read with their repairs: the messages, what is marked, and the tree.
TEST(SavefileNodeStore, ReadingRepairsAndRefuses) {
  struct Case {
    const char* what;
    SavefileFixtureWriter file;
    std::vector<std::string> lines;   // the BUG lines, in order
    bool corrupt;
    uint32_t version;
    std::vector<std::pair<uint32_t, uint32_t>> tree;   // (id, parent id) of every node kept
  };
  auto W = [] { return SavefileFixtureWriter(); };
  const char* corrupt = "BUG: Ccorrupt or invalid savefile 'players.sav'\n";
  Case cases[] = {
      {"minimum reader 494", W().Header(493, 494).Node(0, ~0u, "", ""),
       {"BUG: Savefile is corrupt or server is out of date!\n", corrupt}, true, 493, {}},
      {"minimum reader 493", W().Header(493, 493).Node(0, ~0u, "", ""), {}, false, 493, {{0, ~0u}}},
      {"no header", W().Node(0, ~0u, "", "abcd").Node(1, 0, "a", ""), {}, false, 0, {{0, ~0u}, {1, 0}}},
      // Damaged with a header: rebuilt from what was read, and no longer corrupt.
      {"data past the block", W().Header().Node(0, ~0u, "", "").Overlong(1, 0, "a", 1).Node(2, 0, "b", ""),
       {corrupt}, false, 493, {{0, ~0u}, {2, 0}}},
      {"root with parent 0", W().Header().Node(0, 0, "", "").Node(1, 0, "a", ""),
       {"BUG: Savefile root has invalid parent in 'players.sav'\n"}, false, 493, {{0, ~0u}, {1, 0}}},
      {"root with an unknown parent", W().Header().Node(0, 77, "", "").Node(1, 0, "a", "").Node(2, 1, "b", ""),
       {"BUG: Savefile root has invalid parent in 'players.sav'\n"}, false, 493, {{0, ~0u}, {1, 0}, {2, 1}}},
      {"no root: the first child of 0 is promoted", W().Header().Node(5, 0, "top", "").Node(6, 5, "c", "").Node(7, 0, "d", ""),
       {}, false, 493, {{0, ~0u}, {6, 0}, {7, 0}}},
      // The node is lost: exported to the lost-node file and removed.
      {"no root and nothing to promote", W().Header().Node(5, 9, "x", ""),
       {"BUG: No root found in 'players.sav'\n"}, false, 493, {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    MiniWorld world;
    RecordingDebugIO rec;
    Store s(c.file.bytes);
    s.Read();
    std::vector<std::string> bugs;
    for (auto& l : rec.lines)
      if (l.rfind("BUG: ", 0) == 0 && l.find("Orphan") == std::string::npos && l.find("Failed to write") == std::string::npos &&
          l.find("auto-recovery") == std::string::npos && l.find("Backed up") == std::string::npos)
        bugs.push_back(l);
    EXPECT_EQ(bugs, c.lines);
    EXPECT_EQ((s.sd.flags & kSavefileCorrupt) != 0, c.corrupt);
    EXPECT_EQ(s.sd.version, c.version);
    std::vector<std::pair<uint32_t, uint32_t>> tree;
    for (BagItem* i = s.sd.nodes.First(); i; i = s.sd.nodes.Next(i))
      tree.push_back({FileNode::Of(i)->id, FileNode::Of(i)->parentId});
    EXPECT_EQ(tree, c.tree);
    // Every kept node but a lost one hangs from its parent's child index.
    for (BagItem* i = s.sd.nodes.First(); i; i = s.sd.nodes.Next(i)) {
      FileNode* n = FileNode::Of(i);
      if (n->id == 0 || (n->flags & kNodeLost)) continue;
      ASSERT_NE(n->parent, nullptr);
      EXPECT_EQ(n->parent->id, n->parentId);
      EXPECT_EQ(FindChildNode(&s.sd, n->parent, n->name), n);
    }
  }
}

// Repairs wait in memory; once applied (with the write lock) the next read finds nothing to
// repair, and a reader of the plain rules sees the repaired tree.
TEST(SavefileNodeStore, RepairsReachTheFileWhenApplied) {
  MiniWorld world;
  RecordingDebugIO rec;
  Store s(SavefileFixtureWriter().Header().Node(5, 0, "top", "T").Node(6, 5, "c", "C").Node(7, 0, "d", "").bytes);
  s.Read();
  std::string before = s.Bytes();
  ASSERT_NE(s.Node(0), nullptr);
  EXPECT_EQ(s.Child(s.Node(0), "c"), s.Node(6));
  EXPECT_EQ(s.Bytes(), before) << "a read writes nothing";
  ApplySavefileRepairs(&s.sd);
  rec.Clear();
  s.Read();
  EXPECT_EQ(rec.lines, std::vector<std::string>{});
  std::string err;
  uint32_t version;
  auto plain = vorntest::ReadPlainSavefile(s.Bytes(), &err, &version);
  EXPECT_EQ(err, "");
  EXPECT_EQ(plain, (std::map<uint32_t, PlainNode>{{0, {~0u, "top", "T"}}, {6, {0, "c", "C"}}, {7, {0, "d", ""}}}));
  EXPECT_EQ(plain, s.Plain());
}

// Duplicates, self-parents and unknown parents are lost: reported, and kept under the root
// (and the file read-only) as long as their export cannot be written.
TEST(SavefileNodeStore, LostNodesAreReportedAndKeptUntilExported) {
  MiniWorld world;
  RecordingDebugIO rec;
  Store s(SavefileFixtureWriter()
              .Header()
              .Node(0, ~0u, "", "")
              .Node(1, 0, "a", "first")
              .Node(1, 0, "b", "second")
              .Node(3, 3, "self", "")
              .Node(4, 99, "orphan", "")
              .bytes);
  // A directory where the export would go: nothing can be written there.
  std::string lost = s.path.substr(0, s.path.size() - 4) + "_lost.txt";
  ASSERT_EQ(0, mkdir(lost.c_str(), 0700));
  s.Read();
  EXPECT_TRUE(rec.Saw("BUG: Duplicate file node 1 (parent=0,0)\n"));
  EXPECT_TRUE(rec.Saw("BUG: Ccircular node (3) in savefile 'players.sav'\n"));
  for (const char* name : {"b", "self", "orphan"})
    EXPECT_TRUE(rec.Saw(std::string("BUG: Orphan savefile buffer ") + name + " exported to " + lost + "\n")) << name;
  EXPECT_NE(s.sd.flags & kSavefileCorrupt, 0u);
  EXPECT_EQ(s.Data(s.Node(1)), "first") << "the earlier record keeps its id";
  FileNode* root = s.Node(0);
  for (const char* name : {"a", "b", "self", "orphan"}) EXPECT_NE(s.Child(root, name), nullptr) << name;

  // Once the export can be written the lost nodes leave the store, their text in the file.
  ASSERT_EQ(0, rmdir(lost.c_str()));
  s.sd.flags &= ~kSavefileCorrupt;
  s.Read();
  root = s.Node(0);
  EXPECT_NE(s.Child(root, "a"), nullptr);
  for (const char* name : {"b", "self", "orphan"}) EXPECT_EQ(s.Child(root, name), nullptr) << name;
  std::string text = vorntest::ReadFile(lost);
  EXPECT_NE(text.find("//Orphan savefile buffer 'orphan' found on "), std::string::npos) << text;
  EXPECT_NE(text.find("\norphan\n//End of exported data.\n"), std::string::npos) << text;
}

// Records with a trailer: a failed check is a write that never completed, skipped without
// marking the file; of two whole records of one id the newer one counts, and the older block is
// freed when the repairs are applied.
TEST(SavefileNodeStore, TrailersSettleTornAndRepeatedRecords) {
  MiniWorld world;
  RecordingDebugIO rec;
  Store s(SavefileFixtureWriter()
              .Header()
              .Node(0, ~0u, "", "", 0, 1)
              .Node(1, 0, "a", "new", 0, 9)
              .Node(1, 0, "a", "old", 0, 4)
              .Node(2, 0, "torn", "x", 0, 10, true)
              .bytes);
  s.Read();
  EXPECT_EQ(rec.BugCount(), 0) << rec.Joined();
  EXPECT_EQ(s.sd.flags & kSavefileCorrupt, 0u);
  EXPECT_EQ(s.Data(s.Node(1)), "new");
  EXPECT_EQ(s.Node(2), nullptr);
  EXPECT_EQ(s.sd.generation, 9u);
  ApplySavefileRepairs(&s.sd);
  std::string err;
  uint32_t version;
  EXPECT_EQ(vorntest::ReadPlainSavefile(s.Bytes(), &err, &version), s.Plain());
  EXPECT_EQ(err, "");
  FileNode* a = s.Node(1);
  ASSERT_TRUE(s.Store1(a, "newer"));
  EXPECT_EQ(a->generation, 10u);
}

TEST(SavefileNodeStore, IdsRunOutAndDrawsGiveUpAfterAHundred) {
  MiniWorld world;
  RecordingDebugIO rec;
  Store s(SavefileFixtureWriter().Header().Node(0, ~0u, "", "").Node(0xFFFFFFFDu, 0, "last", "").bytes);
  s.Read();
  EXPECT_EQ(s.sd.nextId, 0xFFFFFFFEu);
  static int draws;
  draws = 0;
  SavefileRandomForTest = [] {
    ++draws;
    return 0L;   // id 0: never usable
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(CreateFileNode(&s.sd, s.Node(0), AddString("x")), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "QORVA Error:(sfile,447) savefile is full\n");
  EXPECT_EQ(draws, 100);
  SavefileRandomForTest = [] { return 12345L; };
  FileNode* drawn = CreateFileNode(&s.sd, s.Node(0), AddString("x"));
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(drawn->id, 12345u * 2654435761u);
  SavefileRandomForTest = nullptr;

  s.sd.nextId = 0xFFFFFFFFu;
  FileNode* root = s.Node(0);
  EXPECT_EQ(CreateFileNode(&s.sd, root, AddString("y")), nullptr);
  EXPECT_EQ(s.sd.nextId, 0xFFFFFFFFu);
}

TEST(SavefileNodeStore, NamesAreCutAt255Bytes) {
  MiniWorld world;
  Store s("");
  s.Read();
  FileNode* root = CreateFileNode(&s.sd, nullptr, 0);
  std::string n255(255, 'n'), n300(300, 'm');
  FileNode* a = CreateFileNode(&s.sd, root, AddString(n255.c_str()));
  FileNode* b = CreateFileNode(&s.sd, root, AddString(n300.c_str()));
  ASSERT_TRUE(StoreNodeRecord(&s.sd, a));
  ASSERT_TRUE(StoreNodeRecord(&s.sd, b));
  std::string err;
  uint32_t version;
  auto plain = vorntest::ReadPlainSavefile(s.Bytes(), &err, &version);
  EXPECT_EQ(err, "");
  EXPECT_EQ(plain[a->id].name, n255);
  EXPECT_EQ(plain[b->id].name, n300.substr(0, 255));
  s.Read();
  EXPECT_NE(s.Child(s.Node(0), n255.c_str()), nullptr);
}

// Rewriting nodes again and again, under names that grow and shrink, with deletions: every
// state the file passes through reads the same with the plain rules, and freed blocks are
// reused, so the file stays near its live size.
TEST(SavefileNodeStore, RewritesReuseBlocksAndReadTheSameEverywhere) {
  MiniWorld world;
  RecordingDebugIO rec;
  Store s("");
  s.Read();
  FileNode* root = CreateFileNode(&s.sd, nullptr, 0);
  ASSERT_TRUE(StoreNodeRecord(&s.sd, root));
  std::mt19937 rng(7);
  std::vector<uint32_t> ids;
  size_t maxSize = 0;
  for (int step = 0; step < 600; step++) {
    int op = static_cast<int>(rng() % 10);
    if (ids.size() < 3 || op < 3) {
      FileNode* parent = ids.empty() || op == 0 ? root : s.Node(ids[rng() % ids.size()]);
      std::string name = "n" + std::to_string(step);
      FileNode* n = CreateFileNode(&s.sd, parent, AddString(name.c_str()));
      ASSERT_NE(n, nullptr);
      ASSERT_TRUE(s.Store1(n, std::string(rng() % 40, 'd')));
      ids.push_back(n->id);
    } else if (op < 8) {
      FileNode* n = s.Node(ids[rng() % ids.size()]);
      ASSERT_TRUE(s.Store1(n, std::string(rng() % 60, static_cast<char>('a' + step % 26))));
    } else if (op == 8) {
      // A rename to a name of another length, stored again with its data.
      FileNode* n = s.Node(ids[rng() % ids.size()]);
      std::string name = std::string(1 + rng() % 30, 'r') + std::to_string(step);
      FileNodeChild key;
      key.name = n->name;
      for (BagItem* it = n->parent->children.First(); it; it = n->parent->children.Next(it))
        if (FileNodeChild::Of(it)->node == n) {
          n->parent->children.RemoveSlot(it);
          break;
        }
      DecStringRef(n->name);
      n->name = AddString(name.c_str());
      IncStringRef(n->name);
      key.name = n->name;
      key.node = n;
      n->parent->children.Insert(&key);
      ASSERT_TRUE(StoreNodeRecord(&s.sd, n));
    } else {
      size_t k = rng() % ids.size();
      DeleteFileNode(&s.sd, s.Node(ids[k]));
      std::vector<uint32_t> live;
      for (uint32_t id : ids)
        if (s.Node(id)) live.push_back(id);
      ids.swap(live);
    }
    if (step % 50 == 0 || step == 599) {
      std::string err;
      uint32_t version;
      auto plain = vorntest::ReadPlainSavefile(s.Bytes(), &err, &version);
      ASSERT_EQ(err, "") << step;
      ASSERT_EQ(plain, s.Plain()) << step;
    }
    maxSize = std::max(maxSize, s.Bytes().size());
  }
  EXPECT_EQ(rec.BugCount(), 0) << rec.Joined();
  auto before = s.Plain();
  s.Read();
  EXPECT_EQ(s.Plain(), before);
  // Live bytes: each node's record with its trailer and block header.
  size_t live = 21;
  for (BagItem* i = s.sd.nodes.First(); i; i = s.sd.nodes.Next(i)) {
    FileNode* n = FileNode::Of(i);
    live += 5 + 13 + strlen(GetStringText(n->name)) + n->dataLength + 12;
  }
  EXPECT_LT(s.Bytes().size(), live * 2 + 2048);
  (void)maxSize;
}

// With the file size limited (a full disk), each store that cannot be written answers false and
// leaves the record committed before it; the stores that fit are there whole.
TEST(SavefileNodeStore, FullDiskStoresFailAndKeepCommittedValues) {
  MiniWorld world;
  Store s("");
  s.Read();
  FileNode* root = CreateFileNode(&s.sd, nullptr, 0);
  FileNode* a = CreateFileNode(&s.sd, root, AddString("a"));
  FileNode* b = CreateFileNode(&s.sd, root, AddString("b"));
  ASSERT_TRUE(StoreNodeRecord(&s.sd, root));
  ASSERT_TRUE(s.Store1(a, "committed a"));
  ASSERT_TRUE(s.Store1(b, "committed b"));
  int results[2];
  ASSERT_EQ(pipe(results), 0);
  off_t limit = static_cast<off_t>(s.Bytes().size() + 400);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(results[0]);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    setrlimit(RLIMIT_FSIZE, &rl);
    for (int i = 1; i <= 30; i++) {
      char ok = s.Store1(i % 2 ? a : b, std::string(static_cast<size_t>(i) * 17, static_cast<char>('a' + i))) ? 1 : 0;
      if (write(results[1], &ok, 1) != 1) _exit(2);
    }
    _exit(0);
  }
  close(results[1]);
  std::string expectA = "committed a", expectB = "committed b";
  int failed = 0;
  for (int i = 1; i <= 30; i++) {
    char ok = 0;
    ASSERT_EQ(read(results[0], &ok, 1), 1);
    if (!ok) {
      failed++;
      continue;
    }
    (i % 2 ? expectA : expectB) = std::string(static_cast<size_t>(i) * 17, static_cast<char>('a' + i));
  }
  close(results[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(failed, 0);
  EXPECT_LE(s.Bytes().size(), static_cast<size_t>(limit));
  RecordingDebugIO rec;
  s.Read();
  EXPECT_EQ(s.sd.flags & kSavefileCorrupt, 0u) << rec.Joined();
  EXPECT_EQ(s.Data(s.Child(s.Node(0), "a")), expectA);
  EXPECT_EQ(s.Data(s.Child(s.Node(0), "b")), expectB);
}

TEST(SavefileNodeStore, DeletionTakesTheSubtreeAndSparesLockedNodes) {
  MiniWorld world;
  RecordingDebugIO rec;
  Store s("");
  s.Read();
  FileNode* root = CreateFileNode(&s.sd, nullptr, 0);
  FileNode* a = CreateFileNode(&s.sd, root, AddString("a"));
  FileNode* b = CreateFileNode(&s.sd, a, AddString("b"));
  FileNode* c = CreateFileNode(&s.sd, b, AddString(".c"));
  EXPECT_EQ(c->flags & kNodeHidden, kNodeHidden);
  FileNode* locked = CreateFileNode(&s.sd, b, AddString("held"));
  ASSERT_TRUE(StoreNodeRecord(&s.sd, c));
  ASSERT_TRUE(StoreNodeRecord(&s.sd, locked));
  uint32_t lockedId = locked->id;
  locked->flags |= kNodeLocked;
  EXPECT_EQ(CommonAncestor(c, locked), b);
  EXPECT_EQ(CommonAncestor(c, root), root);
  DeleteFileNode(&s.sd, a);
  EXPECT_TRUE(rec.Saw("BUG: Removal of locked savefile path '/a/b/held'\n"));
  EXPECT_EQ(s.Child(root, "a"), nullptr);
  FileNode* moved = s.Child(root, "held");
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->id, lockedId);
  EXPECT_EQ(moved->parentId, 0u);
  EXPECT_EQ(s.sd.nodes.count, 2u);
  // A deep chain goes without recursion.
  FileNode* n = root;
  for (int i = 0; i < 100000; i++) n = CreateFileNode(&s.sd, n, AddString("d"));
  DeleteFileNode(&s.sd, s.Child(root, "d"));
  EXPECT_EQ(s.sd.nodes.count, 2u);
}

}  // namespace

namespace {

// What the writing child tells its parent: an operation begins, or the last one is done.
struct HarnessNote {
  uint8_t kind;   // 1 store begins, 2 rename begins, 3 done
  uint8_t fill;
  uint16_t length;
  uint32_t id;
  char name[24];
};

struct HarnessNode {
  std::string name, value;
  bool inFlight = false;
  std::string newName, newValue;
};

// A child stores and renames at random and is killed at a random instant. After each kill the
// file reads whole: not corrupt, every node under the root, every acknowledged value there, and
// a change in flight either old or new. VORN_SAVEFILE_KILLS sets the number of runs (a soak).
TEST(SavefileNodeStore, KilledWriterLeavesAWholeFile) {
  int runs = 150;
  if (const char* env = getenv("VORN_SAVEFILE_KILLS")) runs = atoi(env);
  std::mt19937 rng(11);
  for (int run = 0; run < runs; run++) {
    SCOPED_TRACE("run " + std::to_string(run));
    MiniWorld world;
    RecordingDebugIO rec;
    Store s("");
    s.Read();
    FileNode* root = CreateFileNode(&s.sd, nullptr, 0);
    ASSERT_TRUE(StoreNodeRecord(&s.sd, root));
    std::map<uint32_t, HarnessNode> expect;
    for (int i = 0; i < 6; i++) {
      std::string name = "node" + std::to_string(i);
      FileNode* n = CreateFileNode(&s.sd, root, AddString(name.c_str()));
      ASSERT_TRUE(s.Store1(n, "start"));
      expect[n->id] = HarnessNode{name, "start", false, "", ""};
    }
    std::vector<uint32_t> ids;
    for (auto& [id, n] : expect) ids.push_back(id);
    int notes[2];
    ASSERT_EQ(pipe(notes), 0);
    uint32_t seed = rng();
    int killAfter = 1 + static_cast<int>(rng() % 60);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(notes[0]);
      std::mt19937 crng(seed);
      for (int step = 0;; step++) {
        FileNode* n = s.Node(ids[crng() % ids.size()]);
        HarnessNote note{};
        note.id = n->id;
        if (crng() % 4) {
          note.kind = 1;
          note.length = static_cast<uint16_t>(crng() % 400);
          note.fill = static_cast<uint8_t>('a' + crng() % 26);
          if (write(notes[1], &note, sizeof note) != sizeof note) _exit(2);
          if (!s.Store1(n, std::string(note.length, static_cast<char>(note.fill)))) _exit(3);
        } else {
          note.kind = 2;
          snprintf(note.name, sizeof note.name, "r%0*d", static_cast<int>(crng() % 12), step);
          if (write(notes[1], &note, sizeof note) != sizeof note) _exit(2);
          for (BagItem* it = root->children.First(); it; it = root->children.Next(it))
            if (FileNodeChild::Of(it)->node == n) {
              root->children.RemoveSlot(it);
              break;
            }
          DecStringRef(n->name);
          n->name = AddString(note.name);
          IncStringRef(n->name);
          FileNodeChild key;
          key.name = n->name;
          key.node = n;
          root->children.Insert(&key);
          if (!StoreNodeRecord(&s.sd, n)) _exit(3);
        }
        HarnessNote done{};
        done.kind = 3;
        if (write(notes[1], &done, sizeof done) != sizeof done) _exit(2);
      }
    }
    close(notes[1]);
    HarnessNode* flight = nullptr;
    for (int acked = 0; acked < killAfter;) {
      HarnessNote note;
      ASSERT_EQ(read(notes[0], &note, sizeof note), static_cast<ssize_t>(sizeof note));
      if (note.kind == 3) {
        ASSERT_NE(flight, nullptr);
        flight->name = flight->newName;
        flight->value = flight->newValue;
        flight->inFlight = false;
        flight = nullptr;
        acked++;
        continue;
      }
      flight = &expect[note.id];
      flight->inFlight = true;
      flight->newName = note.kind == 2 ? std::string(note.name) : flight->name;
      flight->newValue = note.kind == 1 ? std::string(note.length, static_cast<char>(note.fill)) : flight->value;
    }
    // The kill lands somewhere in the operations that follow the last acknowledgement.
    for (unsigned spin = rng() % 20000; spin; spin--) asm volatile("");
    kill(pid, SIGKILL);
    HarnessNote note;
    while (read(notes[0], &note, sizeof note) == static_cast<ssize_t>(sizeof note)) {
      if (note.kind == 3 && flight) {
        flight->name = flight->newName;
        flight->value = flight->newValue;
        flight->inFlight = false;
        flight = nullptr;
      } else if (note.kind != 3) {
        flight = &expect[note.id];
        flight->inFlight = true;
        flight->newName = note.kind == 2 ? std::string(note.name) : flight->name;
        flight->newValue = note.kind == 1 ? std::string(note.length, static_cast<char>(note.fill)) : flight->value;
      }
    }
    close(notes[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

    s.Read();
    ASSERT_EQ(s.sd.flags & kSavefileCorrupt, 0u) << rec.Joined();
    ASSERT_EQ(rec.BugCount(), 0) << rec.Joined();
    ASSERT_EQ(s.sd.nodes.count, 7u);
    for (auto& [id, e] : expect) {
      FileNode* n = s.Node(id);
      ASSERT_NE(n, nullptr) << id;
      ASSERT_EQ(n->parent, s.Node(0));
      std::string name = GetStringText(n->name), value = s.Data(n);
      bool old = name == e.name && value == e.value;
      bool fresh = e.inFlight && name == e.newName && value == e.newValue;
      EXPECT_TRUE(old || fresh) << id << ": " << name << " = " << value.size() << " bytes";
    }
    // A reader of the plain rules agrees, unless the kill came between a record's commit and
    // the freeing of the record it replaced (two records of one id, told apart by generation).
    std::string err;
    uint32_t version;
    auto plain = vorntest::ReadPlainSavefile(s.Bytes(), &err, &version);
    if (err.rfind("duplicate id", 0) != 0) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(plain, s.Plain());
    }
  }
}

}  // namespace
