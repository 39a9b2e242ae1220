/*
 * Packs entries of a small resource cache into gzip batch files and checks what those files hold
 * and how well a batch fits a request. The fixture turns files into resource Values and Values
 * into request trees; GetResourceBatch or WriteFile then makes the batch file, which is inflated
 * and compared with the source bytes. Batches are kept outside the fixture, so its destructor
 * frees them while the world and the directory still exist.
 */
#include "libvorn/server/world/rscbatch.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/server/world/valuetree.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

class ResourceBatchTest : public ::testing::Test {
protected:
  void SetUp() override {
    rs = EnsureWorldResources();
    ASSERT_TRUE(rs->OpenMainCache(dir.Sub("world.rsc").c_str(), 0));
  }
  ~ResourceBatchTest() override { FreeResourceBatches(); }
  Value Add(const std::string& name, const std::string& bytes) {
    std::string path = dir.Write(name, bytes);
    FILE* in = fopen(path.c_str(), "rb");
    uint32_t index = rs->AddFile(name.c_str(), in);
    fclose(in);
    return MakeValue(index, kValResource);
  }
  // The caller owns the tree and frees it with ValueTreeFree.
  static ValueTreeNode* Request(const std::vector<Value>& items) {
    ValueTreeNode* root = nullptr;
    for (const Value& v : items) ValueTreeFindOrAdd(&root, v);
    return root;
  }
  // The batch file inflated.
  static std::string Inflated(ResourceBatch* b) {
    // Flushing brings bytes still in the stdio buffer into the file. gzclose closes the descriptor
    // it was given, so it gets a duplicate and the batch keeps its own; the two share one file
    // offset, hence the seek to the start.
    fflush(b->file);
    int fd = dup(fileno(b->file));
    lseek(fd, 0, SEEK_SET);
    gzFile z = gzdopen(fd, "rb");
    std::string out;
    char buf[4096];
    int n;
    while ((n = gzread(z, buf, sizeof buf)) > 0) out.append(buf, n);
    gzclose(z);
    return out;
  }
  uint32_t DataLength(const Value& v) {
    ResourceCache* cache = nullptr;
    CacheFile* item = rs->ItemAndCacheAt(v.data, &cache);
    return cache->FindEntry(item->id)->length;
  }

  QorvaHome home;
  TempDir dir;
  MiniWorld w;
  WorldResources* rs = nullptr;
};

TEST_F(ResourceBatchTest, TheFileHoldsEachEntryWithImagesScrambled) {
  std::string text(300, 't'), png = "\x89PNG" + std::string(500, 'p');
  Value a = Add("a.txt", text), b = Add("b.png", png);
  Value missing = MakeValue(77, kValResource);   // no entry anywhere: skipped
  ValueTreeNode* request = Request({a, b, missing});
  ResourceBatch* batch = GetResourceBatch(request);
  ASSERT_NE(nullptr, batch);
  EXPECT_TRUE(batch->written);
  std::string bytes = Inflated(batch);
  EXPECT_EQ(batch->total, bytes.size());

  // Blocks: u32 length, the byte 1, the entry's header and data.
  size_t at = 0;
  int blocks = 0;
  uint32_t check = 0xFFFFFFFFu;
  while (at + 5 <= bytes.size()) {
    // The length is little-endian: 2C 01 00 00 is 300. The casts to uint8_t keep a byte of 0x80 or
    // more from turning negative, and the top byte is widened to 32 bits before its shift.
    uint32_t n = (uint8_t)bytes[at] | (uint8_t)bytes[at + 1] << 8 | (uint8_t)bytes[at + 2] << 16 | (uint32_t)(uint8_t)bytes[at + 3] << 24;
    ASSERT_EQ(1, bytes[at + 4]);
    ASSERT_LE(at + 5 + n, bytes.size());
    std::string entry = bytes.substr(at + 5, n);
    // The check runs on from block to block over header and data, leaving out the five bytes in
    // front.
    check = ResourceCrc(check, (const uint8_t*)entry.data(), (int)n);
    uint8_t kind = (uint8_t)entry[0];
    if ((kind & kResourceKindMask) == kResourcePng) {
      EXPECT_EQ(kResourcePng | kResourceScrambled, kind);
      std::string data = entry.substr(n - png.size());
      // The scrambler's seed is the CRC of the clear bytes, so it is computed from the source and
      // not from the scrambled data.
      uint32_t id = ResourceCrc(0xFFFFFFFFu, (const uint8_t*)png.data(), (int)png.size());
      StreamScrambler s;
      s.Seed(id);
      s.Decode((uint8_t*)data.data(), (int)data.size());
      EXPECT_EQ(png, data);
    } else {
      EXPECT_EQ(text, entry.substr(n - text.size()));
    }
    at += 5 + n;
    ++blocks;
  }
  EXPECT_EQ(2, blocks);
  EXPECT_EQ(check, batch->check);

  // The same request is served by the same batch.
  EXPECT_EQ(batch, GetResourceBatch(request));
  EXPECT_EQ(1u, batch->uses);
  ValueTreeFree(&request);
}

TEST_F(ResourceBatchTest, MatchScores) {
  Value a = Add("a.txt", std::string(1000, 'a')), b = Add("b.txt", std::string(1000, 'b'));
  Value c = Add("c.txt", std::string(696, 'c')), other = Add("d.txt", "d");
  ResourceBatch* batch = new ResourceBatch;
  EXPECT_TRUE(batch->Add(a));
  EXPECT_FALSE(batch->Add(a));   // one node
  batch->Add(b);
  batch->Add(c);
  ASSERT_TRUE(batch->WriteFile());
  ValueTreeNode* all = Request({a, b, c});
  ValueTreeNode* lacksC = Request({a, b});
  ValueTreeNode* stranger = Request({a, other});
  EXPECT_EQ(100, ResourceBatch::MatchScore(all, batch));
  // c has 696 of 2696 data bytes, about 25.8 percent. The prefixes and headers counted in total
  // lower that slightly, integer division leaves 25, and 100 - 25 is 75.
  EXPECT_EQ(100 - (int)(DataLength(c) * 100ull / batch->total), ResourceBatch::MatchScore(lacksC, batch));
  EXPECT_EQ(75, ResourceBatch::MatchScore(lacksC, batch));   // c is about a quarter of the batch
  // One item that the batch lacks brings the score to 0, however much else matches; surplus items
  // in the batch just lower it.
  EXPECT_EQ(0, ResourceBatch::MatchScore(stranger, batch));
  ResourceBatch empty;
  // An empty batch is a full match for an empty request and no match for one that asks for
  // something.
  EXPECT_EQ(0, ResourceBatch::MatchScore(lacksC, &empty));
  EXPECT_EQ(100, ResourceBatch::MatchScore(nullptr, &empty));
  batch->Release();
  for (ValueTreeNode* r : {all, lacksC, stranger}) ValueTreeFree(&r);
}

TEST_F(ResourceBatchTest, ATempFileThatCannotBeMadeIsReported) {
  Value a = Add("a.txt", "x");
  EnvGuard env;
  env.Set("HOME", "/dev/null/nohome");   // no cache directory can be made below it
  // The home directory is remembered, so it is forgotten here to make the new HOME count, and
  // again at the end to keep the unusable path from later tests.
  QorvaHome::Forget();
  RecordingDebugIO rec;
  ResourceBatch batch;
  batch.Add(a);
  EXPECT_FALSE(batch.WriteFile());
  EXPECT_TRUE(rec.Saw("BUG: Unable to allocate file for resource batching\n")) << rec.Joined();
  QorvaHome::Forget();
}

}  // namespace
