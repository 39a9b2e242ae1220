#include "libvorn/utils/rscid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/testlib/testlib.h"

namespace {

using vorntest::TempDir;

// Bit-at-a-time CRC straight from the polynomial, to check the table-driven one against.
uint32_t SlowCrc(uint32_t crc, const std::vector<uint8_t>& data) {
  for (uint8_t b : data) {
    crc ^= static_cast<uint32_t>(b) << 24;
    for (int i = 0; i < 8; i++) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0xAFu : crc << 1;
  }
  return crc;
}

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

FILE* FileWith(const std::vector<uint8_t>& data) {
  FILE* f = tmpfile();
  if (f) {
    fwrite(data.data(), 1, data.size(), f);
    fflush(f);
  }
  return f;
}

TEST(ResourceCrc, CheckValuesAndChaining) {
  struct Case {
    uint32_t start;
    const char* text;
    uint32_t expect;
  };
  const Case cases[] = {
      {0, "123456789", 0xBD0BE338u},
      {0xFFFFFFFFu, "123456789", 0xA5FD3138u},
      {0xFFFFFFFFu, "", 0xFFFFFFFFu},
      {0x12345678u, "", 0x12345678u},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResourceCrc(c.start, c.text, static_cast<int>(strlen(c.text))), c.expect) << c.text;
  EXPECT_EQ(ResourceCrc(7, nullptr, 10), 7u);
  EXPECT_EQ(ResourceCrc(7, "abc", -1), 7u);

  // Any split of the input, fed as a chain, gives the one-piece value; and the table agrees with
  // the polynomial bit by bit (bytes with the top bit set included).
  std::vector<uint8_t> data = RandomBytes(1000, 1);
  uint32_t whole = ResourceCrc(0xFFFFFFFFu, data.data(), static_cast<int>(data.size()));
  EXPECT_EQ(whole, SlowCrc(0xFFFFFFFFu, data));
  for (int cut : {1, 333, 999}) {
    uint32_t a = ResourceCrc(0xFFFFFFFFu, data.data(), cut);
    EXPECT_EQ(ResourceCrc(a, data.data() + cut, static_cast<int>(data.size()) - cut), whole) << cut;
  }
  // Eight bytes go in one step: every length around the steps, from every alignment.
  for (int at = 0; at < 8; at++)
    for (int n = 0; n <= 40; n++) {
      std::vector<uint8_t> piece(data.begin() + at, data.begin() + at + n);
      EXPECT_EQ(ResourceCrc(0x9E3779B9u, data.data() + at, n), SlowCrc(0x9E3779B9u, piece))
          << at << " " << n;
    }
}

TEST(ResourceCrc, TextSkipsCarriageReturns) {
  const uint32_t s = 0xFFFFFFFFu;
  EXPECT_EQ(ResourceCrcText(s, "a\r\nb", 4), ResourceCrc(s, "a\nb", 3));
  EXPECT_EQ(ResourceCrcText(s, "line\r\nline two\r\n", 17), ResourceCrc(s, "line\nline two\n", 15));
  EXPECT_EQ(ResourceCrcText(s, "\r\r\r", 3), s);
  EXPECT_EQ(ResourceCrcText(0, "123456789", 9), 0xBD0BE338u);
}

TEST(ResourceCrc, FilesHashFromTheStartToTheEnd) {
  std::vector<uint8_t> data = RandomBytes(3000, 2);   // three 1024-byte pieces, the last short
  uint32_t expect = ResourceCrc(0xFFFFFFFFu, data.data(), static_cast<int>(data.size()));
  FILE* f = FileWith(data);
  ASSERT_NE(f, nullptr);
  fseek(f, 1234, SEEK_SET);
  EXPECT_EQ(ResourceCrcFile(0xFFFFFFFFu, f), expect);
  EXPECT_EQ(ftell(f), 3000);
  EXPECT_EQ(ResourceCrcFile(0xFFFFFFFFu, f), expect) << "a second call rewinds again";
  fclose(f);
  EXPECT_EQ(ResourceCrcFile(5, nullptr), 5u);

  TempDir dir;
  std::string path = dir.Write("r.bin", std::string(data.begin(), data.end()));
  std::string empty = dir.Write("empty.bin", "");
  EXPECT_EQ(ResourceCrcPath(0xFFFFFFFFu, path.c_str()), expect);
  EXPECT_EQ(ResourceCrcPath(0xFFFFFFFFu, empty.c_str()), 0xFFFFFFFFu);
  EXPECT_EQ(ResourceCrcPath(9, dir.Sub("missing.bin").c_str()), 9u);
  EXPECT_EQ(ResourceCrcPath(9, nullptr), 9u);
}

TEST(StreamScrambler, KnownOutputsFixTheStoredForm) {
  // Values of the published integer hash and of the scrambler built on it; stored caches and
  // clients depend on every one of them.
  EXPECT_EQ(StreamScrambler::Hash(0), 0x6b4ed927u);
  EXPECT_EQ(StreamScrambler::Hash(1), 0xb48681b6u);
  EXPECT_EQ(StreamScrambler::Hash(0xFFFFFFFFu), 0xfe64c182u);
  EXPECT_EQ(StreamScrambler::Hash(0x12345678u), 0x027c5489u);

  uint8_t buf[] = "123456789";
  const uint8_t expect[9] = {0x31, 0x6e, 0x92, 0x5d, 0x1d, 0x16, 0x82, 0x60, 0xc8};
  StreamScrambler s;
  EXPECT_EQ(s.Encode(buf, 9), 1);
  EXPECT_EQ(memcmp(buf, expect, 9), 0);

  struct Id {
    uint32_t id, stored;
  };
  for (Id c : {Id{0, 0x904be0c3u}, Id{1, 0x3b9d5dc2u}, Id{0xFFFFFFFFu, 0x54e9e83cu}, Id{0xA5FD3138u, 0x8c8b21fbu}})
    EXPECT_EQ(ScrambleResourceId(c.id), c.stored) << std::hex << c.id;
}

TEST(StreamScrambler, PiecesOfAnySizeRoundTrip) {
  std::vector<uint8_t> plain = RandomBytes(5000, 3);
  std::vector<uint8_t> once = plain;
  StreamScrambler enc;
  enc.Seed(0xDEADBEEFu);
  enc.Encode(once.data(), static_cast<int>(once.size()));
  EXPECT_NE(once, plain);

  // Encoding in uneven pieces gives the same bytes as one call.
  std::vector<uint8_t> pieces = plain;
  enc.Reset();
  size_t at = 0;
  for (size_t step : {1u, 7u, 1000u, 2u, 3990u}) {
    enc.Encode(pieces.data() + at, static_cast<int>(step));
    at += step;
  }
  ASSERT_EQ(at, plain.size());
  EXPECT_EQ(pieces, once);

  // Decoding in two uneven calls with a scrambler of its own restores the data.
  StreamScrambler dec;
  dec.Seed(0xDEADBEEFu);
  std::vector<uint8_t> back = once;
  dec.Decode(back.data(), 3);
  dec.Decode(back.data() + 3, static_cast<int>(back.size()) - 3);
  EXPECT_EQ(back, plain);
  EXPECT_EQ(dec.state, enc.state) << "both directions hash the scrambled bytes";

  // Encoding is not its own inverse: it only happens to restore the first byte.
  std::vector<uint8_t> twice = once;
  enc.Reset();
  enc.Encode(twice.data(), static_cast<int>(twice.size()));
  EXPECT_EQ(twice[0], plain[0]);
  EXPECT_NE(twice, plain);
}

TEST(StreamScrambler, CopyFileInPlaceAndBetweenFiles) {
  std::vector<uint8_t> plain = RandomBytes(3000, 4);   // pieces of 1024, 1024 and 952
  std::vector<uint8_t> expect = plain;
  StreamScrambler ref;
  ref.Seed(77);
  ref.Encode(expect.data(), static_cast<int>(expect.size()));

  FILE* f = FileWith(plain);
  ASSERT_NE(f, nullptr);
  StreamScrambler s;
  s.Seed(77);
  s.state = 12345;   // CopyFile starts from the seed whatever the state was
  rewind(f);
  ASSERT_TRUE(s.EncodeFile(f, f, 3000));
  EXPECT_EQ(ftell(f), 3000);
  std::vector<uint8_t> got(3000);
  rewind(f);
  ASSERT_EQ(fread(got.data(), 1, got.size(), f), got.size());
  EXPECT_EQ(got, expect);

  // Decoding into a second file at its own position restores the plain bytes there.
  FILE* out = tmpfile();
  ASSERT_NE(out, nullptr);
  fwrite("HDR", 1, 3, out);
  rewind(f);
  ASSERT_TRUE(s.DecodeFile(f, out, 3000));
  fflush(out);
  std::vector<uint8_t> back(3003);
  rewind(out);
  ASSERT_EQ(fread(back.data(), 1, back.size(), out), back.size());
  EXPECT_EQ(memcmp(back.data(), "HDR", 3), 0);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.begin() + 3));

  // An input that ends early fails; what was read is converted and written.
  FILE* out2 = tmpfile();
  ASSERT_NE(out2, nullptr);
  fseek(f, 2000, SEEK_SET);
  EXPECT_EQ(s.CopyFile(f, out2, 3000, 1), 0);
  fflush(out2);
  EXPECT_EQ(ftell(out2), 1000);
  EXPECT_EQ(s.CopyFile(nullptr, out2, 10, 0), 0);
  fclose(out2);
  fclose(out);
  fclose(f);
}

TEST(StreamScrambler, StoredIdsRoundTrip) {
  std::mt19937 rng(5);
  std::vector<uint32_t> ids = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  for (int i = 0; i < 200; i++) ids.push_back(rng());
  for (uint32_t id : ids) {
    uint8_t scratch[4] = {0, 0, 0, 0};
    uint32_t stored = ScrambleResourceId(id, scratch);
    EXPECT_EQ(stored, ScrambledResourceId(id));
    // The scratch holds the stored form's little-endian bytes.
    EXPECT_EQ(scratch[0] | scratch[1] << 8 | scratch[2] << 16 | static_cast<uint32_t>(scratch[3]) << 24, stored);
    EXPECT_EQ(UnscrambleResourceId(stored), id) << std::hex << id;
  }
}

TEST(CRCMap, OrdersIdsUnsigned) {
  Bag bag;
  for (uint32_t id : {0x80000000u, 1u, 0xFFFFFFFFu, 0u}) {
    CRCMap item(id, id ^ 0x55u);
    ASSERT_NE(bag.Insert(&item), nullptr);
  }
  std::vector<uint32_t> order;
  for (BagItem* it = bag.First(); it; it = bag.Next(it)) order.push_back(CRCMap::Of(it)->id);
  EXPECT_EQ(order, (std::vector<uint32_t>{0u, 1u, 0x80000000u, 0xFFFFFFFFu}));
  CRCMap key(0x80000000u, 0);
  CRCMap* found = CRCMap::Of(bag.Find(&key));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->value, 0x80000055u);
}

}  // namespace
