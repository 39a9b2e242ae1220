// Gzip members: written ones checked by gzip -t and zlib's gzread, read back in pieces of every
// size, headers with each optional field, the header and trailer reports, damaged and truncated
// data, members that follow each other, and a failing output file.
#include "libvorn/utils/zstream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "libvorn/utils/debugio.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;

namespace {

class Reports : public DebugIO {
public:
  void DebugIO_Event(const char* text) override { lines.push_back(text); }
  std::string All() const {
    std::string s;
    for (auto& l : lines) s += l;
    return s;
  }
  std::vector<std::string> lines;
};

std::string Sample(size_t n, bool compressible) {
  std::string s;
  uint32_t x = 12345;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245 + 12345;
    s += compressible ? (char)("abc\r\ndef "[i % 9]) : (char)(x >> 16);
  }
  return s;
}

std::string RawDeflate(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = (Bytef*)data.data();
  z.avail_in = (uInt)data.size();
  z.next_out = (Bytef*)out.data();
  z.avail_out = (uInt)out.size();
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string U32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; i++) s += (char)(v >> (8 * i));
  return s;
}

std::string Trailer(const std::string& data) {
  return U32((uint32_t)crc32(0, (const Bytef*)data.data(), (uInt)data.size())) +
         U32((uint32_t)data.size());
}

std::string Header(uint8_t flags) {
  std::string h("\x1f\x8b\x08", 3);
  h += (char)flags;
  h += std::string("\x00\x00\x00\x00\x00\x03", 6);
  return h;
}

std::string Member(const std::string& data) { return Header(0) + RawDeflate(data) + Trailer(data); }

// Writes data as one member with ZStream (in pieces of the given size) and returns the file path.
std::string WriteMember(const TempDir& dir, const std::string& name, const std::string& data,
                        size_t piece, int level = -1) {
  std::string path = dir.Sub(name);
  FILE* f = fopen(path.c_str(), "wb");
  EXPECT_TRUE(f);
  ZStream z;
  EXPECT_EQ(z.BeginWrite(level, f), 1);
  for (size_t at = 0; at < data.size(); at += piece)
    EXPECT_EQ(z.Write(data.data() + at, (uint32_t)std::min(piece, data.size() - at)), 1);
  EXPECT_EQ(z.Write(data.data(), 0), 1);
  EXPECT_EQ(z.EndWrite(), 1);
  EXPECT_EQ(z.error, 0);
  fclose(f);
  return path;
}

struct ReadResult {
  std::string output;
  int error;
  uint64_t length;
};

// Feeds the stream to ZStream::Read: a first piece of `first` bytes, then pieces of `piece`.
ReadResult ReadStream(const std::string& gz, size_t first, size_t piece, bool end = true) {
  FILE* out = tmpfile();
  EXPECT_TRUE(out);
  fputs("keep", out);  // bytes before the base offset stay
  ZStream z;
  EXPECT_EQ(z.BeginRead(out, 4), 1);
  size_t at = 0;
  size_t n = std::min(first, gz.size());
  z.Read(gz.data(), (uint32_t)n);
  for (at = n; at < gz.size() && !z.error; at += piece)
    z.Read(gz.data() + at, (uint32_t)std::min(piece, gz.size() - at));
  if (end) z.EndRead();
  ReadResult r{"", z.error, z.OutputLength()};
  fflush(out);
  rewind(out);
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, out)) > 0) r.output.append(buf, got);
  fclose(out);
  EXPECT_EQ(r.output.substr(0, 4), "keep");
  r.output.erase(0, 4);
  return r;
}

}  // namespace

TEST(ZStream, WrittenMemberIsValidForGzipAndZlib) {
  TempDir dir;
  struct Case {
    std::string data;
    size_t piece;
    int level;
  } cases[] = {
      {"", 1, -1},
      {"hello", 5, 1},
      {Sample(100000, true), 777, 1},
      {Sample(20000, false), 3072, 9},  // incompressible: output blocks fill up
      {Sample(5000, false), 1, 6},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string path = WriteMember(dir, "m" + std::to_string(i++) + ".gz", c.data, c.piece, c.level);
    std::string out;
    EXPECT_EQ(RunCommand("gzip -t '" + path + "' 2>&1", &out), 0) << out;
    gzFile g = gzopen(path.c_str(), "rb");
    ASSERT_TRUE(g);
    std::string back;
    char buf[8192];
    int got;
    while ((got = gzread(g, buf, sizeof buf)) > 0) back.append(buf, got);
    EXPECT_EQ(got, 0);
    gzclose(g);
    EXPECT_EQ(back, c.data);
    std::string file = ReadFile(path);
    EXPECT_EQ(file.substr(0, 10), std::string((const char*)kGzipHeader, 10));
  }
}

TEST(ZStream, ReadsBackPieceByPiece) {
  std::string data = Sample(60000, true) + Sample(9000, false);
  std::string gz = Member(data);
  // First piece: header only, header plus a little, everything; then pieces of various sizes.
  size_t firsts[] = {10, 11, 200, gz.size()};
  size_t pieces[] = {1, 7, 1023, 1024, 1025, 5000};
  for (size_t first : firsts)
    for (size_t piece : pieces) {
      ReadResult r = ReadStream(gz, first, piece);
      EXPECT_EQ(r.error, 0) << first << "/" << piece;
      EXPECT_EQ(r.length, data.size());
      EXPECT_TRUE(r.output == data) << first << "/" << piece;
    }
  // A member written by ZStream reads back the same way.
  TempDir dir;
  std::string path = WriteMember(dir, "w.gz", data, 4096, 1);
  ReadResult r = ReadStream(ReadFile(path), 64, 333);
  EXPECT_EQ(r.error, 0);
  EXPECT_TRUE(r.output == data);
}

TEST(ZStream, OptionalHeaderFields) {
  std::string data = "optional header fields";
  std::string body = RawDeflate(data) + Trailer(data);
  struct Case {
    const char* name;
    std::string header;
  } cases[] = {
      {"extra", Header(4) + std::string("\x03\x00xyz", 5)},
      {"name", Header(8) + std::string("file.txt\0", 9)},
      {"comment", Header(16) + std::string("a comment\0", 10)},
      {"header crc", Header(2) + "\x12\x34"},
      {"all", Header(4 | 8 | 16 | 2) + std::string("\x01\x00Q", 3) + std::string("n\0", 2) +
                  std::string("c\0", 2) + std::string("\0\0", 2)},
  };
  for (const Case& c : cases) {
    ReadResult r = ReadStream(c.header + body, c.header.size() + 3, 2);
    EXPECT_EQ(r.error, 0) << c.name;
    EXPECT_EQ(r.output, data) << c.name;
  }
}

TEST(ZStream, InvalidHeadersAreReported) {
  std::string rest = RawDeflate("x") + Trailer("x");
  struct Case {
    const char* name;
    std::string first;
    const char* report;
  } cases[] = {
      {"short first piece", Header(0).substr(0, 9), "BUG: Invalid gzip header (position = 0)\n"},
      {"magic", "\x1f\x8c" + Header(0).substr(2) + rest, "BUG: Invalid gzip header (position = 0)\n"},
      {"method", "\x1f\x8b\x07" + Header(0).substr(3) + rest,
       "BUG: Invalid gzip header (position = 0)\n"},
      {"flag 32", Header(32) + rest, "BUG: Invalid gzip header (position = 0)\n"},
      {"extra cut", Header(4) + "\x05", "BUG: Invalid gzip header (position = 10)\n"},
      {"extra too long", Header(4) + std::string("\x09\x00" "abc", 5),
       "BUG: Invalid gzip header (position = 12)\n"},
      {"header crc at end", Header(2) + "\x01\x02", "BUG: Invalid gzip header (position = 12)\n"},
      {"header crc and one byte", Header(2) + "\x01\x02" + rest.substr(0, 1),
       "BUG: Invalid gzip header (position = 12)\n"},
  };
  for (const Case& c : cases) {
    Reports reports;
    FILE* out = tmpfile();
    ZStream z;
    ASSERT_EQ(z.BeginRead(out, 0), 1);
    EXPECT_EQ(z.Read(c.first.data(), (uint32_t)c.first.size()), 0) << c.name;
    EXPECT_EQ(z.error, 1) << c.name;
    EXPECT_EQ(reports.All(), c.report) << c.name;
    EXPECT_EQ(z.Read(rest.data(), (uint32_t)rest.size()), 0);  // the flag sticks
    z.EndRead();
    fclose(out);
  }
  // A header that fills the whole first piece is fine: the data follows in the next.
  Reports reports;
  ReadResult r = ReadStream(Header(8) + std::string("n\0", 2) + rest, 12, 100);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.output, "x");
  EXPECT_EQ(reports.All(), "");
}

TEST(ZStream, TrailerChecks) {
  std::string data = Sample(3000, true);
  std::string deflated = RawDeflate(data);
  uint32_t crc = (uint32_t)crc32(0, (const Bytef*)data.data(), (uInt)data.size());
  char good[200], badLength[200], badCrc[200];
  snprintf(badLength, sizeof badLength,
           "BUG: Compression checksum does not match (crc=%lu/%lu, length=3000/2999)\n",
           (unsigned long)crc, (unsigned long)crc);
  snprintf(badCrc, sizeof badCrc,
           "BUG: Compression checksum does not match (crc=%lu/%lu, length=3000/3000)\n",
           (unsigned long)crc, (unsigned long)(crc ^ 1));
  good[0] = 0;
  struct Case {
    std::string trailer;
    const char* report;
  } cases[] = {
      {U32(crc) + U32(3000), good},
      {U32(crc) + U32(2999), badLength},
      {U32(crc ^ 1) + U32(3000), badCrc},
  };
  for (const Case& c : cases) {
    std::string gz = Header(0) + deflated + c.trailer;
    // Whole, and with the trailer arriving in later pieces after the deflate data ended.
    for (size_t split : {(size_t)0, (size_t)3, (size_t)7}) {
      Reports reports;
      FILE* out = tmpfile();
      ZStream z;
      ASSERT_EQ(z.BeginRead(out, 0), 1);
      size_t head = gz.size() - 8 + split;
      z.Read(gz.data(), (uint32_t)(split ? head : gz.size()));
      if (split) {
        EXPECT_EQ(z.expectingChecksum, 1);
        EXPECT_EQ(reports.All(), "");  // nothing compared before the trailer is whole
        z.Read(gz.data() + head, (uint32_t)(gz.size() - head));
      }
      EXPECT_EQ(reports.All(), c.report) << "split " << split;
      EXPECT_EQ(z.error, c.report[0] ? 1 : 0);
      EXPECT_EQ(z.expectingChecksum, 0);
      EXPECT_EQ(z.headerDone, 0);
      z.EndRead();
      fclose(out);
    }
  }
}

// Without its whole trailer a member was never checked: the end of the stream fails it, however
// the pieces came; so does a stream cut inside the next member's header, or one with no member.
TEST(ZStream, EndOfStreamRefusesAMemberWithoutItsTrailer) {
  std::string data = Sample(3000, true);
  std::string whole = Member(data);
  struct Case {
    const char* name;
    std::string gz;
    uint64_t length;   // inflated when the stream ends
  } cases[] = {
      {"no trailer", whole.substr(0, whole.size() - 8), data.size()},
      {"five trailer bytes", whole.substr(0, whole.size() - 3), data.size()},
      {"next header cut", whole + Header(0).substr(0, 6), data.size()},
      {"no member", "", 0},
  };
  for (const Case& c : cases) {
    for (size_t piece : {(size_t)1, (size_t)7, c.gz.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      Reports reports;
      ReadResult r = ReadStream(c.gz, 40, piece);
      EXPECT_EQ(r.error, 1);
      EXPECT_EQ(r.length, c.length);
      EXPECT_EQ(reports.All(), "BUG: Incomplete gzip member (length=" + std::to_string(c.length) + ")\n");
    }
  }
  Reports reports;
  ReadResult r = ReadStream(whole, 40, 7);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(reports.All(), "");
}

TEST(ZStream, FollowingMembersContinueTheOutput) {
  std::string a = Sample(5000, true), b = Sample(7000, false), c = "tail";
  std::string gz = Member(a) + Member(b) + Member(c);
  for (size_t piece : {(size_t)1, (size_t)5, (size_t)999, gz.size()}) {
    Reports reports;
    ReadResult r = ReadStream(gz, 40, piece);
    EXPECT_EQ(r.error, 0) << piece << reports.All();
    EXPECT_EQ(r.length, a.size() + b.size() + c.size());
    EXPECT_TRUE(r.output == a + b + c) << piece;
  }
  // A damaged second member is still caught by its own trailer.
  std::string bad = Member(a) + Header(0) + RawDeflate(b) + Trailer(c);
  Reports reports;
  ReadResult r = ReadStream(bad, 100, 100);
  EXPECT_EQ(r.error, 1);
  EXPECT_NE(reports.All().find("Compression checksum does not match"), std::string::npos);
}

TEST(ZStream, DamagedAndTruncatedData) {
  std::string data = Sample(20000, false);
  std::string gz = Member(data);
  {
    // Garbage in the deflate data is flagged while reading, before the end.
    std::string bad = gz;
    bad[10] = 0x07;  // a final block of the reserved type
    Reports reports;
    ReadResult r = ReadStream(bad, 100, 100, false);
    EXPECT_EQ(r.error, 1);
    EXPECT_NE(reports.All().find("BUG: zStream decompression failure (error=-3,header_done=1,"),
              std::string::npos)
        << reports.All();
  }
  {
    // Data that stops early is reported when the input ends, and the member, whose trailer
    // never came, fails the end of the stream.
    Reports reports;
    ReadResult r = ReadStream(gz.substr(0, gz.size() / 2), 100, 100);
    EXPECT_EQ(r.error, 1);
    EXPECT_LT(r.length, data.size());
    EXPECT_NE(reports.All().find("BUG: zStream decompression failure (error=-5,header_done=1,"
                                 "expecting_checksum=0,length="),
              std::string::npos)
        << reports.All();
    EXPECT_NE(reports.All().find("BUG: Incomplete gzip member (length=" + std::to_string(r.length) + ")\n"),
              std::string::npos)
        << reports.All();
  }
}

TEST(ZStream, FailingOutputKeepsTheSystemErrorText) {
  FILE* full = fopen("/dev/full", "wb");
  ASSERT_TRUE(full);
  setvbuf(full, nullptr, _IONBF, 0);
  ZStream z;
  EXPECT_EQ(z.BeginWrite(1, full), 0);
  EXPECT_EQ(z.error, 1);
  ASSERT_TRUE(z.errorText);
  EXPECT_STREQ(z.errorText, strerror(ENOSPC));
  fclose(full);

  // The same when the device fills up in the middle of the data.
  full = fopen("/dev/full", "wb");
  ZStream y;
  y.BeginWrite(1, full);  // buffered: the header seems to go out
  std::string data = Sample(200000, false);
  int ok = 1;
  for (size_t at = 0; at < data.size() && ok; at += 10000) ok = y.Write(data.data() + at, 10000);
  if (ok) ok = y.EndWrite();
  fclose(full);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(y.error, 1);
  ASSERT_TRUE(y.errorText);
  EXPECT_STREQ(y.errorText, strerror(ENOSPC));
  y.ResetText();
  EXPECT_EQ(y.errorText, nullptr);
  EXPECT_EQ(y.error, 0);

  // A compression level zlib refuses.
  Reports reports;
  FILE* out = tmpfile();
  ZStream x;
  EXPECT_EQ(x.BeginWrite(42, out), 0);
  EXPECT_EQ(x.error, 1);
  EXPECT_EQ(reports.All(), "BUG: Ccompressor initialization failure\n");
  EXPECT_EQ(x.Write("abc", 3), 0);
  fclose(out);
}
