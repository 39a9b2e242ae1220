// MD5 against the RFC 1321 vectors (whole, piecewise and from files), DES crypt against the
// system's crypt(3) for salts of its alphabet and by salt equivalence outside it.
#include "libvorn/utils/md5crypt.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

struct Vector {
  const char* text;
  const char* hex;
};

const Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

std::string Hex(const uint8_t d[16]) {
  char out[33];
  for (int i = 0; i < 16; i++) snprintf(out + 2 * i, 3, "%02x", d[i]);
  return out;
}

}  // namespace

TEST(Md5, MatchesRfc1321WholeAndInPieces) {
  for (const Vector& v : kRfc1321) {
    SCOPED_TRACE(v.text);
    EXPECT_STREQ(Md5Hex(v.text), v.hex);
    EXPECT_STREQ(Md5HexOfBuffer(v.text, (int)strlen(v.text)), v.hex);
    // Fed in uneven pieces, so that the 64-byte buffer is filled across calls.
    for (int piece : {1, 3, 63, 64, 65}) {
      Md5Context c;
      Md5Init(&c);
      int n = (int)strlen(v.text);
      for (int at = 0; at < n; at += piece) Md5Update(&c, v.text + at, std::min(piece, n - at));
      Md5Update(&c, v.text, 0);
      Md5Update(&c, v.text, -5);
      uint8_t d[16];
      Md5Final(&c, d);
      EXPECT_EQ(Hex(d), v.hex) << "piece " << piece;
    }
  }
}

TEST(Md5, NullInputsAndSharedBuffer) {
  EXPECT_STREQ(Md5Hex(nullptr), "");
  EXPECT_STREQ(Md5HexOfBuffer(nullptr, 4), "");
  EXPECT_STREQ(Md5HexOfFile(nullptr), "");
  const char* first = Md5Hex("a");
  std::string kept = first;
  const char* second = Md5HexOfBuffer("abc", 3);
  EXPECT_EQ(first, second);  // one buffer, overwritten
  EXPECT_STREQ(first, "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(kept, "0cc175b9c0f1b6a831c399e269772661");
  // Bytes after an embedded NUL count for the buffer form.
  EXPECT_STRNE(Md5HexOfBuffer("a\0b", 3), "0cc175b9c0f1b6a831c399e269772661");
}

TEST(Md5, FilesFromTheirCurrentPosition) {
  TempDir dir;
  // A file of several 1024-byte pieces plus a tail, read from the start and from the middle.
  std::string big;
  for (int i = 0; i < 5000; i++) big += (char)(i * 7 + 3);
  struct Case {
    std::string content;
    long start;
    std::string expected;
  } cases[] = {
      {"", 0, "d41d8cd98f00b204e9800998ecf8427e"},
      {"message digest", 0, "f96b697d7cb7938d525a2f31aaf161d0"},
      {"XXXXXXXmessage digest", 7, "f96b697d7cb7938d525a2f31aaf161d0"},
      {big, 0, Md5HexOfBuffer(big.data(), (int)big.size())},
      {big, 1500, Md5HexOfBuffer(big.data() + 1500, (int)big.size() - 1500)},
      {big, 5000, "d41d8cd98f00b204e9800998ecf8427e"},
  };
  for (const Case& c : cases) {
    std::string path = dir.Write("f.bin", c.content);
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    fseek(f, c.start, SEEK_SET);
    EXPECT_STREQ(Md5HexOfFile(f), c.expected.c_str()) << c.content.size() << "@" << c.start;
    fclose(f);
  }
  // Data just written through the same FILE is hashed too.
  FILE* f = tmpfile();
  ASSERT_TRUE(f);
  fputs("abc", f);
  rewind(f);
  fputs("a", f);
  fseek(f, 0, SEEK_SET);
  EXPECT_STREQ(Md5HexOfFile(f), "900150983cd24fb0d6963f7d28e17f72");
  fclose(f);
}

TEST(UnixCrypt, MatchesSystemCryptForSaltsOfItsAlphabet) {
  static const char kAlphabet[] =
      "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const char* passwords[] = {"", "a", "password", "secret12", "Hello, World", "\x81\xff~x"};
  for (int i = 0; i < 64; i++) {
    // Every character in both salt positions, against a second character that varies too.
    char salts[2][3] = {{kAlphabet[i], kAlphabet[(i * 5 + 7) % 64], 0},
                        {kAlphabet[(i * 11 + 3) % 64], kAlphabet[i], 0}};
    for (const char* salt : salts)
      for (const char* pw : passwords) {
        std::string expected = crypt(pw, salt);
        EXPECT_EQ(UnixCrypt(pw, salt), expected) << "pw '" << pw << "' salt " << salt;
      }
  }
}

TEST(UnixCrypt, PasswordAndSaltEdges) {
  std::string eight = UnixCrypt("abcdefgh", "Kw");
  EXPECT_EQ(eight.size(), 13u);
  EXPECT_EQ(eight.substr(0, 2), "Kw");
  EXPECT_EQ(UnixCrypt("abcdefghIJKLMN", "Kw"), eight);  // only 8 characters count
  EXPECT_EQ(UnixCrypt("abcdefg", "Kw") == eight, false);
  // The eighth bit of a character does not count.
  EXPECT_EQ(std::string(UnixCrypt("\xe1\x62", "Kw")), UnixCrypt("ab", "Kw"));
  // A missing salt is filled up with '.'.
  EXPECT_EQ(std::string(UnixCrypt("pw", "")), crypt("pw", ".."));
  EXPECT_EQ(std::string(UnixCrypt("pw", nullptr)), crypt("pw", ".."));
  EXPECT_EQ(std::string(UnixCrypt("pw", "a")), crypt("pw", "a."));
  EXPECT_EQ(std::string(UnixCrypt(nullptr, "ab")), crypt("", "ab"));
  // Characters after the two salt characters are ignored.
  EXPECT_EQ(std::string(UnixCrypt("pw", "abXYZ")), crypt("pw", "ab"));
}

TEST(UnixCrypt, SaltsOutsideTheAlphabetActAsTheirEquivalentSalt) {
  // The salt keeps its characters in the result; the rest equals the crypt under the salt of the
  // same 12 salt bits (worked out by hand from the character arithmetic).
  struct Case {
    const char* salt;
    const char* equivalent;
  } cases[] = {{"!{", "nz"}, {"{!", ".n"}, {"[`", "af"}, {" ~", "mz"}};
  for (const Case& c : cases)
    for (const char* pw : {"", "password", "x"}) {
      std::string got = UnixCrypt(pw, c.salt);
      std::string oracle = crypt(pw, c.equivalent);
      EXPECT_EQ(got.substr(0, 2), c.salt);
      EXPECT_EQ(got.substr(2), oracle.substr(2)) << c.salt << " pw " << pw;
    }
}
