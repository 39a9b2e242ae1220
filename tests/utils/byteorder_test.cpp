// Byte-order packing in memory and value I/O on real files, including the keyed forms that
// compiled worlds and savefiles use.
#include "libvorn/utils/byteorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/testlib/testlib.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each case packs at offset 3 of a 16-byte buffer, so a packer that ignored *pos, or set it
// instead of adding to it, would fail. The longest case is 6 bytes and ends at 9, which keeps the
// check of buf[pos] in range.
TEST(ByteOrder, PackersWriteTheDocumentedBytesAndAdvance) {
  struct Case {
    const char* name;
    void (*pack)(uint8_t* buf, int* pos);
    Bytes bytes;
  };
  const Case cases[] = {
      {"U16LE", [](uint8_t* b, int* p) { PackU16LE(0x1234, b, p); }, {0x34, 0x12}},
      {"U16BE", [](uint8_t* b, int* p) { PackU16BE(0x1234, b, p); }, {0x12, 0x34}},
      {"U32LE", [](uint8_t* b, int* p) { PackU32LE(16909060, b, p); }, {4, 3, 2, 1}},
      {"U32BE", [](uint8_t* b, int* p) { PackU32BE(16909060, b, p); }, {1, 2, 3, 4}},
      {"FloatLE", [](uint8_t* b, int* p) { PackFloatLE(1.0f, b, p); }, {0, 0, 0x80, 0x3F}},
      {"String", [](uint8_t* b, int* p) { PackString("hi", b, p); }, {'h', 'i', 0}},
      {"Bytes", [](uint8_t* b, int* p) { PackBytes("\x01\x00\xFF", 3, b, p); }, {1, 0, 0xFF}},
      {"I16Array",
       [](uint8_t* b, int* p) {
         // In 16-bit two's complement, low byte first, -1 is FF FF, 0x0102 is 02 01 and -32768
         // (0x8000) is 00 80.
         const int16_t v[] = {-1, 0x0102, -32768};
         PackI16Array(v, 3, b, p);
       },
       {0xFF, 0xFF, 0x02, 0x01, 0x00, 0x80}},
  };
  for (const Case& c : cases) {
    uint8_t buf[16];
    // 0xEE occurs in none of the expected byte lists, so a stray write just before or after the
    // packed value shows up in the two guard checks below.
    memset(buf, 0xEE, sizeof buf);
    int pos = 3;
    c.pack(buf, &pos);
    EXPECT_EQ(pos, 3 + static_cast<int>(c.bytes.size())) << c.name;
    EXPECT_EQ(Bytes(buf + 3, buf + pos), c.bytes) << c.name;
    EXPECT_EQ(buf[2], 0xEE) << c.name;
    EXPECT_EQ(buf[pos], 0xEE) << c.name;
  }
}

// The buffer carries no tags or lengths, so the reads must come in the order of the writes. The
// values take 2+2+4+4+4+1+5+6+3 = 31 of the 64 bytes, and the final position must match the packed
// one.
TEST(ByteOrder, UnpackersReadBackWhatWasPacked) {
  uint8_t buf[64];
  int pos = 0;
  PackU16LE(0xBEEF, buf, &pos);
  PackU16BE(0xBEEF, buf, &pos);
  PackU32LE(0xDEADBEEF, buf, &pos);
  PackU32BE(0xDEADBEEF, buf, &pos);
  PackFloatLE(-2.5f, buf, &pos);
  PackString("", buf, &pos);
  PackString("name", buf, &pos);
  const int16_t in[] = {-1, 7, -300};
  PackI16Array(in, 3, buf, &pos);
  PackBytes("xyz", 3, buf, &pos);
  const int end = pos;

  pos = 0;
  EXPECT_EQ(UnpackU16LE(buf, &pos), 0xBEEF);
  EXPECT_EQ(UnpackU16BE(buf, &pos), 0xBEEF);
  EXPECT_EQ(UnpackU32LE(buf, &pos), 0xDEADBEEFu);
  EXPECT_EQ(UnpackU32BE(buf, &pos), 0xDEADBEEFu);
  EXPECT_EQ(UnpackFloatLE(buf, &pos), -2.5f);
  // SkipString returns the length without the NUL but moves past it: the empty string gives 0 and
  // still takes one byte.
  int before = pos;
  EXPECT_EQ(SkipString(buf, &pos), 0);
  EXPECT_EQ(pos, before + 1);
  char name[8];
  UnpackString(name, buf, &pos);
  EXPECT_STREQ(name, "name");
  int16_t out[3];
  UnpackI16Array(out, 3, buf, &pos);
  EXPECT_EQ(out[0], -1);
  EXPECT_EQ(out[1], 7);
  EXPECT_EQ(out[2], -300);
  char tail[3];
  UnpackBytes(tail, 3, buf, &pos);
  EXPECT_EQ(std::string(tail, 3), "xyz");
  EXPECT_EQ(pos, end);

  // Bytes written by hand check the sign without help from the packer, so that an error made alike
  // in both directions cannot cancel out.
  const uint8_t minusOne[] = {0xFF, 0xFF};
  int p = 0;
  int16_t v;
  UnpackI16Array(&v, 1, minusOne, &p);
  EXPECT_EQ(v, -1);
}

// Keeps one file, data.bin, in a temporary directory. Opening it with "wb" empties it, so a test
// can reuse it for several rounds.
class ByteOrderFile : public ::testing::Test {
protected:
  // The caller owns the stream and has to close it before calling Contents(), or bytes still in
  // the stdio buffer would be missing. EXPECT is used because ASSERT macros cannot return from a
  // non-void function.
  FILE* Open(const char* mode) {
    FILE* f = fopen(dir.Sub("data.bin").c_str(), mode);
    EXPECT_NE(f, nullptr);
    return f;
  }
  std::string Contents() { return vorntest::ReadFile(dir.Sub("data.bin")); }
  vorntest::TempDir dir;
};

TEST_F(ByteOrderFile, StreamValuesAreLittleEndianOnDisk) {
  FILE* f = Open("wb");
  WriteU16LE(0x1234, f);
  WriteU32LE(0x01020304, f);
  EXPECT_EQ(WriteBytes("ab", 2, f), 2);
  // The key is XORed in before the bytes are split: 0x1234 ^ 0xFFFF is 0xEDCB, which lies on disk
  // as CB ED.
  WriteU16Keyed(0x1234, f, 0xFFFF);
  fclose(f);
  // The literal is split around "ab" because a and b are hex digits and would otherwise be taken
  // into the \x01 escape.
  EXPECT_EQ(Contents(), std::string("\x34\x12\x04\x03\x02\x01" "ab" "\xCB\xED", 10));

  f = Open("wb");
  WriteU32LE(0x3FC00000, f);   // 1.5f
  fclose(f);
  f = Open("rb");
  EXPECT_EQ(ReadFloatLE(f), 1.5f);
  fclose(f);
}

TEST_F(ByteOrderFile, ReadersGiveBackWhatWasWrittenAndShowTheEnd) {
  FILE* f = Open("wb");
  WriteU16LE(0xA55A, f);
  WriteU32LE(0xCAFEF00D, f);
  WriteU16Keyed(0x0102, f, 0x7777);
  // A single odd byte after the 8 bytes of whole values leaves the last 16-bit read half supplied.
  fputc(0x42, f);
  fclose(f);

  f = Open("rb");
  EXPECT_EQ(ReadU16LE(f), 0xA55A);
  EXPECT_EQ(ReadU32LE(f), 0xCAFEF00Du);
  EXPECT_EQ(ReadU16Keyed(f, 0x7777), 0x0102);
  // Reading exactly up to a position does not set the end flag; only an attempt to read beyond the
  // last byte does.
  EXPECT_FALSE(feof(f));
  // One byte left: the missing one reads as EOF's low byte and the stream shows the end.
  EXPECT_EQ(ReadU16LE(f), 0xFF42);
  EXPECT_TRUE(feof(f));
  char buf[4];
  EXPECT_EQ(ReadBytes(buf, 4, f), 0);
  fclose(f);
}

TEST_F(ByteOrderFile, ScrambledBytesRoundTripOnlyWithTheSameKey) {
  std::string text;
  for (int i = 0; i < 600; ++i) text += static_cast<char>(i * 7);
  // Key 0 must change the text as well, since the step still varies with the position. Only the
  // low byte of the sum counts, so 4096 acts like 0, and -3 works through its unsigned form with
  // low byte 0xFD.
  for (int key : {0, 1, 0x5B, 255, 4096, -3, 0x7FFFFFFF}) {
    FILE* f = Open("wb");
    EXPECT_EQ(WriteScrambledBytes(text.data(), static_cast<int>(text.size()), f, key), 600);
    fclose(f);
    std::string disk = Contents();
    ASSERT_EQ(disk.size(), text.size());
    EXPECT_NE(disk, text) << key;
    // Byte i went through the low 8 bits of key + i * step.
    for (int i : {0, 1, 299, 599})
      EXPECT_EQ(static_cast<uint8_t>(disk[i]),
                static_cast<uint8_t>(static_cast<uint8_t>(text[i]) ^
                                     static_cast<uint8_t>(static_cast<unsigned>(key) + i * kScrambleStep)))
          << key << " at " << i;

    std::vector<char> back(text.size());
    f = Open("rb");
    EXPECT_EQ(ReadScrambledBytes(back.data(), static_cast<int>(back.size()), f, key), 600);
    fclose(f);
    EXPECT_EQ(std::string(back.begin(), back.end()), text) << key;

    f = Open("rb");
    // Flipping the lowest bit moves the key by one, which changes the low byte of the sum at every
    // position.
    ReadScrambledBytes(back.data(), static_cast<int>(back.size()), f, key ^ 1);
    fclose(f);
    EXPECT_NE(std::string(back.begin(), back.end()), text) << key;
  }

  // A short file: what is missing stays zero and the count says how much was there.
  FILE* f = Open("wb");
  WriteScrambledBytes("abc", 3, f, 9);
  fclose(f);
  char buf[6];
  // Filling with 'x' first proves that the zeros after "abc" come from the reader.
  memset(buf, 'x', sizeof buf);
  f = Open("rb");
  EXPECT_EQ(ReadScrambledBytes(buf, 6, f, 9), 3);
  fclose(f);
  EXPECT_EQ(std::string(buf, 6), std::string("abc\0\0\0", 6));
}

// The word-at-a-time scrambling in memory against the rule byte by byte: every length around the
// 8-byte steps and the 256-byte period of the steps, keys whose low byte carries into the next
// bits, and bytes that carry when the key is added.
TEST(ByteOrder, ScrambleInMemoryMatchesTheRuleAtEveryLengthAndKey) {
  Bytes data(600);
  // i * 37 alone repeats every 256 bytes. The shifted term breaks that: byte 0 is 0 while byte 256
  // is 32.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
  for (int key : {0, 1, 0x7F, 0x80, 0xFF, 0x5B, 0x1FF, -1, -256, 0x7FFFFFFF}) {
    for (int n : {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 63, 64, 65, 255, 256, 257, 263, 264, 265, 599}) {
      Bytes expected(data.begin(), data.begin() + n);
      for (int i = 0; i < n; ++i)
        expected[i] ^= static_cast<uint8_t>(static_cast<unsigned>(key) + static_cast<unsigned>(i) * kScrambleStep);
      Bytes inPlace(data.begin(), data.begin() + n);
      ScrambleBytes(inPlace.data(), n, key);
      EXPECT_EQ(inPlace, expected) << "key " << key << " length " << n;
      // The copy leaves the bytes around its output alone.
      Bytes out(n + 16, 0xAA);
      // The output has 8 spare bytes on either side, one whole word, so a word-sized store that
      // overshoots is caught.
      ScrambleCopy(out.data() + 8, data.data(), n, key);
      EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 8 + n), expected) << "key " << key << " length " << n;
      EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), Bytes(8, 0xAA)) << n;
      EXPECT_EQ(Bytes(out.end() - 8, out.end()), Bytes(8, 0xAA)) << n;
      // Scrambling twice with the same key gives the bytes back.
      ScrambleBytes(inPlace.data(), n, key);
      EXPECT_EQ(inPlace, Bytes(data.begin(), data.begin() + n)) << "key " << key << " length " << n;
    }
  }
}

}  // namespace
