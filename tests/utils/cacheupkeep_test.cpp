/*
 * Exercises the upkeep work of ResourceCache: choosing an expiry age, verifying old entries,
 * importing files, copying between caches and compacting the file. Most tests store entries in an
 * open cache, act on it and compare its answers, the file's bytes or the logged messages. Entries
 * are mostly looked up by the Crc of their data, so an expected string doubles as the key. A
 * second ResourceCache on the same path either shows what reached the disk or holds a competing
 * lock, so the scope in which each cache lives matters.
 */
#include "libvorn/utils/cacheupkeep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/utils/cache_testhelp.h"

using namespace cachetest;
using vorntest::ReadFile;

namespace {

// Overwrites bytes of a file in place.
void Poke(const std::string& path, long offset, const std::string& bytes) {
  // The r+b mode needs an existing file and keeps its other bytes, where wb would empty it. A
  // failing ASSERT ends only this helper, and the calling test runs on.
  FILE* f = fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fseek(f, offset, SEEK_SET), 0);
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  fclose(f);
}

using UpkeepTest = CacheFixture;

// The result is never longer than the days asked for. At 650 MB the cap is 5 days, so 30 becomes
// 5; a 6 second load has the same cap but leaves a request for 4 days alone. Neighbouring rows fix
// the limits: 40000 entries change nothing, while 40001 give age 0.
TEST(CompactExpiryAgeTest, CapsShortenOnly) {
  constexpr uint64_t M = 1000000;
  struct Case {
    uint64_t size;
    uint32_t entries;
    uint32_t loadSeconds;
    int days;
    int64_t age;
  } cases[] = {
      {100 * M, 10, 0, 30, 30 * kDay},
      {300 * M, 10, 0, 30, 20 * kDay},
      {300 * M, 10, 0, 20, 20 * kDay},        // a cap needs more days than it gives
      {300 * M, 10, 0, 7, 7 * kDay},
      {400 * M, 10, 0, 30, 15 * kDay},
      {550 * M, 10, 0, 30, 10 * kDay},
      {650 * M, 10, 0, 30, 5 * kDay},
      {800 * M, 10, 0, 30, 1 * kDay},
      {800 * M, 10, 0, 1, 1 * kDay},
      {800 * M, 10, 0, 0, 0},
      {1000 * M, 10, 0, 30, 1 * kDay},        // exactly 10^9 is not "larger than"
      {1000 * M + 1, 10, 0, 30, 0},
      {10 * M, 40000, 0, 30, 30 * kDay},
      {10 * M, 40001, 0, 30, 0},
      {10 * M, 10, 3, 30, 30 * kDay},
      {10 * M, 10, 4, 30, 10 * kDay},
      {10 * M, 10, 6, 30, 5 * kDay},
      {10 * M, 10, 11, 30, 1 * kDay},
      {10 * M, 10, 11, 1, 1 * kDay},
      {10 * M, 10, 6, 4, 4 * kDay},
  };
  for (const Case& k : cases)
    EXPECT_EQ(CompactExpiryAge(k.size, k.entries, k.loadSeconds, k.days), k.age)
        << k.size << " bytes, " << k.entries << " entries, " << k.loadSeconds << " s, " << k.days << " days";
}

// The limit is 2 * 86400 = 172800 seconds. One second below it the data is not reread, so the
// changed byte goes unnoticed and the time stays. From the limit on the data is checked, and
// markInUse turns the removal of a corrupt entry into a mere report.
TEST_F(UpkeepTest, VerifyRereadsEntriesOlderThanTwoDays) {
  struct Case {
    const char* what;
    uint32_t age;
    bool damaged;     // a data byte changed on disk
    bool markInUse;
    bool valid;
    bool stays;
    uint32_t timeAfter;   // as stored in the file afterwards
    const char* report;
  } cases[] = {
      {"recent, damaged: trusted", 172799, true, false, true, true, kNow - 172799, nullptr},
      {"old, sound: stamped", 172800, false, false, true, true, kNow, nullptr},
      {"old, damaged: removed", 172800, true, false, false, false, 0, "Removing corrupt rsc entry 'v.wav'\n"},
      {"old, damaged, in use: kept", 172800, true, true, false, true, kNow - 172800,
       "rsc entry 'v.wav' is corrupt.  A clean compile is necessary.\n"},
  };
  const std::string data = "verified data";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    log.Clear();
    std::string path = Path("verify.rsc");
    RemoveFile(path.c_str());
    uint32_t dataOffset;
    {
      // This cache has to be closed before Poke edits the file, hence the scope; dataOffset is
      // copied out for use after it.
      ResourceCache c;
      ASSERT_TRUE(c.Open(path.c_str(), 0));
      CacheEntry* e = Put(c, "v.wav", 2, data, kNow - k.age);
      ASSERT_NE(e, nullptr);
      dataOffset = e->dataOffset;
    }
    // The length stays the same and only the first letter changes, so nothing but the CRC can
    // reveal the damage.
    if (k.damaged) Poke(path, dataOffset, "V");
    {
      ResourceCache c;
      ASSERT_TRUE(c.Open(path.c_str(), 0));
      EXPECT_EQ(c.VerifyEntry(Crc(data), k.markInUse), k.valid);
      CacheEntry* e = c.FindEntry(Crc(data));
      ASSERT_EQ(e != nullptr, k.stays);
      if (e) {
        EXPECT_EQ((e->state & kEntryInUse) != 0, k.markInUse);
      }
      if (k.report) {
        EXPECT_TRUE(log.Saw(k.report)) << log.Joined();
      } else {
        EXPECT_EQ(log.BugCount(), 0) << log.Joined();
      }
    }
    ResourceCache again;
    ASSERT_TRUE(again.Open(path.c_str(), 0));
    CacheEntry* e = again.FindEntry(Crc(data));
    ASSERT_EQ(e != nullptr, k.stays);   // a removed entry's block is freed in the file too
    if (e) {
      EXPECT_EQ(e->time, k.timeAfter);
    }
  }
}

// The second ResourceCache plays the other process. The entry is three days old and so due for a
// check and a stamp; failing to write the stamp must neither fail the verification nor log a lock
// message.
TEST_F(UpkeepTest, VerifyWhileAnotherProcessReadsSkipsOnlyTheStamp) {
  std::string path = Path("busy.rsc");
  ResourceCache c;
  ASSERT_TRUE(c.Open(path.c_str(), 0));
  ASSERT_NE(Put(c, "v.wav", 2, "data", kNow - 3 * kDay), nullptr);
  ResourceCache other;
  ASSERT_TRUE(other.Open(path.c_str(), 0));   // a shared lock: the stamp cannot be written
  log.Clear();
  EXPECT_TRUE(c.VerifyEntry(Crc("data"), false));
  EXPECT_FALSE(log.Saw("locked up")) << log.Joined();
  EXPECT_EQ(c.FindEntry(Crc("data"))->time, kNow);   // checked now, in this process
}

TEST_F(UpkeepTest, ImportBringsEntriesUpToDate) {
  std::string path = Path("import.rsc");
  std::string file = dir.Write("res/a.png", "first picture");
  ResourceCache c;
  ASSERT_TRUE(c.Open(path.c_str(), 0));
  int mtime;
  uint32_t size;
  ASSERT_TRUE(StatFile(file.c_str(), &mtime, &size));
  uint32_t id = 0;
  ASSERT_TRUE(c.ImportFile(file.c_str(), "a.png", 6, mtime, size, &id));
  EXPECT_EQ(id, Crc("first picture"));
  CacheEntry* e = c.FindEntry(id);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->sourceTime, static_cast<uint32_t>(mtime));
  EXPECT_EQ(e->time, kNow);

  // Unchanged: nothing is written, not even a new stamp.
  const std::string before = ReadFile(path);
  // Unless the clock moves, a rewritten stamp would hold the same bytes and the file comparison
  // below could not notice it.
  SetCacheClock(kNow + 100);
  uint32_t again = 0;
  ASSERT_TRUE(c.ImportFile(file.c_str(), "a.png", 6, mtime, size, &again));
  EXPECT_EQ(again, id);
  EXPECT_EQ(ReadFile(path), before);

  // Changed: the entry of that name takes the new data and id.
  dir.Write("res/a.png", "second, longer picture");
  ASSERT_TRUE(StatFile(file.c_str(), nullptr, &size));
  // The time is raised by hand because both writes may fall within one second, which whole-second
  // times cannot tell apart.
  ASSERT_TRUE(c.ImportFile(file.c_str(), "a.png", 6, mtime + 10, size, &again));
  EXPECT_EQ(again, Crc("second, longer picture"));
  EXPECT_EQ(c.EntryCount(), 1u);
  EXPECT_EQ(c.FindEntry(id), nullptr);
  EXPECT_EQ(Data(c, c.FindEntryByName("a.png")), "second, longer picture");

  // Lookups only.
  uint32_t looked = 0;
  // A null path turns the call into a search by name, which yields the stored id or fails, as for
  // b.png.
  EXPECT_TRUE(c.ImportFile(nullptr, "a.png", 0, -1, 0, &looked));
  EXPECT_EQ(looked, again);
  EXPECT_FALSE(c.ImportFile(nullptr, "b.png", 0, -1, 0, &looked));
  EXPECT_FALSE(c.ImportFile(Path("missing.png").c_str(), "missing.png", 6, 5, 10, &looked));
  EXPECT_EQ(c.EntryCount(), 1u);

  ResourceCache reader;
  c.Close();
  ASSERT_TRUE(reader.Open(path.c_str(), 0));
  EXPECT_EQ(reader.EntryCount(), 1u);
  EXPECT_EQ(Data(reader, reader.FindEntry(again)), "second, longer picture");
}

// The shape of a world's resource reference: the callers that keep one get it filled.
struct Reference {
  uint32_t id = 0;
  uint8_t type = 0;
};

TEST_F(UpkeepTest, AddFileStoresContentsOnce) {
  ResourceCache c;
  ASSERT_TRUE(c.Open(Path("add.rsc").c_str(), 0));
  std::string upload = dir.Write("upload.png", "uploaded picture");
  FILE* f = fopen(upload.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  Reference ref;
  ASSERT_TRUE(c.AddFile(f, "upload.png", 6, &ref));
  EXPECT_EQ(ref.id, Crc("uploaded picture"));
  EXPECT_EQ(ref.type, 6);
  CacheEntry* e = c.FindEntry(ref.id);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Data(c, e), "uploaded picture");
  EXPECT_EQ(e->time, kNow);
  // The same contents under another name: present already, nothing added.
  uint32_t id = 0;
  // The test does not rewind f after the first call read it, yet the id must match, so the result
  // may not depend on where the stream stands.
  EXPECT_TRUE(c.AddFile(f, "again.png", 6, &id));
  EXPECT_EQ(id, ref.id);
  EXPECT_EQ(c.EntryCount(), 1u);
  fclose(f);
  EXPECT_FALSE(c.AddFile(nullptr, "none", 0, &id));
}

TEST_F(UpkeepTest, TwoFilesWithOneCrcAreAConflict) {
  // XORing five bytes with the generator (x^32 + 0xAF) leaves the CRC as it was.
  std::string one = "the first resource";
  std::string two = one;
  // The flipped bit in byte 3 and the 0xAF in byte 7 together form the 33-bit generator. Ten bytes
  // follow in the 18-byte string, so the two texts differ by the generator times x^80, which
  // leaves remainder zero. This relies on both having the same length.
  two[3] ^= 0x01;
  two[7] ^= static_cast<char>(0xAF);
  ASSERT_NE(one, two);
  ASSERT_EQ(Crc(one), Crc(two));
  std::string a = dir.Write("one.png", one), b = dir.Write("two.png", two);

  ResourceCache c;
  ASSERT_TRUE(c.Open(Path("clash.rsc").c_str(), 0));
  uint32_t id;
  EXPECT_TRUE(c.ImportFile(a.c_str(), "one.png", 6, 1, static_cast<uint32_t>(one.size()), &id));
  // The import returns false although the entry is stored, as the count of 2 shows, so false does
  // not mean that nothing was added.
  EXPECT_FALSE(c.ImportFile(b.c_str(), "two.png", 6, 1, static_cast<uint32_t>(two.size()), &id));
  EXPECT_TRUE(log.Saw("Resource conflict: files two.png and one.png have the same CRC!")) << log.Joined();
  EXPECT_EQ(c.EntryCount(), 2u);
  EXPECT_FALSE(c.CheckCrcClash(c.FindEntryByName("one.png")));
  EXPECT_TRUE(c.CheckCrcClash(nullptr));
}

TEST_F(UpkeepTest, ImportDirectoryWalksTheTree) {
  dir.Write("tree/top.png", "top");
  dir.Write("tree/sub/tune.MID", "tune");
  dir.Write("tree/sub/deeper/notes.txt", "notes");
  ResourceCache c;
  ASSERT_TRUE(c.Open(Path("tree.rsc").c_str(), 0));
  // Entries get the bare file name without the directories above it, and the upper-case extension
  // of tune.MID is still recognised as type 1.
  EXPECT_TRUE(c.ImportDirectory(Path("tree").c_str()));
  struct Want {
    const char* name;
    int type;
    const char* data;
  } want[] = {{"top.png", 6, "top"}, {"tune.MID", 1, "tune"}, {"notes.txt", 0, "notes"}};
  EXPECT_EQ(c.EntryCount(), 3u);
  for (const Want& w : want) {
    CacheEntry* e = c.FindEntryByName(w.name);
    ASSERT_NE(e, nullptr) << w.name;
    EXPECT_EQ(e->type, w.type);
    EXPECT_EQ(Data(c, e), w.data);
  }
}

// Copying into a scrambling cache sets bit 0x80 on image types, so 6 becomes 0x86, while wave type
// 2 passes unchanged. The id stays the CRC of the plain data, which lets ids be compared between
// plain and scrambling caches.
TEST_F(UpkeepTest, CopyEntriesScramblesImagesForAScramblingCache) {
  ResourceCache src;
  ASSERT_TRUE(src.Open(Path("src.rsc").c_str(), 0));
  ASSERT_NE(Put(src, "a.png", 6, "png picture"), nullptr);
  ASSERT_NE(Put(src, "b.wav", 2, "wave sound"), nullptr);
  ASSERT_NE(Put(src, "c.qzi", 3, "icon file"), nullptr);

  std::string scrambledPath = Path("client.rsc");
  ResourceCache dst;
  ASSERT_TRUE(dst.Open(scrambledPath.c_str(), kCacheScrambling));
  EXPECT_TRUE(dst.CopyEntries(&src, true, 0));
  EXPECT_FALSE(dst.CopyEntries(nullptr, true, 0));
  struct Want {
    const char* name;
    uint8_t type;
    const char* plain;
  } want[] = {{"a.png", 0x86, "png picture"}, {"b.wav", 2, "wave sound"}, {"c.qzi", 0x83, "icon file"}};
  for (const Want& w : want) {
    SCOPED_TRACE(w.name);
    CacheEntry* e = dst.FindEntryByName(w.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, w.type);
    EXPECT_EQ(e->id, Crc(w.plain));
    std::string raw = Data(dst, e);
    if (w.type & kResourceScrambled) {
      EXPECT_NE(raw, w.plain);
      // The entry's own id is the seed, so it must be set before decoding; Decode works in place
      // and leaves raw as plain data for the checks below.
      StreamScrambler s;
      s.Seed(e->id);
      s.Decode(reinterpret_cast<uint8_t*>(raw.data()), static_cast<int>(raw.size()));
    }
    EXPECT_EQ(raw, w.plain);
    EXPECT_EQ(Crc(raw), e->id);
    EXPECT_TRUE(dst.CheckEntryCrc(e));
  }
  EXPECT_EQ(log.BugCount(), 0) << log.Joined();
  // The id of a scrambled entry is stored in its scrambled form.
  uint32_t pngFptr = dst.FindEntryByName("a.png")->fptr;
  std::string file = ReadFile(scrambledPath);
  uint32_t stored = 0;
  // Takes the four bytes after the record's first byte, lowest first. Going through uint8_t keeps
  // a char of 0x80 or more from being sign-extended into the upper bits.
  for (int i = 0; i < 4; i++) stored |= uint32_t{static_cast<uint8_t>(file[pngFptr + 1 + i])} << (8 * i);
  EXPECT_EQ(stored, ScrambleResourceId(Crc("png picture")));

  // Mode 1 skips ids already there; mode 2 names already there with the same id.
  EXPECT_TRUE(dst.CopyEntries(&src, true, 1));
  EXPECT_EQ(dst.EntryCount(), 3u);
  ASSERT_NE(Put(src, "d.gif", 13, "gif picture"), nullptr);
  EXPECT_TRUE(dst.CopyEntries(&src, true, 2));
  EXPECT_EQ(dst.EntryCount(), 4u);
  ASSERT_NE(dst.FindEntryByName("d.gif"), nullptr);
  EXPECT_EQ(dst.FindEntryByName("d.gif")->type, 0x80 | 13);

  // Mode 0 copies ids the target holds already: every new entry gets its own data.
  EXPECT_TRUE(dst.CopyEntries(&src, true, 0));
  // Four held and four copied make eight, with each id present twice. The loop below walks the
  // entries themselves, since a lookup by id returns a single one of a pair.
  EXPECT_EQ(dst.EntryCount(), 8u);
  for (CacheEntry* e = dst.FirstEntry(); e; e = dst.NextEntry(e)) EXPECT_TRUE(dst.CheckEntryCrc(e)) << e->name;
  EXPECT_FALSE(log.Saw("Removing corrupt")) << log.Joined();

  // Back into a plain cache: plain data, no scramble bit.
  ResourceCache plain;
  ASSERT_TRUE(plain.Open(Path("plain.rsc").c_str(), 0));
  // The eight entries hold four different ids, so mode 1 takes one of each pair.
  EXPECT_TRUE(plain.CopyEntries(&dst, false, 1));
  EXPECT_EQ(plain.EntryCount(), 4u);
  CacheEntry* png = plain.FindEntry(Crc("png picture"));
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->type, 6);
  EXPECT_EQ(Data(plain, png), "png picture");
  EXPECT_EQ(log.BugCount(), 0) << log.Joined();
}

TEST_F(UpkeepTest, CompactExpiresMovesDownAndTruncates) {
  std::string path = Path("compact.rsc");
  const uint32_t old = kNow - 40 * kDay, recent = kNow - 3600;
  struct Item {
    const char* name;
    std::string data;
    uint32_t when;
    bool inUse;
    bool kept;
  } items[] = {
      {"old1.wav", std::string(3000, '1'), old, false, false},
      {"keep1.png", "kept picture", recent, false, true},
      {"old2.wav", std::string(2000, '2'), old, false, false},
      {"used.wav", "old but in use", old, true, true},
      {"", "unnamed and five minutes old", kNow - 400, false, false},
      {"keep2.png", std::string(500, 'k'), recent, false, true},
  };
  {
    ResourceCache c;
    ASSERT_TRUE(c.Open(path.c_str(), 0));
    for (const Item& it : items) ASSERT_NE(Put(c, it.name, 2, it.data, it.when), nullptr) << it.name;
    // The mark lives in memory and not in the file, so it must be set on this open cache before
    // Compact. It alone saves used.wav, which is 40 days old.
    for (const Item& it : items)
      if (it.inUse) c.FindEntry(Crc(it.data))->state |= kEntryInUse;
    EXPECT_EQ(c.Compact(30, true), 3);
    // A block takes 5 leading bytes, 18 fixed bytes, the name without a terminator and the data.
    // That is 5 + 18 + 9 + 12 = 44 for keep1.png, 45 for used.wav and 532 for keep2.png, so 621
    // bytes remain.
    uint64_t expected = 0;
    for (const Item& it : items)
      if (it.kept) expected += 5 + 18 + strlen(it.name) + it.data.size();
    EXPECT_EQ(ReadFile(path).size(), expected);
    EXPECT_EQ(c.EntryCount(), 3u);
    // The lock went back to shared: a reader opens.
    ResourceCache reader;
    ASSERT_TRUE(reader.Open(path.c_str(), 0));
  }
  EXPECT_FALSE(log.Saw("exception compacting")) << log.Joined();

  ResourceCache c;
  ASSERT_TRUE(c.Open(path.c_str(), 0));
  EXPECT_EQ(c.EntryCount(), 3u);
  // An fptr points past the 5 leading bytes of its block: the first is 5, the second 5 + 18 + 9 +
  // 12 + 5 = 49 and the third 94.
  uint32_t next = 5;
  for (const Item& it : items) {
    CacheEntry* e = c.FindEntry(Crc(it.data));
    ASSERT_EQ(e != nullptr, it.kept) << it.name;
    if (!e) continue;
    EXPECT_EQ(Data(c, e), it.data);
    EXPECT_TRUE(c.CheckEntryCrc(e));
    EXPECT_EQ(e->fptr, next) << it.name;   // in file order, with no space between
    next += 18 + static_cast<uint32_t>(strlen(it.name) + it.data.size()) + 5;
  }

  // Everything live: nothing expires and nothing moves. (A reload forgets the in-use marks.)
  EXPECT_EQ(c.FindEntry(Crc("old but in use"))->state & kEntryInUse, 0);
  // Without the mark this entry would expire and the file would change.
  c.FindEntry(Crc("old but in use"))->state |= kEntryInUse;
  const std::string before = ReadFile(path);
  EXPECT_EQ(c.Compact(30, true), 0);
  EXPECT_EQ(ReadFile(path), before);
  // Without pruning, a recent unnamed entry stays too.
  ASSERT_NE(Put(c, "", 2, "unnamed", kNow - 400), nullptr);
  EXPECT_EQ(c.Compact(30, false), 0);
  EXPECT_EQ(c.EntryCount(), 4u);
}

// Expiring old.wav leaves a gap in front of the other blocks. The block of a.wav has no entry to
// move with, so Compact gives up the move, logs and reloads. It still returns 1 for the expired
// entry, and both remaining entries must match their CRC afterwards.
TEST_F(UpkeepTest, CompactionThatCannotPlanMovesNothing) {
  std::string path = Path("stray.rsc");
  ResourceCache c;
  ASSERT_TRUE(c.Open(path.c_str(), 0));
  ASSERT_NE(Put(c, "old.wav", 2, std::string(4000, 'o'), kNow - 40 * kDay), nullptr);
  CacheEntry* dropped = Put(c, "a.wav", 2, "dropped from view");
  ASSERT_NE(dropped, nullptr);
  ASSERT_NE(Put(c, "b.wav", 2, "last one"), nullptr);
  // Not the last block: it stays allocated without an entry until the next load.
  ASSERT_TRUE(c.RemoveEntry(dropped));
  EXPECT_EQ(c.Compact(30, false), 1);
  EXPECT_TRUE(log.Saw("../libvorn/utils/cache:916: exception compacting cache " + path + "\n"))
      << log.Joined();
  EXPECT_EQ(c.EntryCount(), 2u);   // reloaded: the stray block is an entry again
  c.Close();
  ResourceCache again;
  ASSERT_TRUE(again.Open(path.c_str(), 0));
  EXPECT_EQ(again.flags & kCacheDamaged, 0u);
  for (const char* name : {"a.wav", "b.wav"}) {
    CacheEntry* e = again.FindEntryByName(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_TRUE(again.CheckEntryCrc(e)) << name;
  }
}

// At 40 days old.wav is due to expire, but the reader's shared lock prevents the exclusive one.
// Compact must then give up before it drops anything, in the file or in memory.
TEST_F(UpkeepTest, CompactNeedsTheExclusiveLock) {
  std::string path = Path("held.rsc");
  ResourceCache c;
  ASSERT_TRUE(c.Open(path.c_str(), 0));
  ASSERT_NE(Put(c, "old.wav", 2, "old", kNow - 40 * kDay), nullptr);
  ResourceCache reader;
  ASSERT_TRUE(reader.Open(path.c_str(), 0));
  const std::string before = ReadFile(path);
  EXPECT_EQ(c.Compact(30, false), 0);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(c.EntryCount(), 1u);
}

TEST_F(UpkeepTest, RemoveTemporaryCachesDeletesNamedTempFiles) {
  FILE* f = OpenRegisteredTempFile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(CountFiles(TempCacheDir()), 1);
  // The names go while f is still open. On POSIX systems the file itself lives on until its last
  // descriptor closes, so the write below works.
  RemoveTemporaryCaches();
  EXPECT_EQ(CountFiles(TempCacheDir()), 0);
  EXPECT_GE(fputs("still usable", f), 0);   // the FILE stays the caller's
  fclose(f);
  RemoveTemporaryCaches();   // nothing left: harmless
}

}  // namespace
