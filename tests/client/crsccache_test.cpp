// The user's resource cache: side caches at start, merging (server caches checked), downloads
// arriving, icons loaded and unloaded, fonts, the pool of unscrambled copies, and received files
// run (operation-list streams evaluated once).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/client/cappear.h"
#include "libvorn/client/cicons.h"
#include "libvorn/client/clink.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/creport.h"
#include "libvorn/client/cresource.h"
#include "libvorn/client/crsccache.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/cview.h"
#include "libvorn/client/cweb.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/icons/icon.h"
#include "libvorn/net/filexfer.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/dirs.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/testlib/headless_frontend.h"
#include "tests/testlib/qorvahome.h"

namespace {

using vorntest::HeadlessFrontEnd;

// One entry for the cache helpers below. The name may be null, which the corrupt-icon test uses,
// and the bytes are a std::string so that data with zero bytes keeps its full length.
struct Item {
  const char* name;
  int type;
  std::string bytes;
};

// Lays the value out low byte first whatever the host's byte order: 500 (0x1F4) becomes F4 01 00
// 00. The hand-built streams use it for their length field and for a resource index.
std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++) s[i] = (char)(v >> (8 * i));
  return s;
}

// The file has no name and vanishes when closed, so the caller has nothing to delete but must
// fclose it. It is handed over positioned at its first byte.
FILE* MemFile(const std::string& bytes) {
  FILE* f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  fflush(f);
  rewind(f);
  return f;
}

// Reads from the current position, not from the start, so a caller that has just written to the
// file must rewind first. The file is left open at its end.
std::string ReadAll(FILE* f) {
  std::string out;
  char b[512];
  size_t n;
  while ((n = fread(b, 1, sizeof b, f)) > 0) out.append(b, n);
  return out;
}

// A file that cannot be opened gives an empty string and so looks the same as an empty file.
std::string FileBytes(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "";
  std::string s = ReadAll(f);
  fclose(f);
  return s;
}

// An icon file of states (one direction, one frame each) written by the icon writer.
std::string IconFile(std::initializer_list<const char*> states) {
  Icon icon;
  for (const char* n : states) {
    IconState* s = new IconState(1, 1, 0, 0);
    s->SetName(n);
    s->cells[0]->pixels[0] = 0xFF0000FF;
    icon.AddState(s, -1);
  }
  FILE* f = tmpfile();
  EXPECT_TRUE(Icon::SaveToFile(f, kImageIconFile, &icon));
  // Saving moves the position forward, and ReadAll starts from wherever the position is.
  rewind(f);
  std::string bytes = ReadAll(f);
  fclose(f);
  return bytes;
}

// Writes a cache file with the cache writer; the ids of the items in order.
std::vector<uint32_t> WriteCache(const std::string& path, const std::vector<Item>& items) {
  ResourceCache c;
  EXPECT_TRUE(c.Open(path.c_str(), 0));
  std::vector<uint32_t> ids;
  for (const Item& it : items) {
    FILE* f = MemFile(it.bytes);
    uint32_t id = 0;
    EXPECT_TRUE(c.AddFile(f, it.name, it.type, &id));
    fclose(f);
    ids.push_back(id);
  }
  // Closed before returning, because the tests go on to reopen, lock, patch or merge the file by
  // its path.
  c.Close();
  return ids;
}

// Needs ClientOpenResourceCache to have run. The entry is stored but tied to no resource index; a
// test does that separately by passing the returned id to ClientRegisterResource.
uint32_t AddToUserCache(const Item& it) {
  FILE* f = MemFile(it.bytes);
  uint32_t id = 0;
  EXPECT_TRUE(ClientCache().AddFile(f, it.name, it.type, &id));
  fclose(f);
  return id;
}

// Gives each test a fresh engine, a recording front end and a cache directory. The user's cache is
// deliberately not opened here: the side-cache tests must put their files in place first, since
// opening is what merges them.
class ResourceCacheTest : public ::testing::Test {
protected:
  void SetUp() override {
    ClientEngineReset();
    fe = new HeadlessFrontEnd;
    // File names are appended to dir directly, so this prefix has to end with its own separator.
    dir = UserCachePath("");
    MakeDirs((dir + "x").c_str());
  }
  void TearDown() override {
    // The reset comes before the delete, so nothing it does can reach a front end that is already
    // gone.
    ClientEngineReset();
    delete fe;
    ResetDebugIOState();
  }
  // Picks the reported errors that begin with "BUG: ", in the order they came; rfind with position
  // 0 is a prefix test. ClearCalls on the front end empties this list too, which lets a test look
  // at one step alone.
  std::vector<std::string> Bugs() const {
    std::vector<std::string> out;
    for (const std::string& t : fe->Texts("ErrorText"))
      if (t.rfind("BUG: ", 0) == 0) out.push_back(t);
    return out;
  }
  bool Exists(const std::string& name) const { return access((dir + name).c_str(), F_OK) == 0; }

  vorntest::QorvaHome home;
  HeadlessFrontEnd* fe = nullptr;
  std::string dir;
};

TEST_F(ResourceCacheTest, SideCachesAreMergedAndDeletedByName) {
  uint32_t a = WriteCache(dir + "qorva.12.rsc", {{"a", 0, "side cache twelve"}})[0];
  uint32_t b = WriteCache(dir + "qorva.x.rsc", {{"b", 0, "not a side cache"}})[0];
  uint32_t c = WriteCache(dir + "qorva.12.rsc.bak", {{"c", 0, "a backup"}})[0];
  ClientOpenResourceCache();
  ResourceCache& cache = ClientCache();
  EXPECT_NE(nullptr, cache.FindEntry(a));
  EXPECT_EQ(nullptr, cache.FindEntry(b));
  EXPECT_EQ(nullptr, cache.FindEntry(c));
  EXPECT_FALSE(Exists("qorva.12.rsc"));
  EXPECT_TRUE(Exists("qorva.x.rsc"));
  EXPECT_TRUE(Exists("qorva.12.rsc.bak"));
  EXPECT_TRUE(Exists("qorva.rsc"));
}

TEST_F(ResourceCacheTest, SideCacheHeldByAnotherOpenIsMergedAndKept) {
  uint32_t a = WriteCache(dir + "qorva.7.rsc", {{"a", 0, "held elsewhere"}})[0];
  FILE* holder = fopen((dir + "qorva.7.rsc").c_str(), "rb");
  // The holder is a second open in this same process, so the lock must belong to the open file.
  // With a lock owned by the process, the client could take it as well and would delete the side
  // cache.
  ASSERT_TRUE(TryLockFileExclusive(holder));
  ClientOpenResourceCache();
  EXPECT_NE(nullptr, ClientCache().FindEntry(a));
  EXPECT_TRUE(Exists("qorva.7.rsc"));
  // Merged again at the next start: the user's cache gains no second copy.
  uint32_t entries = ClientCache().EntryCount();
  ClientCloseResourceCache();
  ClientOpenResourceCache();
  EXPECT_EQ(entries, ClientCache().EntryCount());
  UnlockFile(holder);
  fclose(holder);
}

// The same rule across processes. One pipe carries the child's answer that it has the lock; the
// other keeps the child, and therefore the lock, alive until the parent has finished its checks.
TEST_F(ResourceCacheTest, SideCacheHeldByAnotherProcessIsKept) {
  uint32_t a = WriteCache(dir + "qorva.8.rsc", {{"a", 0, "held by a child"}})[0];
  int locked[2], done[2];
  ASSERT_EQ(0, pipe(locked));
  ASSERT_EQ(0, pipe(done));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FILE* f = fopen((dir + "qorva.8.rsc").c_str(), "rb");
    char ok = f && TryLockFileExclusive(f) ? 'y' : 'n';
    if (write(locked[1], &ok, 1) != 1) _exit(2);
    // The child must drop its own copy of the write end. While that stayed open, the read below
    // would never see end of file and the child would hang after the parent closed its end.
    close(done[1]);
    char c;
    // Nothing is ever written to this pipe: the read returns 0 once the parent closes done[1]. A
    // negative result is a real error and gives exit code 3.
    if (read(done[0], &c, 1) < 0) _exit(3);   // until the parent is through
    // _exit skips the exit handlers and the flushing of stdio buffers that the child inherited
    // from the test process.
    _exit(0);
  }
  char ok = 0;
  // Blocks until the child has tried the lock, so the cache is not opened before the file is
  // really held.
  ASSERT_EQ(1, read(locked[0], &ok, 1));
  ASSERT_EQ('y', ok);
  ClientOpenResourceCache();
  EXPECT_NE(nullptr, ClientCache().FindEntry(a));
  EXPECT_TRUE(Exists("qorva.8.rsc"));
  // Closing this end is the signal that lets the child leave, so it must come before waitpid or
  // both would wait for ever.
  close(done[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(locked[0]);
  close(locked[1]);
  close(done[0]);
}

// One bad entry must not cost the others: the merge still succeeds, the good entry arrives, and
// the bad one is left out and reported by name.
TEST_F(ResourceCacheTest, ServerCacheDropsATamperedEntryAndMergesTheRest) {
  std::string path = home.home.Sub("received.rsc");
  std::vector<uint32_t> ids = WriteCache(path, {{"good", 0, "good data"}, {"bad", 0, "tampered data"}});
  uint32_t offset;
  {
    ResourceCache c;
    ASSERT_TRUE(c.Open(path.c_str(), 0));
    offset = c.FindEntry(ids[1])->dataOffset;
  }
  FILE* f = fopen(path.c_str(), "r+b");
  fseek(f, offset, SEEK_SET);
  // Changes one byte of the stored data and leaves the entry's id and length alone, so the
  // mismatch shows only when the data is checked against the id.
  fputc('T', f);
  fflush(f);
  ClientOpenResourceCache();
  // The patch left the position just past the changed byte, and the same FILE is now handed to the
  // merge.
  rewind(f);
  ASSERT_TRUE(ClientMergeCacheFile(f, true));
  fclose(f);
  EXPECT_NE(nullptr, ClientCache().FindEntry(ids[0]));
  EXPECT_EQ(nullptr, ClientCache().FindEntry(ids[1]));
  ASSERT_FALSE(Bugs().empty());
  EXPECT_NE(std::string::npos, Bugs()[0].find("bad"));
}

TEST_F(ResourceCacheTest, GarbageServerCacheIsRefusedQuietly) {
  ClientOpenResourceCache();
  uint32_t before = ClientCache().EntryCount();
  // Three kinds of garbage: readable text, a block with every bit set, and an empty file. The
  // merge's return value is not looked at; what counts is that the user's cache stays as it was.
  for (const std::string& bytes : {std::string("not a cache at all, just some words"), std::string(300, '\xff'),
                                   std::string()}) {
    FILE* f = MemFile(bytes);
    ClientMergeCacheFile(f, true);
    fclose(f);
  }
  EXPECT_EQ(before, ClientCache().EntryCount());
  EXPECT_NE(0, access("buggy.rsc", F_OK));   // nothing was copied aside
}

TEST_F(ResourceCacheTest, IconsLoadFromTheCacheAndUnloadWhenIdle) {
  ClientOpenResourceCache();
  uint32_t id = AddToUserCache({"walls.qzi", kResourceIcon, IconFile({"open", "shut"})});
  ClientResource* e = ClientRegisterResource(5, id, kResourceIcon);
  ASSERT_NE(nullptr, e);
  // The data is already in the user's cache with the right type, so registering the index starts
  // no download.
  EXPECT_EQ(0u, e->flags & kIconEntryDownloading);
  // Registering the resource only ties index 5 to the id. This second call is what asks for the
  // icon, and here the load completes before it returns.
  ClientRegisterIcon(5);
  EXPECT_EQ(1, fe->Count("IconLoaded"));
  EXPECT_EQ(std::vector<std::string>{"5"}, fe->Last("IconLoaded"));
  EXPECT_TRUE(e->flags & kIconEntryLoaded);
  EXPECT_NE(kClientNone, e->stateTable);
  EXPECT_FALSE(ClientIconLoadOpen(5));
  // Registered again while loaded: no second load.
  ClientRegisterIcon(5);
  EXPECT_EQ(1, fe->Count("IconLoaded"));

  // 3000 units of 100 ms are 300 seconds, converted to ticks. At one tick per 100 ms that is 3000
  // ticks: an icon idle for 2999 ticks stays and one idle for 3000 goes.
  uint32_t idle = 3000u * ClientTickLag.ticks_per_100ms;
  // The clock is set by hand from the icon's own last use, which puts the two sweeps exactly one
  // tick either side of the limit.
  ClientTickCount = e->lastUsedTick + idle - 1;
  ClientSweepUnused();
  EXPECT_EQ(0, fe->Count("IconUnloaded"));
  ClientTickCount = e->lastUsedTick + idle;
  ClientSweepUnused();
  EXPECT_EQ(1, fe->Count("IconUnloaded"));
  // Unloading also clears the wanted flag and gives back the state table, so what had been learned
  // from the file, such as the direction count, is unknown again.
  EXPECT_EQ(0u, e->flags & (kIconEntryLoaded | kIconEntryWanted));
  EXPECT_EQ(kClientNone, e->stateTable);
  EXPECT_EQ(kDirCountUnknown, ClientIconDirCount(5));
}

// The cached data is a sound but the index is registered as an icon. The entry is deleted from the
// user's cache and the index joins the list of missing resources, to be downloaded afresh.
TEST_F(ResourceCacheTest, ARegistrationOfAnotherTypeDropsTheCachedEntry) {
  ClientOpenResourceCache();
  uint32_t id = AddToUserCache({"bell", kResourceSound, "not an icon"});
  ClientResource* e = ClientRegisterResource(13, id, kResourceIcon);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(nullptr, ClientCache().FindEntry(id));
  EXPECT_TRUE(e->flags & kIconEntryDownloading);
  EXPECT_EQ(1u, ClientRequired.missing.size);
  // An index that has an entry keeps it, whatever id comes next.
  EXPECT_EQ(e, ClientRegisterResource(13, id + 1, kResourceSound));
  EXPECT_EQ(id, e->id);
}

TEST_F(ResourceCacheTest, AnIconBeingDownloadedLoadsWhenItArrives) {
  ClientOpenResourceCache();
  std::string bytes = IconFile({""});
  // An entry's id is the checksum of its data, started from kEmptyResourceId. Computing it in
  // advance lets the test register a resource the cache does not have yet; the cache writer must
  // later arrive at the same id.
  uint32_t id = ResourceCrc(kEmptyResourceId, bytes.data(), (int)bytes.size());
  ClientResource* e = ClientRegisterResource(6, id, kResourceIcon);
  ASSERT_NE(nullptr, e);
  EXPECT_TRUE(e->flags & kIconEntryDownloading);
  // The request is remembered while the data is on its way, and the front end hears nothing yet.
  ClientRegisterIcon(6);
  EXPECT_EQ(0, fe->Count("CreateIcon"));
  std::string path = home.home.Sub("arrived.rsc");
  ASSERT_EQ(id, WriteCache(path, {{"one.qzi", kResourceIcon, bytes}})[0]);
  FILE* f = fopen(path.c_str(), "rb");
  // No further call asks for the icon: the merge itself finds that index 6 was waiting, clears its
  // download flags and carries out the pending load.
  ASSERT_TRUE(ClientMergeCacheFile(f, true));
  fclose(f);
  EXPECT_EQ(1, fe->Count("IconLoaded"));
  EXPECT_EQ(0u, e->flags & (kIconEntryDownloading | kIconEntryRequested));
  EXPECT_TRUE(e->flags & kIconEntryLoaded);
  EXPECT_EQ(0u, ClientRequired.missing.size);
}

// Both resources count as already requested when a merge brings neither of them. They are taken
// off the missing list and lose their downloading flag, and one message covers the two.
TEST_F(ResourceCacheTest, ADownloadThatNeverCameIsReportedOnce) {
  ClientOpenResourceCache();
  for (uint32_t i : {7u, 8u}) {
    ClientResource* e = ClientRegisterResource(i, 0x1234 + i, kResourceSound);
    e->flags &= ~kIconEntryRequested;   // asked of the server already
  }
  // An empty file delivers no entries, but merging it still ends the wait for what had been asked.
  FILE* f = MemFile("");
  ClientMergeCacheFile(f, true);
  fclose(f);
  std::vector<std::string> bugs = Bugs();
  EXPECT_EQ(1, (int)std::count(bugs.begin(), bugs.end(), "BUG: Error downloading resource file"));
  EXPECT_EQ(0u, ClientRequired.missing.size);
  EXPECT_EQ(0u, ClientResourceTable[7]->flags & kIconEntryDownloading);
}

TEST_F(ResourceCacheTest, ACorruptIconIsReportedAndUnloaded) {
  SetCacheClock(1700000000);
  ClientOpenResourceCache();
  // A null name leaves just the extension in the message, so the second case expects ".qzi".
  struct Case {
    uint32_t index;
    const char* name;
    const char* shown;
  } cases[] = {{9, "broken.qzi", "broken.qzi"}, {10, nullptr, ".qzi"}};
  for (const Case& c : cases) {
    fe->ClearCalls();
    // The last letter makes the two entries' data, and so their ids, differ; equal data would lead
    // both cases to the same entry. Either text is 17 bytes long, the size expected in the
    // message.
    std::string junk = std::string("this is no icon ") + (c.name ? "a" : "b");
    uint32_t id = AddToUserCache({c.name, kResourceIcon, junk});
    ClientRegisterResource(c.index, id, kResourceIcon);
    ClientRegisterIcon(c.index);
    CacheEntry* ce = ClientCache().FindEntry(id);
    // Formats the entry's own time through the same editor class instead of spelling out a date,
    // so the expected text does not depend on the time zone of the machine.
    StringEditor when;
    when.FormatTimeText((time_t)ce->time, nullptr);
    when.Terminate();
    std::string expect = std::string("BUG: Failed to read icon file '") + c.shown + "' from cache (" +
                         std::to_string(junk.size()) + " bytes written on " + when.buffer + ")\n";
    EXPECT_EQ(std::vector<std::string>{expect}, Bugs()) << c.shown;
    EXPECT_EQ(std::vector<std::string>{std::to_string(c.index)}, fe->Last("IconUnloaded"));
    EXPECT_EQ(0u, ClientResourceTable[c.index]->flags & kIconEntryLoaded);
    EXPECT_FALSE(ClientIconLoadOpen(c.index));
  }
  // The fixed clock is global state and would otherwise carry over into later tests.
  ResetCacheClock();
}

TEST_F(ResourceCacheTest, AFontReachesTheFrontEndOnce) {
  ClientOpenResourceCache();
  uint32_t id = AddToUserCache({"fonts/runes", kResourceFont, "font bytes"});
  ClientResource* e = ClientRegisterResource(11, id, kResourceFont);
  // Called twice on purpose: the front end must be given the font the first time only.
  ClientResourceReady(11, e);
  ClientResourceReady(11, e);
  EXPECT_EQ(1, fe->Count("LoadFont"));
  std::vector<std::string> args = fe->Last("LoadFont");
  ASSERT_EQ(5u, args.size());
  // The length of "font bytes" is 10. Further down, the name has lost its directory part, so
  // "fonts/runes" arrives as "runes".
  EXPECT_EQ("10", args[1]);
  EXPECT_EQ(std::to_string(id), args[2]);
  EXPECT_EQ("runes", args[4]);
  EXPECT_EQ("font bytes", fe->fileHeads["LoadFont"]);
}

TEST_F(ResourceCacheTest, ADownloadedEntryThatDoesNotMatchItsIdIsDeleted) {
  ClientOpenResourceCache();
  uint32_t id = AddToUserCache({"chime", kResourceSound, "sound data"});
  ClientResource* e = ClientRegisterResource(12, id, kResourceSound);
  // The stored data changes under the entry (a transfer wrote other bytes).
  CacheEntry* ce = ClientCache().FindEntry(id);
  FILE* f = ClientCache().file;
  // Writes through the cache's own FILE, straight into the stored data. Registration has already
  // accepted the entry, so it is left to ClientResourceReady to compare data and id.
  fseeko(f, ce->dataOffset, SEEK_SET);
  fputc('X', f);
  fflush(f);
  ClientResourceReady(12, e);
  EXPECT_EQ(nullptr, ClientCache().FindEntry(id));
  EXPECT_EQ(std::vector<std::string>{"BUG: Error downloading resource file"}, Bugs());
}

// Merging stores this entry scrambled, so it cannot be read directly from the cache file. Each
// open gets an unscrambled copy in a temporary file, which stays in use until
// ClientReleaseResourceFile.
TEST_F(ResourceCacheTest, ScrambledEntriesReadThroughPooledCopies) {
  ClientOpenResourceCache();
  std::string bytes = IconFile({"a"});
  std::string path = home.home.Sub("side.rsc");
  uint32_t id = WriteCache(path, {{"a.qzi", kResourceIcon, bytes}})[0];
  FILE* side = fopen(path.c_str(), "rb");
  ASSERT_TRUE(ClientMergeCacheFile(side, false));
  fclose(side);
  CacheEntry* ce = ClientCache().FindEntry(id);
  ASSERT_NE(nullptr, ce);
  ASSERT_TRUE(ClientCache().StoredScrambled(ce));
  std::vector<FILE*> open;
  // The bound is inclusive, so this opens one file more than the pool holds, and all of them stay
  // open together.
  for (uint32_t i = 0; i <= kClientTempPoolSize; i++) {
    FILE* f = nullptr;
    ASSERT_TRUE(ClientOpenResource(id, nullptr, nullptr, &f, false));
    ASSERT_NE(ClientCache().file, f);
    EXPECT_EQ(bytes, ReadAll(f)) << i;
    for (FILE* other : open) EXPECT_NE(other, f);   // the 21st has a file of its own
    open.push_back(f);
  }
  EXPECT_EQ(kClientTempPoolSize + 1, ClientTempFilesInUse());
  for (FILE* f : open) ClientReleaseResourceFile(f);
  EXPECT_EQ(0u, ClientTempFilesInUse());
  // A released pool file is reused, emptied first.
  FILE* again = nullptr;
  ASSERT_TRUE(ClientOpenResource(id, nullptr, nullptr, &again, false));
  // With everything released, the next open takes the first pool file again. The full comparison
  // below would show bytes left over from its earlier use.
  EXPECT_EQ(open[0], again);
  EXPECT_EQ(bytes, ReadAll(again));
  ClientReleaseResourceFile(again);
  // The entry written out is the plain data.
  std::string out = home.home.Sub("out.qzi");
  ASSERT_TRUE(ClientWriteCacheEntry(&ClientCache(), ce, out.c_str()));
  EXPECT_EQ(bytes, FileBytes(out));
}

// ---- other caches, arrivals and imports ----

// A cache file made with the cache writer becomes a supplementary cache through the HTTP cache
// (which already holds it, so nothing is fetched).
void AddSupplement(const std::string& path, const char* url) {
  // The ASSERT macros return from the function they are in, which must therefore return void. A
  // failure here ends this helper but not the test that called it.
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  ASSERT_TRUE(HttpCacheAdd(f, url, "pack.rsc"));
  fclose(f);
  FetchSupplementalCache(url);
}

TEST_F(ResourceCacheTest, ASupplementaryCacheServesAwaitedIconsUntilTheSessionEnds) {
  ClientOpenResourceCache();
  std::string bytes = IconFile({"lamp"});
  std::string path = home.home.Sub("pack.rsc");
  std::vector<uint32_t> ids = WriteCache(path, {{"lamp.qzi", kResourceIcon, bytes}, {"bell", kResourceSound, "ding"}});
  uint32_t id = ids[0];
  {
    // The second entry's data no longer matches its id.
    ResourceCache c;
    ASSERT_TRUE(c.Open(path.c_str(), 0));
    uint32_t offset = c.FindEntry(ids[1])->dataOffset;
    c.Close();
    FILE* f = fopen(path.c_str(), "r+b");
    fseek(f, offset, SEEK_SET);
    fputc('X', f);
    fclose(f);
  }
  ClientResource* e = ClientRegisterResource(20, id, kResourceIcon);
  // Both indices must be registered before the supplementary cache is added, since its arrival
  // looks for resources that are being waited for.
  ClientResource* forged = ClientRegisterResource(25, ids[1], kResourceSound);
  ASSERT_TRUE(e->flags & kIconEntryDownloading);
  ClientRequired.waiting = 1;
  ClientRegisterIcon(20);
  AddSupplement(path, "http://example.org/pack.rsc");
  // Its arrival served the awaited icon, read from the supplementary cache; the forged entry is
  // still to be asked of the server.
  EXPECT_EQ(0u, e->flags & (kIconEntryDownloading | kIconEntryRequested));
  EXPECT_EQ(1, fe->Count("IconLoaded"));
  // Both flags still set means that the sound is wanted and has not been asked for yet: the forged
  // copy did not count as an arrival.
  EXPECT_EQ(kIconEntryDownloading | kIconEntryRequested, forged->flags & (kIconEntryDownloading | kIconEntryRequested));
  EXPECT_EQ(1u, ClientRequired.missing.size);
  std::vector<std::string> bugs = Bugs();
  EXPECT_TRUE(std::any_of(bugs.begin(), bugs.end(),
                          [](const std::string& b) { return b.find("does not match its data") != std::string::npos; }));
  // The forged entry has been reported above. Clearing the record means the check after the read
  // sees only what the read itself reports.
  fe->ClearCalls();
  // The icon was served without being copied into the user's cache, so it lasts no longer than the
  // supplementary cache does.
  EXPECT_EQ(nullptr, ClientCache().FindEntry(id));
  ResourceCache* from = nullptr;
  FILE* f = nullptr;
  ASSERT_TRUE(ClientOpenResource(id, nullptr, &from, &f, true));
  EXPECT_NE(&ClientCache(), from);
  EXPECT_EQ(bytes, ReadAll(f));
  ClientReleaseResourceFile(f);
  // The streamed text is evaluated only when the check fails, so an empty list is never indexed.
  EXPECT_TRUE(Bugs().empty()) << Bugs()[0];
  // A new session, and the end of the connection, drop the supplementary caches.
  ClientClearResources();
  // With null for every output this merely asks whether the resource can be found.
  EXPECT_FALSE(ClientOpenResource(id, nullptr, nullptr, nullptr, false));
  AddSupplement(path, "http://example.org/pack.rsc");
  EXPECT_TRUE(ClientOpenResource(id, nullptr, nullptr, nullptr, false));
  ClientCloseResourceCache();
  EXPECT_FALSE(FindSupplementalResource(id, nullptr, nullptr, nullptr));
  CloseHttpCache();
}

TEST_F(ResourceCacheTest, TheCachesOfAWorldRunningHereAreReadBeforeTheUsersOwn) {
  ClientOpenResourceCache();
  std::string path = home.home.Sub("world.rsc");
  uint32_t id = WriteCache(path, {{"tree.qzi", kResourceIcon, "world's bytes"}})[0];
  {
    // The world lives for this block only. The user's cache never gets a copy, so once the block
    // ends the same id can no longer be opened.
    WorldContext world;
    ASSERT_TRUE(world.resources->OpenMainCache(path.c_str(), 0));
    world.loaded = 1;
    CacheEntry* ce = nullptr;
    ResourceCache* from = nullptr;
    FILE* f = nullptr;
    ASSERT_TRUE(ClientOpenResource(id, &ce, &from, &f, true));
    EXPECT_EQ("world's bytes", ReadAll(f));
    ClientReleaseResourceFile(f);
    // Registered under another type: the world's entry is not the user's to delete.
    ClientRegisterResource(21, id, kResourceSound);
    EXPECT_NE(nullptr, world.resources->FindEntry(id, nullptr));
  }
  EXPECT_FALSE(ClientOpenResource(id, nullptr, nullptr, nullptr, false));
}

// The entry is created with its full size of 20 bytes and the id of the complete text, but only 5
// bytes are written before the cache closes. Opening the cache again shows that the unfinished
// entry is gone from the file and not just from memory.
TEST_F(ResourceCacheTest, AHalfWrittenDownloadIsDroppedWhenTheCacheCloses) {
  ClientOpenResourceCache();
  std::string data = "a download cut short";
  uint32_t id = ResourceCrc(kEmptyResourceId, data.data(), (int)data.size());
  ClientResource* e = ClientRegisterResource(22, id, kResourceSound);
  e->flags &= ~kIconEntryRequested;   // asked of the server: the transfer writes the entry
  CacheEntry* ce = nullptr;
  ASSERT_TRUE(ClientCache().CreateEntry("cut", kResourceSound, (uint32_t)data.size(), id, &ce));
  ASSERT_TRUE(ClientCache().WriteEntryPart(ce, data.data(), 5, 0));
  ClientCloseResourceCache();
  ClientOpenResourceCache();
  EXPECT_EQ(nullptr, ClientCache().FindEntry(id));
}

TEST_F(ResourceCacheTest, AResourceDownloadEndsByItsOutcome) {
  ClientOpenResourceCache();
  std::string bytes = IconFile({"gate"});
  uint32_t id = ResourceCrc(kEmptyResourceId, bytes.data(), (int)bytes.size());
  ClientResource* icon = ClientRegisterResource(23, id, kResourceIcon);
  ClientResource* lost = ClientRegisterResource(24, 0x5150, kResourceSound);
  ClientRegisterIcon(23);
  ASSERT_EQ(2u, ClientRequired.missing.size);
  ClientRequired.waiting = 1;
  ClientNet link;
  // Added after the registrations, so index 23 is still marked as downloading although its data is
  // now there. The event below has to notice that.
  AddToUserCache({"gate.qzi", kResourceIcon, bytes});   // what the transfer wrote
  struct Case {
    uint32_t id;
    uint8_t done;
  } cases[] = {{id, 1}, {0x5150, 0}};
  for (const Case& c : cases) {
    FileSender* d = new FileSender;
    d->type = 158;
    d->id = c.id;
    d->done = c.done;
    // The test holds a reference of its own, so d outlives whatever the handler does with it.
    d->Retain();
    // Cleared before each event, so the successful and the failed transfer must each mark the
    // state as changed.
    ClientStateDirty = 0;
    link.Event_FileReceived(d);
    d->Release();
    EXPECT_EQ(1, ClientStateDirty);
  }
  // Success and failure both end the wait and empty the missing list. Only the transfer that
  // finished leads to a loaded icon.
  EXPECT_EQ(0u, icon->flags & (kIconEntryDownloading | kIconEntryRequested));
  EXPECT_EQ(0u, lost->flags & (kIconEntryDownloading | kIconEntryRequested));
  EXPECT_EQ(1, fe->Count("IconLoaded"));
  EXPECT_EQ(0u, ClientRequired.missing.size);
}

TEST_F(ResourceCacheTest, AnImportCountsWhatTheCacheGainedAndDropsForgedEntries) {
  ClientOpenResourceCache();
  uint32_t had = AddToUserCache({"old", 0, "already here"});
  std::string path = home.home.Sub("extra.rsc");
  std::vector<uint32_t> ids =
      WriteCache(path, {{"old", 0, "already here"}, {"new", 0, "new data"}, {"bad", 0, "forged data"}});
  ASSERT_EQ(had, ids[0]);
  {
    ResourceCache c;
    ASSERT_TRUE(c.Open(path.c_str(), 0));
    uint32_t offset = c.FindEntry(ids[2])->dataOffset;
    c.Close();
    FILE* f = fopen(path.c_str(), "r+b");
    fseek(f, offset, SEEK_SET);
    fputc('F', f);
    fclose(f);
  }
  // Of the three entries one was already present and one is forged, so the import counts 1.
  EXPECT_EQ(1u, fe->ImportResources(path.c_str()));
  EXPECT_NE(nullptr, ClientCache().FindEntry(ids[1]));
  EXPECT_EQ(nullptr, ClientCache().FindEntry(ids[2]));
  ASSERT_EQ(1u, Bugs().size());
  EXPECT_EQ(0u, Bugs()[0].find("BUG: Resource 'bad' from " + path + " does not match its id")) << Bugs()[0];
  EXPECT_EQ(0u, fe->ImportResources(path.c_str()));   // nothing new
  // A file that does not exist and a file that is no cache both count as nothing gained.
  EXPECT_EQ(0u, fe->ImportResources(home.home.Sub("missing.rsc").c_str()));
  std::string junk = home.home.Write("junk.rsc", std::string(300, '\xff'));
  EXPECT_EQ(0u, fe->ImportResources(junk.c_str()));
  EXPECT_NE(0, access("buggy.rsc", F_OK));
}

TEST_F(ResourceCacheTest, ADamagedSideCacheIsNotCopiedAside) {
  std::string side = dir + "qorva.3.rsc";
  FILE* f = fopen(side.c_str(), "wb");
  // None of the 300 bytes is zero, so fputs writes them all.
  fputs(std::string(300, '\xff').c_str(), f);
  fclose(f);
  ClientOpenResourceCache();
  EXPECT_TRUE(ClientCache().IsOpen());
  EXPECT_NE(0, access("buggy.rsc", F_OK));
}

// ---- received files ----

std::string Stream(const std::string& list) { return "DQZI" + U32((uint32_t)list.size()) + list; }
// Operations that load the icon of a resource index and scale it to 16 x 16.
std::string LoadOp(uint32_t index) {
  // For index 3 this gives the 11 bytes 01, 03 00 00 00, 01, 4B, 10 00 10 00. The last string
  // needs its explicit length because a plain literal would stop at the first zero byte.
  return std::string("\x01", 1) + U32(index) + std::string(1, '\x01') + "K" + std::string("\x10\0\x10\0", 4);
}

// Sets up a pair that belongs together: index 3 is an ordinary icon, and index 4 is a stream whose
// operations load index 3. The stream can be evaluated because both are registered and present in
// the user's cache.
class RunFileTest : public ResourceCacheTest {
protected:
  void SetUp() override {
    // The base set-up must come first: it resets the engine and creates the front end that the
    // calls below rely on.
    ResourceCacheTest::SetUp();
    ClientOpenResourceCache();
    iconBytes = IconFile({"glow"});
    iconId = AddToUserCache({"glow.qzi", kResourceIcon, iconBytes});
    ClientRegisterResource(3, iconId, kResourceIcon);
    streamBytes = Stream(LoadOp(3));
    streamId = AddToUserCache({"glow.dqzi", kResourceDynIcon, streamBytes});
    ClientRegisterResource(4, streamId, kResourceDynIcon);
  }
  std::string iconBytes, streamBytes;
  uint32_t iconId = 0, streamId = 0;
};

// The first run evaluates the stream, stores the result as a new icon entry and delivers that. The
// second run must find the stored result and deliver it again.
TEST_F(RunFileTest, AStreamRunTwiceIsEvaluatedOnce) {
  RunCacheFile(streamId, 1, "glow.qzi");
  ASSERT_EQ(1, fe->Count("RunFile"));
  uint32_t result = ClientEvaluatedIconId(streamId);
  ASSERT_NE(streamId, result);
  CacheEntry* ce = ClientCache().FindEntry(result);
  ASSERT_NE(nullptr, ce);
  EXPECT_EQ(kResourceIcon | kResourceScrambled, ce->type);
  std::vector<std::string> args = fe->Last("RunFile");
  // Length and id describe the evaluated icon, not the stream that was asked for.
  EXPECT_EQ(std::to_string(ce->length), args[1]);
  EXPECT_EQ(std::to_string(result), args[2]);
  EXPECT_EQ("glow.qzi", args[4]);
  EXPECT_EQ(0, fe->fileHeads["RunFile"].compare(0, 4, "\x89PNG"));
  // The stream's entry now names the evaluated icon.
  EXPECT_EQ(result, ClientResourceTable[4]->id);
  EXPECT_EQ(0u, ClientEvaluationsRunning);
  // Evaluating makes the front end look up icons, so an unchanged FindIcon count after the second
  // run shows that no evaluation took place.
  int reads = fe->Count("FindIcon");
  uint32_t entries = ClientCache().EntryCount();
  RunCacheFile(streamId, 1, "../escape.qzi");
  EXPECT_EQ(2, fe->Count("RunFile"));
  EXPECT_EQ(reads, fe->Count("FindIcon"));   // nothing evaluated
  EXPECT_EQ(entries, ClientCache().EntryCount());
  args = fe->Last("RunFile");
  EXPECT_EQ(std::to_string(result), args[2]);
  EXPECT_EQ("file.qzi", args[4]);   // the path is not safe and the evaluated entry has no name
}

TEST_F(RunFileTest, ActionsDeliverByKind) {
  uint32_t id = AddToUserCache({"notes/readme", 0, "hello there"});
  // For action 1 the path is the name to use: "sub/run" passes through, while an absolute path is
  // replaced by the entry's own name without its directory, "readme". For actions 3 and 9 the text
  // follows the name as an argument of its own.
  struct Case {
    uint8_t action;
    const char* op;
    const char* path;
    std::vector<std::string> tail;   // the arguments after the FILE, length, id and type
  } cases[] = {
      {1, "RunFile", "sub/run", {"sub/run"}},
      {1, "RunFile", "/etc/passwd", {"readme"}},
      {3, "BrowseFile", "opts", {"readme", "opts"}},
      {4, "BrowseResource", nullptr, {"readme"}},
      {9, "OutputFile", "pane", {"readme", "pane"}},
  };
  for (const Case& c : cases) {
    fe->ClearCalls();
    RunCacheFile(id, c.action, c.path);
    std::vector<std::string> args = fe->Last(c.op);
    // Four arguments precede the tail in every operation of the table, so "opts" with its two tail
    // values makes six.
    ASSERT_EQ(4 + c.tail.size(), args.size()) << c.op;
    EXPECT_EQ(std::vector<std::string>(args.begin() + 4, args.end()), c.tail) << c.op;
    EXPECT_EQ("hello there", fe->fileHeads[c.op]);
  }
  fe->ClearCalls();
  // Action 7 delivers nothing and reports nothing. The single message expected below comes from
  // the unknown id, printed in decimal: 0xABCDEF is 11259375.
  RunCacheFile(id, 7, nullptr);
  RunCacheFile(0xABCDEF, 1, nullptr);
  EXPECT_EQ(std::vector<std::string>{"BUG: Failed to find cache entry in RunCacheFile(11259375)\n"}, Bugs());
  EXPECT_EQ(0u, ClientTempFilesInUse());
}

TEST_F(RunFileTest, AReceivedStreamIsReplacedInPlace) {
  // The padding makes the file 2019 bytes: 4 of tag, 4 of length, 11 of operations and 2000 more.
  // The id is taken over the whole file, padding included, not just over the stream.
  std::string path = home.home.Write("got.dqzi", streamBytes + std::string(2000, 'z'));
  std::string longer = streamBytes + std::string(2000, 'z');
  uint32_t longId = ResourceCrc(kEmptyResourceId, longer.data(), (int)longer.size());
  // With id 0 and action 0 the path names the file to work on, and the result is written back over
  // it.
  RunCacheFile(0, 0, path.c_str());
  uint32_t result = ClientEvaluatedIconId(longId);
  ASSERT_NE(longId, result);
  std::string now = FileBytes(path);
  EXPECT_EQ(0, now.compare(0, 4, "\x89PNG"));
  // Equal sizes show that the file was cut to its new length and keeps no tail of the old padding.
  EXPECT_EQ(ClientCache().FindEntry(result)->length, now.size());
  // A file that is no stream stays as it is; a missing one is reported.
  std::string plain = home.home.Write("plain", "plain words");
  RunCacheFile(0, 0, plain.c_str());
  EXPECT_EQ("plain words", FileBytes(plain));
  RunCacheFile(0, 0, home.home.Sub("missing").c_str());
  EXPECT_EQ(std::vector<std::string>{"BUG: Failed to find FTP file " + home.home.Sub("missing") + "\n"}, Bugs());
}

// What a URL request's callback got.
struct Delivered {
  int fired = 0;
  // Starts at a value that is neither success (1) nor failure (0), so a callback that never ran
  // can be told apart.
  int result = -1;
  uint32_t id = 0;
  uint8_t type = 0;
  std::string data;
};

// Works for requests made with an RscCallback whose user data is a Delivered, as in the tests
// below. On failure there is no info, and the id, type and data keep their starting values.
void Deliver(ClassyCallback* cb) {
  RscCallback* c = static_cast<RscCallback*>(cb);
  Delivered* d = static_cast<Delivered*>(c->userData);
  d->fired++;
  d->result = c->result;
  if (!c->info) return;
  d->id = c->info->id;
  d->type = c->info->type;
  // The data need not begin at the start of the file. Reading then runs to the end of the file,
  // not to a length given by the info.
  fseek(c->info->file, c->info->offset, SEEK_SET);
  d->data = ReadAll(c->info->file);
}

TEST_F(RunFileTest, AStreamNamedByUrlIsDeliveredEvaluated) {
  Delivered first;
  // The last digits of the URL are the resource index: 4 is the stream, 3 below is the plain icon,
  // and 5 in the next test is a broken stream. The callback has fired by the time the call
  // returns.
  RequestUrlResource("[0x0c000004", new RscCallback(Deliver, nullptr, &first));
  ASSERT_EQ(1, first.fired);
  EXPECT_EQ(1, first.result);
  uint32_t result = ClientEvaluatedIconId(streamId);
  ASSERT_NE(streamId, result);
  EXPECT_EQ(result, first.id);
  EXPECT_EQ(kResourceIcon | kResourceScrambled, first.type);
  EXPECT_EQ(0, first.data.compare(0, 4, "\x89PNG"));
  EXPECT_EQ(ClientCache().FindEntry(result)->length, first.data.size());
  // Both counters must be back at zero: one left raised would mean an output still held, or an
  // evaluation that never ended.
  EXPECT_EQ(0u, ClientOutputHoldCount);
  EXPECT_EQ(0u, ClientEvaluationsRunning);
  // The entry names the evaluated icon now: the next request gets it without an evaluation.
  int reads = fe->Count("FindIcon");
  Delivered again;
  RequestUrlResource("[0x0c000004", new RscCallback(Deliver, nullptr, &again));
  EXPECT_EQ(first.data, again.data);
  EXPECT_EQ(reads, fe->Count("FindIcon"));
  // Any other file comes as it is.
  Delivered plain;
  RequestUrlResource("[0x0c000003", new RscCallback(Deliver, nullptr, &plain));
  EXPECT_EQ(iconBytes, plain.data);
  EXPECT_EQ(iconId, plain.id);
  EXPECT_TRUE(Bugs().empty());
  EXPECT_EQ(0u, ClientTempFilesInUse());
}

TEST_F(RunFileTest, ABrokenStreamNamedByUrlIsReportedAndDeliversNothing) {
  // The header promises 500 bytes of operations but only the 5 of "short" follow, so the stream
  // cannot be evaluated.
  uint32_t id = AddToUserCache({"bad.dqzi", kResourceDynIcon, "DQZI" + U32(500) + "short"});
  ClientRegisterResource(5, id, kResourceDynIcon);
  Delivered d;
  RequestUrlResource("[0x0c000005", new RscCallback(Deliver, nullptr, &d));
  // A failure must still call back, exactly once, or the requester would wait for ever.
  EXPECT_EQ(1, d.fired);
  EXPECT_EQ(0, d.result);
  char expect[80];
  snprintf(expect, sizeof expect, "BUG: Failed to read icon file with CRC %X from cache\n", id);
  EXPECT_EQ(std::vector<std::string>{expect}, Bugs());
  EXPECT_EQ(0u, ClientOutputHoldCount);
  EXPECT_EQ(0u, ClientEvaluationsRunning);
}

TEST_F(RunFileTest, ABrokenStreamIsReported) {
  uint32_t id = AddToUserCache({"bad.dqzi", kResourceDynIcon, "DQZI" + U32(500) + "short"});
  RunCacheFile(id, 1, nullptr);
  char expect[80];
  snprintf(expect, sizeof expect, "BUG: Failed to read icon file with CRC %X from cache\n", id);
  EXPECT_EQ(std::vector<std::string>{expect}, Bugs());
  // Through this route too the failure is reported once, and the front end is given no file to
  // run.
  EXPECT_EQ(0, fe->Count("RunFile"));
  EXPECT_EQ(0u, ClientEvaluationsRunning);
}

// An icon stream whose operations name a resource the user's cache lacks: loading it asks the
// world for that resource (ahead of the download limit), and the icon loads once it arrives.
std::vector<NetMsg> sentToWorld;
// A plain function cannot capture, so the messages go into a vector at file level, copied so that
// they can be examined after sending. Being global, it has to be cleared by the test that uses it.
void CaptureSent(NetMsg* m) { sentToWorld.push_back(*m); }

TEST_F(ResourceCacheTest, AStreamAsksTheWorldForTheResourceItNamesAndLoadsWhenItArrives) {
  ClientOpenResourceCache();
  sentToWorld.clear();
  ClientSendCapture = CaptureSent;
  ClientServerVersion = setupVersion = 493;
  ClientPlayerMob = 1;
  effectiveFlags = ClientFlagsLastSent = 0x0E;
  ClientDownloadFromServer = 1;
  ClientAllResources = 0;
  ClientDownloadLimit = 0;   // nothing is fetched ahead of need
  std::string glow = IconFile({"glow"});
  uint32_t glowId = ResourceCrc(kEmptyResourceId, glow.data(), (int)glow.size());
  ClientResource* nested = ClientRegisterResource(3, glowId, kResourceIcon);
  ASSERT_TRUE(nested->flags & kIconEntryDownloading);
  uint32_t streamId = AddToUserCache({"glow.dqzi", kResourceDynIcon, Stream(LoadOp(3))});
  ClientRegisterResource(4, streamId, kResourceDynIcon);
  // Gathers the four-byte values from all type 60 messages sent so far; an 8-byte message gives
  // two. GetLong moves cur forward, which is what ends the loop. Nothing is cleared between calls,
  // so a later result includes earlier requests.
  auto asked = [] {
    std::vector<uint32_t> out;
    for (NetMsg& m : sentToWorld)
      if (m.type == 60)
        for (uint32_t cur = 0; cur + 4 <= m.length;) {
          uint32_t v;
          m.GetLong(v, cur);
          out.push_back(v);
        }
    return out;
  };
  ClientSendStateReport();
  EXPECT_TRUE(asked().empty());   // not needed yet

  ClientRegisterIcon(4);
  // Evaluation has stopped at index 3, whose data is not there. The load stays open, which is no
  // error, and the front end is not told about icon 4 yet.
  EXPECT_TRUE(ClientIconLoadOpen(4));
  EXPECT_EQ(0, fe->Count("IconLoaded"));
  ClientSendStateReport();
  // The world is asked by resource index and not by id, and exactly once.
  EXPECT_EQ(std::vector<uint32_t>{3}, asked());

  std::string path = home.home.Sub("glow.rsc");
  ASSERT_EQ(glowId, WriteCache(path, {{"glow.qzi", kResourceIcon, glow}})[0]);
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_TRUE(ClientMergeCacheFile(f, true));
  fclose(f);
  // The arrival of the nested icon resumed the waiting load and finished it, with no second
  // ClientRegisterIcon.
  EXPECT_FALSE(ClientIconLoadOpen(4));
  EXPECT_EQ(std::vector<std::string>{"4"}, fe->Last("IconLoaded"));
  EXPECT_TRUE(ClientResourceTable[4]->flags & kIconEntryLoaded);
  EXPECT_EQ(0u, ClientEvaluationsRunning);
  EXPECT_TRUE(Bugs().empty());

  // These globals are shared with later tests; the hook, if left in place, would go on filling
  // sentToWorld.
  ClientSendCapture = nullptr;
  ClientServerVersion = setupVersion = 0;
  ClientPlayerMob = kClientNone;
  effectiveFlags = ClientFlagsLastSent = 0;
}

TEST_F(ResourceCacheTest, AResetEndsALoadThatWaitsForANamedResource) {
  ClientOpenResourceCache();
  ClientRegisterResource(3, 0x5151, kResourceIcon);   // never arrives
  ClientRegisterResource(4, AddToUserCache({"glow.dqzi", kResourceDynIcon, Stream(LoadOp(3))}), kResourceDynIcon);
  ClientRegisterIcon(4);
  ASSERT_TRUE(ClientIconLoadOpen(4));
  // The reset abandons the waiting load without reporting an error. The count of running
  // evaluations must fall to zero as well, not just the load's open state.
  ClientResetWorld();
  EXPECT_FALSE(ClientIconLoadOpen(4));
  EXPECT_EQ(0u, ClientEvaluationsRunning);
  EXPECT_TRUE(Bugs().empty()) << Bugs()[0];
}

}  // namespace
