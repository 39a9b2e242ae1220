/*
 * Runs ResourceCache on real files and checks the bytes it writes, its lookups, its handling of
 * corrupt data and its behaviour when someone else holds the file's lock. Block and EntryBytes
 * build expected or damaged images by hand, so the writer is not judged only by its own reader.
 * Entries are mostly added with Put and read back with Data, often after the cache is closed and
 * the file opened again. Table-driven tests that look for a report clear the shared log before
 * each case, because an earlier case's message would satisfy the check.
 */
#include "libvorn/utils/cache.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/utils/cache_testhelp.h"

using namespace cachetest;
using vorntest::ReadFile;

namespace {

// Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// A heap block: u32 size, type byte, body.
std::string Block(uint8_t type, const std::string& body) {
  // The size counts the body only, not the 5 bytes of size and type in front of it. The body of a
  // file's first block therefore starts at offset 5.
  return U32(static_cast<uint32_t>(body.size())) + static_cast<char>(type) + body;
}

// An entry as it lies in its block.
std::string EntryBytes(uint8_t type, uint32_t storedId, uint32_t time, uint32_t length,
                       const std::string& name, const std::string& data) {
  // The fixed part is 1 + 4 * 4 = 17 bytes, followed by the name, its NUL and the data. For
  // "a.png" the data starts 17 + 5 + 1 = 23 bytes into the block.
  return std::string(1, static_cast<char>(type)) + U32(storedId) + U32(time) + U32(0) + U32(length) +
         name + std::string(1, '\0') + data;
}

using CacheTest = CacheFixture;

// The two directions are not inverses of each other. Types 3 and 0x83 share ".qzi", several
// extensions lead to one type, and types 4 and 7 have an extension that is not mapped back to
// them.
TEST(ResourceTypeTest, ExtensionsBothWays) {
  struct Case {
    int type;
    const char* extension;
  } given[] = {{1, ".midi"}, {2, ".wav"},  {3, ".qzi"}, {0x83, ".qzi"}, {4, ".qzm"},  {5, ".bmp"},
               {6, ".png"},  {0x86, ".png"}, {7, ".sav"}, {9, ".zip"},  {10, ".rsc"}, {11, ".jpg"},
               {12, ".dqzi"}, {13, ".gif"}, {14, ".ttf"}, {0, nullptr}, {8, nullptr}, {15, nullptr},
               {0x7F, nullptr}};
  for (const Case& c : given) EXPECT_STREQ(ExtensionOfResourceType(c.type), c.extension) << c.type;

  // Letter case is ignored, and a dot in a directory part does not count: "dir.png/x" has no
  // extension. Unknown extensions and a null name give 0.
  struct Name {
    const char* name;
    int type;
  } names[] = {{"Song.MID", 1}, {"a.xm", 1},       {"a.oxm", 1},      {"hit.OGG", 2},   {"a.aiff", 2},
               {"x.qzi", 3},    {"x.bmp", 5},      {"p.Png", 6},      {"g.gif", 13},    {"j.jpeg", 11},
               {"j.JPG", 11},   {"d.dqzi", 12},    {"z.zip", 9},      {"w.rsc", 10},    {"f.ttf", 14},
               {"map.qzm", 0},  {"save.sav", 0},   {"noext", 0},      {"dir.png/x", 0}, {nullptr, 0}};
  // Streaming a null char pointer is undefined, so the failure message puts a word in its place.
  for (const Name& n : names) EXPECT_EQ(ResourceTypeOfExtension(n.name), n.type) << (n.name ? n.name : "null");
  EXPECT_TRUE(IsScrambledKind(0x86));
  EXPECT_FALSE(IsScrambledKind(12));
}

// The scrambled form needs both the cache flag and a type with the high bit; either one alone
// leaves the entry plain. The test scrambles the data before handing it to Put, while the id is
// passed plain and it is the cache that stores it scrambled.
TEST_F(CacheTest, EntriesAreByteExact) {
  const std::string data = "0123456789";
  const uint32_t id = Crc(data);
  struct Case {
    uint32_t flags;
    uint8_t type;
    bool stored;   // id and data in scrambled form
  } cases[] = {{0, 6, false}, {0, 0x86, false}, {kCacheScrambling, 6, false}, {kCacheScrambling, 0x86, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << k.flags << " type " << int(k.type));
    std::string path = Path("layout.rsc");
    // Every case uses the same path, and a file left from the previous one would be loaded with
    // its entry.
    RemoveFile(path.c_str());
    {
      ResourceCache c;
      ASSERT_TRUE(c.Open(path.c_str(), k.flags));
      CacheEntry* e = Put(c, "a.png", k.type, data, kNow, k.stored);
      ASSERT_NE(e, nullptr);
      // fptr points at the block's body, past the 5-byte block header. The body is 23 bytes of
      // header and name plus 10 of data, hence the block size of 33.
      EXPECT_EQ(e->fptr, 5u);
      EXPECT_EQ(e->dataOffset, 5u + 23u);
      EXPECT_EQ(e->time, kNow);
      EXPECT_EQ(c.heap.BlockSize(e->fptr), 33u);
    }
    std::string body = EntryBytes(k.type, k.stored ? ScrambleResourceId(id) : id, kNow, 10, "a.png",
                                  k.stored ? Scrambled(data, id) : data);
    EXPECT_EQ(ReadFile(path), Block(1, body));

    ResourceCache again;
    ASSERT_TRUE(again.Open(path.c_str(), k.flags));
    // The lookup uses the plain id even where the file holds the scrambled one, so loading has to
    // turn it back.
    CacheEntry* e = again.FindEntry(id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, k.type);
    EXPECT_STREQ(e->name, "a.png");
    EXPECT_EQ(Data(again, e), k.stored ? Scrambled(data, id) : data);
    EXPECT_EQ(again.flags & kCacheDamaged, 0u);
  }
  EXPECT_EQ(log.BugCount(), 0) << log.Joined();
}

TEST_F(CacheTest, LookupsReadsAndDumps) {
  std::string path = Path("round.rsc");
  ResourceCache c;
  // A cache that does not exist is empty, and opening it creates nothing.
  ASSERT_TRUE(c.Open(path.c_str(), 0));
  EXPECT_EQ(c.EntryCount(), 0u);
  EXPECT_FALSE(vorntest::FileExists(path));

  const std::string sound(3000, 's');
  // With pieces of 1024 bytes the data goes in as 1024, 1024 and 952, and only the last piece
  // completes the entry.
  ASSERT_NE(Put(c, "b.wav", 2, sound, kNow, false, 1024), nullptr);
  ASSERT_NE(Put(c, "a.png", 6, "png data"), nullptr);
  ASSERT_NE(Put(c, "empty.txt", 0, ""), nullptr);
  EXPECT_TRUE(vorntest::FileExists(path));
  // Closing and opening again makes the checks below work on entries loaded from the file.
  c.Close();

  ASSERT_TRUE(c.Open(path.c_str(), 0));
  ASSERT_EQ(c.EntryCount(), 3u);
  // Id order.
  uint32_t last = 0;
  for (CacheEntry* e = c.FirstEntry(); e; e = c.NextEntry(e)) {
    // Equal neighbours are accepted; only a step down in id is an error.
    EXPECT_GE(e->id, last);
    last = e->id;
  }
  EXPECT_EQ(c.PrevEntry(c.NextEntry(c.FirstEntry())), c.FirstEntry());
  CacheEntry* wav = c.FindEntry(Crc(sound));
  ASSERT_NE(wav, nullptr);
  EXPECT_EQ(c.FindEntryByName("b.wav"), wav);
  EXPECT_EQ(c.FindEntryByName("c.wav"), nullptr);
  // The CRC starts from kEmptyResourceId, so that is the id of an entry without data, here
  // "empty.txt".
  EXPECT_NE(c.FindEntry(kEmptyResourceId), nullptr);
  EXPECT_EQ(Data(c, wav), sound);

  char buf[8];
  // 2992 + 8 is exactly the length of 3000 and may be read; starting one byte later would pass the
  // end.
  EXPECT_TRUE(c.ReadEntryData(wav, buf, 8, 2992));
  EXPECT_FALSE(c.ReadEntryData(wav, buf, 8, 2993));
  // In 32 bits the sum wraps to 4, which a plain comparison with 3000 would accept.
  EXPECT_FALSE(c.ReadEntryData(wav, buf, 8, 0xFFFFFFFCu));   // offset + length wraps in 32 bits
  EXPECT_FALSE(c.ReadEntryData(nullptr, buf, 1, 0));

  std::string out = Path("dump.out");
  FILE* f = fopen(out.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // The last argument is the offset to start from, so this writes 2000 bytes. Starting at the very
  // end succeeds and writes nothing, and one past it fails, which leaves 2000 bytes in the file.
  EXPECT_TRUE(c.DumpEntry(wav, f, 1000));
  EXPECT_TRUE(c.DumpEntry(wav, f, 3000));   // nothing left
  EXPECT_FALSE(c.DumpEntry(wav, f, 3001));
  fclose(f);
  EXPECT_EQ(ReadFile(out), std::string(2000, 's'));
}

// An id is the CRC of the data, so new data means a new id and a new place in the order. Forty
// entries give the rewritten one neighbours on which a wrong place would show.
TEST_F(CacheTest, RewritingAnEntryWithNewDataKeepsIdOrder) {
  ResourceCache c;
  ASSERT_TRUE(c.Open(Path("order.rsc").c_str(), 0));
  std::vector<std::string> datas;
  for (int i = 0; i < 40; i++) {
    datas.push_back("resource number " + std::to_string(i));
    ASSERT_NE(Put(c, ("r" + std::to_string(i) + ".wav").c_str(), 2, datas.back()), nullptr);
  }
  CacheEntry* e = c.FindEntryByName("r7.wav");
  ASSERT_NE(e, nullptr);
  const std::string replacement = "replacement data of another length";
  std::string src = dir.Write("new.wav", replacement);
  FILE* f = fopen(src.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // The new length has to be in the entry before the write: the replacement is 34 bytes and the
  // old data was 17.
  e->length = static_cast<uint32_t>(replacement.size());
  CacheEntry* now = nullptr;
  ASSERT_TRUE(c.WriteEntry(f, e, &now));
  fclose(f);
  // From here on the test uses the entry handed back by WriteEntry and no longer touches the
  // pointer it passed in.
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->id, Crc(replacement));
  EXPECT_EQ(c.FindEntry(Crc(replacement)), now);
  EXPECT_EQ(c.FindEntry(Crc(datas[7])), nullptr);
  for (int i = 0; i < 40; i++) {
    if (i != 7) {
      EXPECT_NE(c.FindEntry(Crc(datas[i])), nullptr) << i;
    }
  }
  uint32_t last = 0;
  for (CacheEntry* x = c.FirstEntry(); x; x = c.NextEntry(x)) {
    EXPECT_GE(x->id, last);
    last = x->id;
  }
  EXPECT_EQ(Data(c, now), replacement);
}

TEST_F(CacheTest, ScrambledCopyIntoACreatedEntry) {
  ResourceCache c;
  ASSERT_TRUE(c.Open(Path("client.rsc").c_str(), kCacheScrambling));
  const std::string icon = "an evaluated icon";
  std::string src = dir.Write("icon.qzi", icon);
  FILE* f = fopen(src.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  fseek(f, 0, SEEK_END);   // read from the start all the same
  CacheEntry* e = nullptr;
  // CreateEntry is given the length and the CRC of the plain data, and the data itself follows
  // separately.
  ASSERT_TRUE(c.CreateEntry("", 0x83, static_cast<uint32_t>(icon.size()), Crc(icon), &e));
  StreamScrambler s;
  // The scrambler is seeded with the id of the plain data, the same seed the Scrambled helper is
  // given for the expected bytes.
  s.Seed(Crc(icon));
  EXPECT_TRUE(CopyEntryData(&s, f, c.file, e));
  fclose(f);
  EXPECT_EQ(Data(c, e), Scrambled(icon, Crc(icon)));
  // The stored bytes are scrambled while the id is the CRC of the plain ones, so this check has to
  // undo the scrambling to succeed.
  EXPECT_TRUE(c.CheckEntryCrc(e));
  EXPECT_FALSE(CopyEntryData(&s, nullptr, c.file, e));
}

TEST_F(CacheTest, RegionOfAnotherFile) {
  std::string inner = Path("inner.rsc");
  {
    ResourceCache c;
    ASSERT_TRUE(c.Open(inner.c_str(), 0));
    ASSERT_NE(Put(c, "a.png", 6, "inside"), nullptr);
  }
  std::string bytes = ReadFile(inner);
  // Junk that looks like a block header follows the region; a heap reading past it would fail.
  std::string host = std::string(100, 'x') + bytes + Block(7, "junk");
  std::string hostPath = dir.Write("host.bin", host);
  FILE* f = fopen(hostPath.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  {
    ResourceCache c;
    // The region is given as a size and a start within the host file, past 100 bytes of filler.
    ASSERT_TRUE(c.OpenRegion(f, static_cast<uint32_t>(bytes.size()), 100, kCacheBorrowed));
    CacheEntry* e = c.FindEntry(Crc("inside"));
    ASSERT_NE(e, nullptr);
    // Offsets count from the start of the host file: 100 bytes of filler plus the 5-byte block
    // header.
    EXPECT_EQ(e->fptr, 105u);
    EXPECT_EQ(Data(c, e), "inside");
  }
  // Borrowed: still open.
  EXPECT_EQ(fseek(f, 0, SEEK_SET), 0);
  fclose(f);
}

// The first two cases write the whole entry in one part, which makes it the last part and sets off
// the CRC check of "evil" against the id of "good". An unused entry is then removed, while one in
// use stays and is marked corrupt. The third part is a byte longer than the entry and must be
// refused for that.
TEST_F(CacheTest, LastPartChecksTheCrc) {
  struct Case {
    const char* what;
    bool inUse;
    uint32_t count;          // bytes written of the 4-byte entry
    bool stays;
    const char* report;
  } cases[] = {
      {"wrong data, not in use", false, 4, false, "Removing corrupt rsc entry 'bad.wav'\n"},
      {"wrong data, in use", true, 4, true, "rsc entry 'bad.wav' is corrupt.  A clean compile is necessary.\n"},
      {"part past the end", false, 5, false, "Removed corrupted file 'bad.wav' from cache"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string path = Path("crc.rsc");
    RemoveFile(path.c_str());
    log.Clear();
    ResourceCache c;
    ASSERT_TRUE(c.Open(path.c_str(), 0));
    CacheEntry* e = nullptr;
    ASSERT_TRUE(c.CreateEntry("bad.wav", 2, 4, Crc("good"), &e));
    if (k.inUse) e->state |= kEntryInUse;
    // A count of 5 still reads within the literal, whose fifth byte is its NUL.
    EXPECT_FALSE(c.WriteEntryPart(e, "evil", k.count, 0));
    // The entry may be gone after the failed write, so it is looked up again by name instead of
    // going through e.
    CacheEntry* left = c.FindEntryByName("bad.wav");
    EXPECT_EQ(left != nullptr, k.stays);
    if (left) {
      EXPECT_TRUE(left->state & kEntryCorrupt);
    }
    EXPECT_TRUE(log.Saw(k.report)) << log.Joined();
  }
}

// BeginEntry takes no length or id. The caller writes straight into c.file, and FinishEntry works
// out both from what was written. Until then the cache keeps others out of the file and refuses
// further entries of its own.
TEST_F(CacheTest, BegunEntriesHoldTheFileUntilFinished) {
  std::string path = Path("begun.rsc");
  ResourceCache c;
  ASSERT_TRUE(c.Open(path.c_str(), 0));
  ASSERT_NE(Put(c, "a.png", 6, "first"), nullptr);
  uint32_t before = static_cast<uint32_t>(ReadFile(path).size());

  CacheEntry* b = c.BeginEntry("", 3);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->InProgress());
  EXPECT_EQ(c.FindEntry(kEmptyResourceId), nullptr);   // not finished: not found
  // Nobody else gets at the file, and this cache writes nothing else meanwhile.
  {
    ResourceCache other;
    // The lock has to work between two caches of the same process too, not just between processes.
    EXPECT_FALSE(other.Open(path.c_str(), 0));
    EXPECT_TRUE(log.Saw("is locked up!"));
  }
  EXPECT_FALSE(c.CreateEntry("x.wav", 2, 1, 0));
  EXPECT_EQ(c.BeginEntry("y", 3), nullptr);

  const std::string icon = "an icon written straight into the file";
  // The stream's position is shared with the cache, so the writer first moves to where the entry's
  // data begins.
  ASSERT_EQ(fseeko(c.file, b->dataOffset, SEEK_SET), 0);
  ASSERT_EQ(fwrite(icon.data(), 1, icon.size(), c.file), icon.size());
  uint32_t id = 0;
  ASSERT_TRUE(c.FinishEntry(b, &id));
  EXPECT_EQ(id, Crc(icon));
  CacheEntry* e = c.FindEntry(id);
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(e->InProgress());
  EXPECT_EQ(e->length, icon.size());
  // The new block goes at the old end of the file, with its body after the 5-byte header. With an
  // empty name the body is 17 fixed bytes, one NUL and the icon, hence the 18 below.
  EXPECT_EQ(e->fptr, before + 5);
  EXPECT_EQ(c.heap.BlockSize(e->fptr), 18 + icon.size());
  uint32_t after = static_cast<uint32_t>(ReadFile(path).size());
  EXPECT_EQ(after, before + 5 + 18 + icon.size());

  // Data another entry already holds: the begun entry goes and the file is as long as before.
  b = c.BeginEntry("", 3);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(fseeko(c.file, b->dataOffset, SEEK_SET), 0);
  ASSERT_EQ(fwrite(icon.data(), 1, icon.size(), c.file), icon.size());
  struct Reference {
    uint32_t id = 0;
    uint8_t type = 0;
  } again;
  // The duplicate still counts as success: the caller receives the id and type of the entry that
  // already holds this data.
  ASSERT_TRUE(c.FinishEntry(b, &again));
  EXPECT_EQ(again.id, id);
  EXPECT_EQ(again.type, 3);
  EXPECT_EQ(c.EntryCount(), 2u);
  EXPECT_EQ(ReadFile(path).size(), after);

  // A begun entry removed again, or left open at Close, leaves nothing behind either.
  b = c.BeginEntry("gone", 3);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(fseeko(c.file, b->dataOffset, SEEK_SET), 0);
  fputs("scrap", c.file);
  EXPECT_FALSE(c.WriteEntryPart(b, "x", 1, 0));   // not a part of a begun entry
  EXPECT_TRUE(c.RemoveEntry(b));
  EXPECT_EQ(ReadFile(path).size(), after);
  c.Close();
  {
    ResourceCache d;
    ASSERT_TRUE(d.Open(path.c_str(), 0));
    // The entry is left open on purpose; the end of the scope destroys the cache, and the text
    // written next must be cut off again.
    ASSERT_NE(d.BeginEntry("unfinished", 3), nullptr);
    fputs("never finished", d.file);
  }
  EXPECT_EQ(ReadFile(path).size(), after);

  // The lock is back to shared: another reader opens, and the file loads whole.
  ResourceCache reader;
  ASSERT_TRUE(reader.Open(path.c_str(), 0));
  EXPECT_EQ(reader.EntryCount(), 2u);
  ASSERT_NE(reader.FindEntry(id), nullptr);
  EXPECT_EQ(Data(reader, reader.FindEntry(id)), icon);
  EXPECT_EQ(reader.flags & kCacheDamaged, 0u);
}

// A reader's shared lock does not stop a second cache from opening the file, only from writing to
// it, so the flags make their difference at Put. Without the private copy flag the write fails,
// and kCacheQuiet silences the report. With the flag the write goes to a copy, and the original
// must stay byte for byte the same in every case.
TEST_F(CacheTest, BusyFileFallbacks) {
  std::string path = Path("w.rsc");
  {
    ResourceCache w;
    ASSERT_TRUE(w.Open(path.c_str(), 0));
    ASSERT_NE(Put(w, "a.png", 6, "original"), nullptr);
  }
  const std::string before = ReadFile(path);
  struct Case {
    const char* what;
    uint32_t flags;
    bool writes;
    const char* report;     // expected in the log, or null for none of the lock reports
    const char* beside;     // a named copy left beside the file
  } cases[] = {
      {"plain", 0, false, "The file ", nullptr},
      {"quiet", kCacheQuiet, false, nullptr, nullptr},
      {"private copy", kCachePrivateCopy, true, "Making temporary copy of ", nullptr},
      {"copy beside", kCachePrivateCopy | kCacheCopyBeside, true, "Making temporary copy of ", "w.1.rsc"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    log.Clear();
    ResourceCache reader;   // holds the shared lock, so no one else may write
    ASSERT_TRUE(reader.Open(path.c_str(), 0));
    ResourceCache b;
    ASSERT_TRUE(b.Open(path.c_str(), k.flags));
    EXPECT_EQ(Put(b, "b.wav", 2, "new sound") != nullptr, k.writes);
    if (k.report) {
      EXPECT_TRUE(log.Saw(k.report)) << log.Joined();
    } else {
      EXPECT_FALSE(log.Saw("locked up") || log.Saw("Making")) << log.Joined();
    }
    if (k.report && !k.writes) {
      EXPECT_TRUE(log.Saw("The file " + path + " is locked up!\n"));
    }
    if (k.writes) {
      // The copy starts with the original's entries, so the older one must be found beside the new
      // one.
      EXPECT_NE(b.FindEntryByName("a.png"), nullptr);
      if (!k.beside) {
        EXPECT_EQ(b.path, nullptr);   // anonymous: gone with the FILE
      }
    }
    // Closing first makes sure that anything b meant to write has reached the disk before the
    // original is compared.
    b.Close();
    EXPECT_EQ(ReadFile(path), before);
    if (k.beside) {
      std::string copy = Path(k.beside);
      ResourceCache side;
      ASSERT_TRUE(side.Open(copy.c_str(), 0));
      EXPECT_NE(side.FindEntryByName("b.wav"), nullptr);
      EXPECT_NE(side.FindEntryByName("a.png"), nullptr);
    }
  }
  // No temporary file stays behind in the cache directory.
  EXPECT_EQ(CountFiles(TempCacheDir()), 0);
}

// Here the holder keeps an exclusive lock, so even a plain Open fails. kCacheTempIfBusy then gives
// an empty cache without a path, unlike a private copy, which brings the original's entries along.
TEST_F(CacheTest, TemporaryCacheWhenEvenReadingIsRefused) {
  std::string path = Path("held.rsc");
  ResourceCache holder;
  ASSERT_TRUE(holder.Open(path.c_str(), 0));
  // Has to come before Put, so that the exclusive lock taken for the write is not given back
  // afterwards.
  holder.KeepOpen();
  ASSERT_NE(Put(holder, "a.png", 6, "held"), nullptr);   // the exclusive lock stays held
  const std::string before = ReadFile(path);

  ResourceCache b;
  EXPECT_FALSE(b.Open(path.c_str(), 0));
  ASSERT_TRUE(b.Open(path.c_str(), kCacheTempIfBusy));
  EXPECT_TRUE(log.Saw("Using temporary cache file for " + path + "\n"));
  EXPECT_EQ(b.path, nullptr);
  EXPECT_EQ(b.EntryCount(), 0u);
  ASSERT_NE(Put(b, "b.wav", 2, "elsewhere"), nullptr);
  b.Close();
  // The reader below can open the file only once the exclusive lock has been given up.
  holder.Release();
  EXPECT_EQ(ReadFile(path), before);

  ResourceCache reader;   // the holder went back to a shared lock
  ASSERT_TRUE(reader.Open(path.c_str(), 0));
  EXPECT_EQ(reader.EntryCount(), 1u);
}

TEST_F(CacheTest, AnotherProcessGoesToAPrivateCopy) {
  std::string path = Path("shared.rsc");
  ResourceCache holder;
  ASSERT_TRUE(holder.Open(path.c_str(), 0));
  holder.KeepOpen();
  ASSERT_NE(Put(holder, "a.png", 6, "parent"), nullptr);
  const std::string before = ReadFile(path);
  // Output still in stdio buffers would be duplicated by fork and could be written a second time
  // by the child.
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A failed expectation in the child would not reach the parent's test result, so each check
    // sets its own bit of the exit code. A status of 5, for example, means the plain open
    // succeeded and the private copy did not open.
    int code = 0;
    {
      RecordingDebugIO childLog;
      ResourceCache plain;
      if (plain.Open(path.c_str(), 0)) code |= 1;
      if (!childLog.Saw("is locked up!")) code |= 2;
      ResourceCache copy;
      if (!copy.Open(path.c_str(), kCachePrivateCopy)) code |= 4;
      if (!childLog.Saw("Making temporary copy of " + path)) code |= 8;
      if (!Put(copy, "child.wav", 2, "from the child")) code |= 16;
      if (!copy.FindEntryByName("a.png")) code |= 32;
    }
    // The inner scope has already destroyed the child's own caches and log. _exit then leaves
    // without unwinding, so the fixture and the holder inherited from the parent are not torn down
    // here.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit code is meaningful only if the child ended normally and was not killed by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(path), before);
  holder.Release();
  ResourceCache reader;
  ASSERT_TRUE(reader.Open(path.c_str(), 0));
  EXPECT_NE(reader.FindEntryByName("a.png"), nullptr);
  EXPECT_EQ(reader.FindEntryByName("child.wav"), nullptr);
}

TEST_F(CacheTest, DamagedHeap) {
  const std::string good = Block(1, EntryBytes(2, Crc("ok"), kNow, 2, "ok.wav", "ok"));
  // The second block is complete, with 16 bytes as its header says. What sets it apart is its type
  // byte, 7 where an entry's block has 1.
  const std::string damaged = good + U32(16) + std::string(1, '\x07') + std::string(16, 'z');
  struct Case {
    const char* what;
    uint32_t flags;
    bool otherReader;
    bool opens;
    const char* report;
    size_t sizeAfter;     // of the cache file
    bool buggyCopy;
    uint32_t entries;
  } cases[] = {
      {"refused", 0, false, false, "Copying corrupt data to buggy.rsc.", damaged.size(), true, 1},
      {"obliterated", kCacheMayObliterate, false, true, "Obliterated ", 0, false, 0},
      {"held elsewhere", kCacheMayObliterate, true, true, "Failed to load ", damaged.size(), false, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    log.Clear();
    RemoveFile(Path("buggy.rsc").c_str());
    std::string path = dir.Write("bad.rsc", damaged);
    // A bare stream with a shared lock plays the other reader; it must stay open until c has been
    // closed.
    FILE* other = k.otherReader ? fopen(path.c_str(), "rb") : nullptr;
    if (other) {
      ASSERT_TRUE(TryLockFileShared(other));
    }
    ResourceCache c;
    EXPECT_EQ(c.Open(path.c_str(), k.flags), k.opens);
    EXPECT_TRUE(log.Saw(k.report)) << log.Joined();
    EXPECT_TRUE(log.Saw("Failed to load " + path + "\n"));
    // The good entry ahead of the damage stays loaded, even where Open returns false. Only the
    // emptied cache has none.
    EXPECT_EQ(c.EntryCount(), k.entries);
    // The damaged flag goes together with damaged bytes left on disk, so it is clear only where
    // the file was emptied.
    EXPECT_EQ((c.flags & kCacheDamaged) != 0, k.sizeAfter != 0);
    EXPECT_EQ(ReadFile(path).size(), k.sizeAfter);
    EXPECT_EQ(vorntest::FileExists(Path("buggy.rsc")), k.buggyCopy);
    if (k.buggyCopy) {
      EXPECT_EQ(ReadFile(Path("buggy.rsc")), damaged);
    }
    // Emptied and usable again; a heap read only in part is never written.
    EXPECT_EQ(Put(c, "new.wav", 2, "fresh") != nullptr, k.opens && !k.otherReader);
    if (k.sizeAfter) {
      EXPECT_EQ(ReadFile(path), damaged);
    }
    c.Close();
    if (other) fclose(other);
  }
}

// The block sizes are right here and only the entry inside the first block is broken. Loading must
// mark that entry, keep it in the count and go on to the intact neighbour behind it.
TEST_F(CacheTest, DamagedEntriesAreMarkedNeverReadPast) {
  const std::string after = Block(1, EntryBytes(2, Crc("neighbour"), kNow, 9, "n.wav", "neighbour"));
  struct Case {
    const char* what;
    std::string body;
    const char* report;
  } cases[] = {
      {"header cut short", std::string(10, '\x01'), "Cache entry header could not be read\n"},
      {"name without its NUL", EntryBytes(2, 1, kNow, 0, "", "").substr(0, 17) + "abcdefgh",
       "Cache entry name not terminated: abcdefgh\n"},
      {"length past the block", EntryBytes(2, 2, kNow, 1000, "x.wav", "short"), "runs past its block"},
      {"length that wraps", EntryBytes(2, 3, kNow, 0xFFFFFFF0u, "y.wav", "abc"), "runs past its block"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    log.Clear();
    std::string path = dir.Write("garbled.rsc", Block(1, k.body) + after);
    ResourceCache c;
    EXPECT_TRUE(c.Open(path.c_str(), 0));
    EXPECT_TRUE(log.Saw(k.report)) << log.Joined();
    EXPECT_TRUE(c.flags & kCacheDamaged);
    ASSERT_EQ(c.EntryCount(), 2u);
    CacheEntry* n = c.FindEntryByName("n.wav");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(Data(c, n), "neighbour");
    EXPECT_TRUE(c.VerifyEntry(n->id, false));
    for (CacheEntry* e = c.FirstEntry(); e; e = c.NextEntry(e)) {
      if (e == n) continue;
      EXPECT_TRUE(e->state & kEntryCorrupt);
      // The first body starts at 5, so its end is 5 plus its size. The sum is taken in 64 bits
      // because a length of 0xFFFFFFF0 at offset 28 would wrap to 12 in 32 bits and seem to fit.
      EXPECT_LE(uint64_t{e->dataOffset} + e->length, 5u + k.body.size());
      std::string bytes(e->length, '\0');
      // The length was cut to what the block holds, so reading all of it succeeds, yet the entry
      // still fails verification.
      EXPECT_TRUE(c.ReadEntryData(e, bytes.data(), e->length, 0));
      EXPECT_FALSE(c.VerifyEntry(e->id, false));
    }
    // Still writable: the heap itself is sound.
    EXPECT_NE(Put(c, "more.wav", 2, "more"), nullptr);
  }
}

}  // namespace
