// NetMsg: inline and heap growth with the header room, put layouts and cursors, gets with the
// one-time underflow, frame headers, the compressed twin and batches checked against zlib itself,
// refused peer sizes, scrambling, StringHash32 and the sequence-step constants.
#include "libvorn/net/netmsg.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/net/protocol.h"
#include "libvorn/utils/rscid.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testlib.h"

namespace {

// Built from length, not from a terminator, so bodies holding zero bytes compare whole.
std::string Body(const NetMsg& m) { return std::string((const char*)m.body, m.length); }

// Takes ints so that values such as 0xFE need no cast at the call, and keeps zeros, at which a
// plain C string would end.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += (char)c;
  return s;
}

// A linear congruential generator that wraps in 32 bits. Each byte comes from bits 16 to 23 of the
// state, since the low bits of such a generator repeat quickly. The same seed gives the same bytes
// on every run, and the result is close to incompressible.
std::string Noise(size_t n, uint32_t seed) {
  std::string s;
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245 + 12345;
    s += (char)(seed >> 16);
  }
  return s;
}

// The phrase is 20 characters long, so the text repeats every 20 bytes and compresses very well. A
// shorter Text is a prefix of a longer one.
std::string Text(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += "the quick brown fox "[i % 20];
  return s;
}

// The reference the messages are checked against. compress() takes the room in n and hands back
// the size it used, hence the resize. The check is an EXPECT because a fatal ASSERT cannot be used
// in a function that returns a value.
std::string ZlibCompress(const std::string& plain) {
  uLongf n = compressBound(plain.size());
  std::string out(n, '\0');
  EXPECT_EQ(compress((Bytef*)out.data(), &n, (const Bytef*)plain.data(), plain.size()), Z_OK);
  out.resize(n);
  return out;
}

// size must be at least the plain length, or zlib reports a full buffer and the check fails.
// Anything shorter comes back cut to its true length.
std::string ZlibUncompress(const std::string& zipped, size_t size) {
  std::string out(size, '\0');
  uLongf n = size;
  EXPECT_EQ(uncompress((Bytef*)out.data(), &n, (const Bytef*)zipped.data(), zipped.size()), Z_OK);
  out.resize(n);
  return out;
}

// Runs a heap-copy getter and tells whether it gave an empty heap text (which it frees).
template <class Get>
bool GivesEmptyCopy(Get get) {
  // Starts as null so that a getter which leaves the pointer alone gives false here, and free()
  // then does nothing.
  char* p = nullptr;
  get(p);
  bool empty = p && !*p;
  free(p);
  return empty;
}

// The shift of an unsigned value leaves 0 to 255 in the top byte. For the others the shift binds
// before the mask, so 3000 (0x0BB8) gives 0, 0, 0x0B, 0xB8 here and the reverse from LE32.
std::string BE32(uint32_t v) { return Bytes({int(v >> 24), int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)}); }
std::string LE32(uint32_t v) { return Bytes({int(v & 255), int(v >> 8 & 255), int(v >> 16 & 255), int(v >> 24)}); }

// Makes a message as if its body had just arrived: the bytes are set, nothing is parsed yet and
// the error flag is clear, so getters and unzip calls start from a known state.
NetMsg Received(uint16_t type, const std::string& body) {
  NetMsg m(type);
  m.PutBytes(body.data(), (uint32_t)body.size());
  return m;
}

}  // namespace

TEST(NetMsgStorage, InlineUntil1024ThenHeapWithSlack) {
  NetMsg m(7);
  std::string data = Noise(1024, 1);
  ASSERT_TRUE(m.PutBytes(data.data(), 1024));
  EXPECT_EQ(m.heap, nullptr);
  EXPECT_EQ(m.capacity, 1024u);
  // The body starts 4 bytes into the inline buffer, which leaves space in front for a short
  // header.
  EXPECT_EQ(m.body, m.inlineBuf + 4);
  // The byte just past the counted capacity exists and is zero, on the heap as well as inline.
  EXPECT_EQ(m.body[m.capacity], 0);

  // Byte 1025 no longer fits inline. The heap block takes the 1025 needed and 512 spare, so
  // capacity is 1537, and the bytes already written must move along.
  ASSERT_TRUE(m.PutByte(0xAB));
  ASSERT_NE(m.heap, nullptr);
  EXPECT_EQ(m.capacity, 1025u + 512u);
  EXPECT_EQ(m.headerRoom, 4);
  EXPECT_EQ(m.body[m.capacity], 0);
  EXPECT_EQ(Body(m), data + "\xAB");
}

// However the body got past 0xffff bytes, it has the long header room and its first byte survives
// the long header.
TEST(NetMsgStorage, LongBodiesGetTenBytesOfHeaderRoom) {
  struct Case {
    const char* name;
    std::vector<uint32_t> steps;  // PutBytes sizes, in order
  } cases[] = {
      {"at once from inline", {0x10000}},
      {"heap capacity already over 0xffff", {0xff00, 0x200}},
      {"one byte over", {0xffff, 1}},
      {"many small steps", std::vector<uint32_t>(70, 1000)},
  };
  // The steps reach the long form by different routes. In the second, 0xff00 + 0x200 is 65792, and
  // the block from the first put may already be that large, so widening the header room cannot
  // depend on the block having to grow. The third ends at 65536, the smallest long body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NetMsg m(0x1234);
    std::string all;
    for (uint32_t n : c.steps) {
      // The seed follows the bytes written so far, so pieces differ and one copied to the wrong
      // place would show in the comparison.
      std::string piece = Noise(n, (uint32_t)all.size() + 3);
      ASSERT_TRUE(m.PutBytes(piece.data(), n));
      all += piece;
    }
    EXPECT_EQ(m.headerRoom, 10);
    uint8_t* frame;
    uint32_t size = m.PrependHeader(frame);
    ASSERT_EQ(size, all.size() + 10);
    // The long header is 160 and 6 as big-endian shorts, then the real type, then a 4-byte
    // big-endian length. With only 4 bytes of room in front, writing it would overrun the start of
    // the body or of its buffer.
    EXPECT_EQ(std::string((char*)frame, 10),
              Bytes({0x00, 0xA0, 0x00, 0x06, 0x12, 0x34}) + BE32((uint32_t)all.size()));
    EXPECT_EQ(std::string((char*)frame + 10, all.size()), all);
  }
}

TEST(NetMsgStorage, ShortHeaderUpTo0xffff) {
  // 0xffff is the largest length the 2-byte field can hold, so that body still travels with a
  // 4-byte header, 65539 bytes in all.
  for (uint32_t n : {0u, 5u, 0xffffu}) {
    NetMsg m(0x0102);
    std::string data = Noise(n, n);
    m.PutBytes(data.data(), n);
    uint8_t* frame;
    ASSERT_EQ(m.PrependHeader(frame), n + 4);
    EXPECT_EQ(std::string((char*)frame, 4), Bytes({1, 2, int(n >> 8), int(n & 255)}));
    EXPECT_EQ(std::string((char*)frame + 4, n), data);
  }
}

TEST(NetMsgStorage, OverflowMakesTheMessageInvalidAndLaterPutsFailQuietly) {
  RecordingDebugIO rec;
  NetMsg m(99);
  m.PutBytes("abc", 3);
  // The cast makes the sum in 64 bits. The limit is 2147418112, so the report names 2147418113,
  // together with the type the message had before it was marked invalid.
  EXPECT_FALSE(m.Reserve((uint64_t)kNetMsgMaxBody + 1));
  EXPECT_EQ(rec.Joined(), "BUG: Message buffer overflow! (99,2147418113)\n");
  EXPECT_EQ(m.type, kMsgInvalid);
  EXPECT_TRUE(m.error);
  // The three bytes put earlier are dropped too: a message that overflowed has no partial body to
  // send.
  EXPECT_EQ(m.length, 0u);
  EXPECT_EQ(m.capacity, 1024u);
  EXPECT_EQ(m.heap, nullptr);
  EXPECT_FALSE(m.PutByte(1));
  EXPECT_FALSE(m.PutString("x"));
  EXPECT_EQ(m.length, 0u);
  EXPECT_EQ(rec.lines.size(), 1u);

  m.Reset();  // the only way back
  EXPECT_FALSE(m.error);
  EXPECT_TRUE(m.PutByte(1));
}

TEST(NetMsgStorage, InboundSizesAboveTheLimitAreRefusedWithoutAllocating) {
  RecordingDebugIO rec;
  // The limit belongs to the whole process, not to one message, so it has to be put back before
  // the test ends or later tests would run with 4096. The checks between are EXPECTs, which do not
  // return early and so cannot skip the reset.
  SetNetMsgInboundLimit(4096);
  NetMsg m(5);
  EXPECT_TRUE(m.ReserveInbound(4096));
  EXPECT_FALSE(m.ReserveInbound(4097));
  EXPECT_TRUE(rec.Saw("Message buffer overflow! (5,4097)"));
  EXPECT_EQ(m.type, kMsgInvalid);
  ResetNetMsgLimits();
  EXPECT_EQ(GetNetMsgInboundLimit(), kDefaultInboundLimit);
}

TEST(NetMsgStorage, CopiesKeepTypeErrorAndBodyButNotTwinOrChain) {
  RecordingDebugIO rec;
  NetMsg a(300);
  std::string text = Text(5000);
  a.PutString(text.c_str());
  ASSERT_TRUE(a.MakeZipped());
  a.shared = 1;
  a.next = new NetMsg(1);
  // Reading at the end of the body is the simplest way to raise the error flag without touching
  // the contents, so the copy has a set flag to carry over.
  uint32_t cur = a.length;
  uint8_t none;
  a.GetByte(none, cur);  // past the end: sets the error flag
  EXPECT_TRUE(a.error);

  NetMsg b(a);
  EXPECT_EQ(b.type, 300);
  EXPECT_TRUE(b.error);
  EXPECT_EQ(Body(b), Body(a));
  EXPECT_EQ(b.twin, nullptr);
  EXPECT_EQ(b.next, nullptr);
  EXPECT_EQ(b.shared, 0);
  // Both bodies are 5001 bytes on the heap. Sharing one block would free it twice when the
  // messages are destroyed.
  EXPECT_NE(b.body, a.body);

  NetMsg c(2);
  c.PutBytes("zz", 2);
  c = b;
  EXPECT_EQ(Body(c), Body(a));
  c = c;  // self-assignment keeps the body
  EXPECT_EQ(Body(c), Body(a));
}

TEST(NetMsgStorage, ClearKeepsErrorResetForgetsEverything) {
  RecordingDebugIO rec;
  NetMsg m(8);
  std::string big = Noise(3000, 9);
  m.PutBytes(big.data(), 3000);
  uint32_t cur = 3000;
  uint8_t v;
  m.GetByte(v, cur);
  // Clear is for reuse: it empties the body but keeps the type, the heap block and the error flag.
  // Reset gives the block back and also drops the type, so a message must get a new type after it.
  m.Clear();
  EXPECT_EQ(m.length, 0u);
  EXPECT_TRUE(m.error);
  EXPECT_NE(m.heap, nullptr);
  EXPECT_EQ(m.type, 8);
  m.Reset();
  EXPECT_EQ(m.type, kMsgInvalid);
  EXPECT_FALSE(m.error);
  EXPECT_EQ(m.heap, nullptr);
  EXPECT_EQ(m.capacity, 1024u);
}

// The chain behind next belongs to the head; the sanitizer build sees a leak or a double free.
TEST(NetMsgStorage, DestructorDeletesTheChain) {
  NetMsg* head = new NetMsg(1);
  NetMsg* tail = head;
  for (int i = 0; i < 1000; i++) {
    tail->next = new NetMsg(2);
    tail = tail->next;
    // 2000 bytes is past the inline 1024, so each link also owns a heap block that has to go with
    // it. The temporary string lives until the call returns.
    tail->PutBytes(Noise(2000, i).data(), 2000);
  }
  delete head;
}

TEST(NetMsgPut, Layouts) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to plain function pointers.
    bool (*put)(NetMsg&);
    std::string bytes;
  } cases[] = {
      {"byte", [](NetMsg& m) { return m.PutByte(0xFE); }, Bytes({0xFE})},
      {"short LE", [](NetMsg& m) { return m.PutShort(0x1234); }, Bytes({0x34, 0x12})},
      {"long LE", [](NetMsg& m) { return m.PutLong(0x12345678); }, Bytes({0x78, 0x56, 0x34, 0x12})},
      {"short-or-long narrow", [](NetMsg& m) { return m.PutShortOrLong(0x12345678, false); },
       Bytes({0x78, 0x56})},
      {"short-or-long wide", [](NetMsg& m) { return m.PutShortOrLong(0x12345678, true); },
       Bytes({0x78, 0x56, 0x34, 0x12})},
      {"string", [](NetMsg& m) { return m.PutString("ab"); }, Bytes({'a', 'b', 0})},
      {"null string", [](NetMsg& m) { return m.PutString(nullptr); }, Bytes({0})},
      {"short string", [](NetMsg& m) { return m.PutShortString("abc"); },
       Bytes({3, 0, 'a', 'b', 'c'})},
      {"null short string", [](NetMsg& m) { return m.PutShortString(nullptr); }, Bytes({0, 0})},
      {"long string", [](NetMsg& m) { return m.PutLongString("ab"); },
       Bytes({2, 0, 0, 0, 'a', 'b'})},
      {"null long string", [](NetMsg& m) { return m.PutLongString(nullptr); }, Bytes({0, 0, 0, 0})},
      {"bytes", [](NetMsg& m) { return m.PutBytes("\0x\0", 3); }, Bytes({0, 'x', 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NetMsg m(1);
    // One byte goes in first, so each put has to append behind existing content and at an odd
    // offset. A put that always wrote at 0, or padded to an even address, would fail.
    m.PutByte(0xAA);
    ASSERT_TRUE(c.put(m));
    EXPECT_EQ(Body(m), "\xAA" + c.bytes);
  }
}

TEST(NetMsgPut, ShortOrLongReadsBackWhatWasWritten) {
  for (bool wide : {false, true}) {
    NetMsg m(1);
    m.PutShortOrLong(0xFFFE, wide);
    // The top bit is set on purpose. The narrow value 0x8001 must be sign-extended to -32767,
    // while the unsigned read of 0xFFFE before it must stay 65534.
    m.PutShortOrLong(wide ? 0x80000001u : 0x8001u, wide);
    m.PutByte(0x5A);
    uint32_t cur = 0, u;
    int32_t s;
    uint8_t tail;
    EXPECT_TRUE(m.GetShortOrLong(u, wide, cur));
    EXPECT_EQ(u, 0xFFFEu);
    EXPECT_TRUE(m.GetSignedShortOrLong(s, wide, cur));
    EXPECT_EQ(s, wide ? (int32_t)0x80000001u : (int32_t)(int16_t)0x8001);
    EXPECT_TRUE(m.GetByte(tail, cur));
    // The closing byte sits at offset 4 when narrow and 8 when wide, so reading it back proves
    // that both getters moved the cursor by the right width.
    EXPECT_EQ(tail, 0x5A);
    EXPECT_FALSE(m.error);
  }
}

// A count written first and patched at its remembered cursor once the items are known; a cursor
// past the end grows the body with zeros, never with stale buffer bytes.
TEST(NetMsgPut, CursorWritesPatchAndExtend) {
  NetMsg m(1);
  m.PutBytes(Noise(1024, 4).data(), 1024);  // stale bytes in the inline buffer
  m.Clear();
  m.PutByte(9);
  uint32_t countAt = m.length;
  m.PutShort(0);
  for (int i = 0; i < 3; i++) m.PutString("it");
  // A copy, because a put through a cursor advances it, and countAt is still needed to check by
  // how much.
  uint32_t at = countAt;
  ASSERT_TRUE(m.PutShort(3, at));
  EXPECT_EQ(at, countAt + 2);
  // The literal holds zeros, so its length of 9 is given explicitly.
  EXPECT_EQ(Body(m), Bytes({9, 3, 0}) + std::string("it\0it\0it\0", 9));

  // The body is 1 + 2 + 9 = 12 bytes and the cursor stands at 17. Offsets 12 to 16 have to be
  // filled with zeros and the byte lands at 17, which makes the length 18.
  uint32_t far = m.length + 5;
  ASSERT_TRUE(m.PutByte(0x77, far));
  EXPECT_EQ(m.length, 12u + 6u);
  EXPECT_EQ(Body(m).substr(12), std::string(5, '\0') + "\x77");
}

TEST(NetMsgPut, EveryPutDropsTheTwin) {
  std::string text = Text(4000);
  // The twin is a compressed image of the body, so one that outlived a change would send the old
  // contents. Reserve and Clear count as changes as well, even though Reserve(10) alters no byte.
  bool (*puts[])(NetMsg&) = {
      [](NetMsg& m) { return m.PutByte(1); },
      [](NetMsg& m) { uint32_t at = 0; return m.PutShort(1, at); },
      [](NetMsg& m) { return m.PutString("x"); },
      [](NetMsg& m) { return m.PutBytes("xy", 2); },
      [](NetMsg& m) { return m.Reserve(10); },
      [](NetMsg& m) { m.Clear(); return true; },
  };
  for (auto put : puts) {
    NetMsg m(3);
    m.PutString(text.c_str());
    ASSERT_TRUE(m.MakeZipped());
    ASSERT_TRUE(put(m));
    EXPECT_EQ(m.twin, nullptr);
  }
}

TEST(NetMsgPut, FileBytesReadStraightIntoTheBodyAndScramble) {
  vorntest::TempDir dir;
  std::string data = Noise(10000, 21);
  FILE* f = fopen(dir.Write("data.bin", data).c_str(), "rb");
  ASSERT_NE(f, nullptr);

  NetMsg plain(1);
  plain.PutByte(0xEE);
  ASSERT_TRUE(plain.PutFileBytes(f, 8000, nullptr));
  EXPECT_EQ(Body(plain), "\xEE" + data.substr(0, 8000));

  StreamScrambler sc;
  sc.Seed(0x1234);
  NetMsg scrambled(1);
  // The first read left the file at offset 8000 of 10000. The call returns false for the short
  // read, yet the 2000 bytes it did get stay in the body, scrambled.
  EXPECT_FALSE(scrambled.PutFileBytes(f, 8000, &sc));  // only 2000 bytes are left
  ASSERT_EQ(scrambled.length, 2000u);
  EXPECT_NE(Body(scrambled), data.substr(8000));
  // Decoding takes a second scrambler seeded alike, because the first has moved on from its
  // starting state.
  StreamScrambler back;
  back.Seed(0x1234);
  back.Decode(scrambled.body, (int)scrambled.length);
  EXPECT_EQ(Body(scrambled), data.substr(8000));
  fclose(f);
  EXPECT_FALSE(plain.PutFileBytes(nullptr, 1, nullptr));
}

TEST(NetMsgGet, ReadsWhatThePutsWrote) {
  NetMsg m(1);
  m.PutByte(200);
  m.PutShort(0xBEEF);
  m.PutLong(0xDEADBEEF);
  m.PutString("hello");
  m.PutShortString("short");
  m.PutLongString("long");
  m.PutString("");
  m.PutBytes("raw", 3);
  // All reads share this cursor, so they must come in the order of the puts above.
  uint32_t cur = 0;
  uint8_t b;
  uint16_t s;
  uint32_t l;
  char *ss, *ls, *copy;
  const char* ref;
  EXPECT_TRUE(m.GetByte(b, cur));
  EXPECT_TRUE(m.GetShort(s, cur));
  EXPECT_TRUE(m.GetLong(l, cur));
  EXPECT_STREQ(m.GetString(cur), "hello");
  EXPECT_TRUE(m.GetShortString(ss, cur));
  EXPECT_TRUE(m.GetLongString(ls, cur));
  EXPECT_TRUE(m.GetStringRef(ref, cur));
  // Zero-filled, so the three bytes read are already terminated for the string comparison.
  char raw[8] = {};
  EXPECT_EQ(m.GetBytes(raw, 8, cur), 3u);  // a short count is no error
  EXPECT_EQ(b, 200);
  EXPECT_EQ(s, 0xBEEF);
  EXPECT_EQ(l, 0xDEADBEEFu);
  EXPECT_STREQ(ss, "short");
  EXPECT_STREQ(ls, "long");
  EXPECT_STREQ(ref, "");
  EXPECT_STREQ(raw, "raw");
  EXPECT_EQ(cur, m.length);
  EXPECT_FALSE(m.error);
  // Offset 7 is where "hello" starts: 1 byte, 2 for the short and 4 for the long.
  uint32_t again = 7;
  EXPECT_TRUE(m.GetStringCopy(copy, again));
  EXPECT_STREQ(copy, "hello");
  // These three getters hand out malloc'd copies that the caller frees. The pointers from
  // GetString and GetStringRef are not the caller's to free.
  free(ss);
  free(ls);
  free(copy);
}

// Each getter on a body too short for it: zero or empty result, cursor at the end, the error flag,
// and one report for the message however many reads fail.
TEST(NetMsgGet, UnderflowYieldsZerosAndReportsOnce) {
  struct Case {
    const char* name;
    std::string body;
    bool (*get)(NetMsg&, uint32_t&);
  } cases[] = {
      {"byte", "", [](NetMsg& m, uint32_t& c) { uint8_t v = 9; m.GetByte(v, c); return v == 0; }},
      {"short", "\x01", [](NetMsg& m, uint32_t& c) { uint16_t v = 9; m.GetShort(v, c); return v == 0; }},
      {"long", "\x01\x02\x03", [](NetMsg& m, uint32_t& c) { uint32_t v = 9; m.GetLong(v, c); return v == 0; }},
      {"signed narrow", "\xff",
       [](NetMsg& m, uint32_t& c) { int32_t v = 9; m.GetSignedShortOrLong(v, false, c); return v == 0; }},
      {"unterminated string", "abc", [](NetMsg& m, uint32_t& c) { return *m.GetString(c) == 0; }},
      {"string ref", "abc",
       [](NetMsg& m, uint32_t& c) { const char* p = nullptr; m.GetStringRef(p, c); return p && !*p; }},
      {"string copy", "ab",
       [](NetMsg& m, uint32_t& c) { return GivesEmptyCopy([&](char*& p) { m.GetStringCopy(p, c); }); }},
      {"short string length cut", "\x05",
       [](NetMsg& m, uint32_t& c) { return GivesEmptyCopy([&](char*& p) { m.GetShortString(p, c); }); }},
      {"short string body cut", "\xff\xff" "abc",
       [](NetMsg& m, uint32_t& c) { return GivesEmptyCopy([&](char*& p) { m.GetShortString(p, c); }); }},
      {"long string of 4 GB", "\xff\xff\xff\xff" "abc",
       [](NetMsg& m, uint32_t& c) { return GivesEmptyCopy([&](char*& p) { m.GetLongString(p, c); }); }},
  };
  // The getters start from 9 or null, so a zero or empty result shows that the getter wrote it and
  // did not just leave the variable alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDebugIO rec;
    NetMsg m = Received(42, c.body);
    uint32_t cur = 0;
    EXPECT_TRUE(c.get(m, cur));
    EXPECT_EQ(cur, m.length);
    EXPECT_TRUE(m.error);
    // Reads again from the start. The longest body has 7 bytes, so the first GetLong may still
    // succeed, but the second has at most 3 left and must fail, leaving v at 0 without a second
    // report.
    uint32_t more = 0;
    uint32_t v = 1;
    m.GetLong(v, more);
    m.GetLong(v, more);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(rec.Joined(),
              "BUG: Network message underflow (42," + std::to_string(c.body.size()) + ")\n");
  }
}

TEST(NetMsgGet, CursorBeyondTheBodyIsAnUnderflow) {
  RecordingDebugIO rec;
  NetMsg m = Received(1, "abcd");
  // Bytes left, taken as length minus cursor in 32 bits, would be 4 - 0xFFFFFFF0 = 20, which looks
  // like plenty for a 4-byte read.
  uint32_t cur = 0xFFFFFFF0u;  // would wrap in 32-bit arithmetic
  uint32_t v = 5;
  EXPECT_FALSE(m.GetLong(v, cur));
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(cur, 4u);
  // The failed read pulled the cursor back to the end of the body, so it is set out of range again
  // for GetBytes.
  cur = 0xFFFFFFF0u;
  char dst[4];
  EXPECT_EQ(m.GetBytes(dst, 4, cur), 0u);
}

TEST(NetMsgZip, TwinIsAZlibStreamBehindLengthAndType) {
  std::string text = Text(3000);
  NetMsg m(0x0203);
  m.PutBytes(text.data(), (uint32_t)text.size());
  ASSERT_TRUE(m.MakeZipped());
  ASSERT_NE(m.twin, nullptr);
  EXPECT_EQ(m.twin->type, kMsgZipped);
  EXPECT_TRUE(m.twin->isTwin);
  std::string z = Body(*m.twin);
  EXPECT_EQ(z.substr(0, 6), BE32(3000) + Bytes({2, 3}));
  EXPECT_EQ(ZlibUncompress(z.substr(6), 3000), text);
  // Compression has to save at least 5 percent, here at most 2850 bytes, with the 6 bytes of
  // prefix not counted.
  EXPECT_LE(z.size() - 6, 0.95 * 3000);
  NetMsg* first = m.twin;
  EXPECT_TRUE(m.MakeZipped());  // reused, not rebuilt
  EXPECT_EQ(m.twin, first);
  EXPECT_FALSE(m.twin->MakeZipped());  // a twin is never compressed again
}

TEST(NetMsgZip, UnpayingCompressionIsRememberedUntilTheBodyChanges) {
  std::string noise = Noise(2000, 77);
  NetMsg m(9);
  m.PutBytes(noise.data(), 2000);
  EXPECT_FALSE(m.MakeZipped());
  // A failed attempt leaves a twin with its error flag set as a marker, so a twin that is not null
  // does not by itself mean there is something compressed to send.
  NetMsg* failed = m.twin;
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->error);
  EXPECT_FALSE(m.MakeZipped());
  EXPECT_EQ(m.twin, failed);  // not tried again
  std::string text = Text(60000);
  m.PutBytes(text.data(), (uint32_t)text.size());
  EXPECT_TRUE(m.MakeZipped());  // tried again after the put
}

TEST(NetMsgZip, UnzipRestoresTypeAndBody) {
  // Covers an empty stream, bodies that fit inline, and one past 0xffff. The type bytes 0x01, 0x2C
  // are 300.
  for (size_t n : {0ul, 1ul, 300ul, 70000ul}) {
    SCOPED_TRACE(n);
    std::string plain = Text(n);
    NetMsg m = Received(kMsgZipped, BE32((uint32_t)n) + Bytes({0x01, 0x2C}) + ZlibCompress(plain));
    ASSERT_TRUE(m.Unzip());
    EXPECT_EQ(m.type, 300);
    EXPECT_EQ(Body(m), plain);
    EXPECT_EQ(m.body[m.length], 0);
    EXPECT_FALSE(m.error);
  }
}

// A twin whose compressed body still needs a long frame travels as a long frame of type 161.
TEST(NetMsgZip, LargeTwinFramesLong) {
  // The 70000 bytes of noise keep the twin above 0xffff, while the run of 'a' all but vanishes.
  // That leaves roughly 70000 of 90000, well under the 95 percent that compression must reach.
  std::string plain = Noise(70000, 5) + std::string(20000, 'a');
  NetMsg m(77);
  m.PutBytes(plain.data(), (uint32_t)plain.size());
  ASSERT_TRUE(m.MakeZipped());
  ASSERT_GT(m.twin->length, 0xffffu);
  uint8_t* frame;
  uint32_t size = m.twin->PrependHeader(frame);
  EXPECT_EQ(std::string((char*)frame, 6), Bytes({0, 0xA0, 0, 6, 0, 161}));
  NetMsg back = Received(kMsgZipped, std::string((char*)frame + 10, size - 10));
  ASSERT_TRUE(back.Unzip());
  EXPECT_EQ(back.type, 77);
  EXPECT_EQ(Body(back), plain);
}

TEST(NetMsgZip, BatchRoundTripWithLittleEndianLength) {
  std::string frames;
  // Each frame is a 4-byte header (type 7, length 10) and 10 bytes of text, so the batch is 560
  // bytes before compression.
  for (int i = 0; i < 40; i++) frames += Bytes({0, 7, 0, 10}) + Text(10);
  NetMsg m(1);
  ASSERT_TRUE(m.ZipBatch(frames.data(), (uint32_t)frames.size()));
  EXPECT_EQ(m.type, kMsgBatch);
  EXPECT_EQ(Body(m).substr(0, 4), LE32((uint32_t)frames.size()));
  EXPECT_EQ(ZlibUncompress(Body(m).substr(4), frames.size()), frames);

  NetMsg in = Received(kMsgBatch, Body(m));
  ASSERT_TRUE(in.UnzipBatch());
  // The type stays that of a batch, because the frames inside carry their own types.
  EXPECT_EQ(in.type, kMsgBatch);
  EXPECT_EQ(Body(in), frames);

  std::string noise = Noise(500, 3);
  EXPECT_FALSE(m.ZipBatch(noise.data(), 500));
}

// Compression keeps one zlib state per thread: a failed or cut-short stream must leave nothing
// behind for the next message, and the bytes must stay those of a one-shot compress().
TEST(NetMsgZip, SharedStreamStateStartsCleanForEveryMessage) {
  std::string good = ZlibCompress(Text(1000));
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    RecordingDebugIO rec;
    NetMsg cut = Received(kMsgZipped, BE32(1000) + Bytes({0, 1}) + good.substr(0, good.size() / 2));
    EXPECT_FALSE(cut.Unzip());
    // The stream holds 1000 bytes but 999 are declared, so inflation stops with its output full
    // and the stream unfinished, a different way to leave state behind than the truncated input
    // above.
    NetMsg shortOut = Received(kMsgZipped, BE32(999) + Bytes({0, 1}) + good);
    EXPECT_FALSE(shortOut.Unzip());

    std::string text = Text(2000 + 700 * round);
    NetMsg m(5);
    m.PutBytes(text.data(), (uint32_t)text.size());
    ASSERT_TRUE(m.MakeZipped());
    EXPECT_EQ(Body(*m.twin).substr(6), ZlibCompress(text));
    NetMsg back = Received(kMsgZipped, Body(*m.twin));
    ASSERT_TRUE(back.Unzip());
    EXPECT_EQ(Body(back), text);
  }
}

// Bodies built afresh for each of many links are compressed once and remembered: every twin
// must still be the one-shot compress() of its own body, whether the body was seen before, differs
// from one seen in a single byte, pushed others out of the memo, came when the memo was full, or
// is too large to be kept.
TEST(NetMsgZip, RepeatedBodiesGiveTheStreamOfTheirOwnBytes) {
  std::vector<std::string> bodies;
  // 300 is no multiple of 7, so bodies i and i + 300 end in the same number but differ in length.
  // Exact repeats of these come only with the second round.
  for (int i = 0; i < 600; i++) bodies.push_back(Text(300 + i % 7) + std::to_string(i % 300));
  for (int i = 0; i < 700; i++) bodies.push_back(std::to_string(i) + Text(4000));   // past the memo's budget
  std::string near = bodies[5];
  // Same length as bodies[5] and one bit off in the middle, so recognising a body by its length or
  // its ends would return the wrong stream.
  near[near.size() / 2] ^= 1;
  bodies.push_back(near);
  bodies.push_back(Text(9000));
  bodies.push_back(Text(9000));
  bodies.push_back(Noise(400, 9));
  bodies.push_back(Noise(400, 9));
  for (int round = 0; round < 2; round++) {
    for (size_t i = 0; i < bodies.size(); i++) {
      SCOPED_TRACE(i);
      const std::string& b = bodies[i];
      // The two Text(9000) bodies sit at 1301 and 1302 and so get types 42 and 40. Equal bytes
      // must not bring along the type of the message that came first.
      NetMsg m(40 + (uint16_t)(i % 3));
      m.PutBytes(b.data(), (uint32_t)b.size());
      std::string zipped = ZlibCompress(b);
      // The same 95 percent rule as in MakeZipped, applied to the reference stream, so both the
      // yes and the no are predicted for each body.
      bool pays = zipped.size() <= 0.95 * b.size();
      ASSERT_EQ(m.MakeZipped(), pays);
      if (!pays) continue;
      EXPECT_EQ(Body(*m.twin), BE32((uint32_t)b.size()) + Bytes({0, 40 + int(i % 3)}) + zipped);
    }
  }
}

// Inflation failures: the report, the error flag, and no allocation sized by a peer's number.
TEST(NetMsgZip, BadCompressedBodiesFailWithTheirReport) {
  std::string good = ZlibCompress(Text(1000));
  std::string damaged = good;
  damaged[damaged.size() / 2] ^= 0x55;
  struct Case {
    const char* name;
    uint16_t type;
    std::string body;
    const char* report;
  } cases[] = {
      {"161 shorter than its prefix", kMsgZipped, Bytes({0, 0, 0}), "Failed to decompress message of length 0 (zipped 3)"},
      {"228 shorter than its prefix", kMsgBatch, Bytes({0, 0}), "Failed to decompress message of length 0 (zipped 2)"},
      {"garbage stream", kMsgZipped, BE32(10) + Bytes({0, 1}) + "garbage!", "Failed to decompress message of length 10 (zipped 8)"},
      {"damaged stream", kMsgZipped, BE32(1000) + Bytes({0, 1}) + damaged, "Failed to decompress message"},
      {"declared too short", kMsgZipped, BE32(999) + Bytes({0, 1}) + good, "Failed to decompress message of length 999"},
      {"4 GB declared", kMsgZipped, BE32(0xFFFFFFF0u) + Bytes({0, 1}) + good,
       "Failed to allocate buffer for unzipped data of length 4294967280"},
      {"beyond deflate's ratio", kMsgBatch, LE32(2000000) + good.substr(0, 100),
       "Failed to allocate buffer for unzipped data of length 2000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDebugIO rec;
    NetMsg m = Received(c.type, c.body);
    EXPECT_FALSE(c.type == kMsgZipped ? m.Unzip() : m.UnzipBatch());
    EXPECT_TRUE(m.error);
    EXPECT_TRUE(rec.Saw(c.report)) << rec.Joined();
    // The sizes declared by the last two cases are about 4 GB and 2000000, both above 1 MB, so a
    // buffer made to either would show here. 100 bytes of deflate can give little more than 100
    // KB, which is why 2000000 can be refused before inflating.
    EXPECT_LT(m.capacity, 1u << 20);
  }
}

TEST(NetMsgScramble, RoundTripsAndDetectsDamage) {
  for (uint32_t key : {0u, 1u, 0xDEADBEEFu, 0x80000000u}) {
    for (size_t n : {0ul, 1ul, 5ul, 1024ul, 70000ul}) {
      SCOPED_TRACE(testing::Message() << "key " << key << " n " << n);
      std::string plain = Noise(n, key + (uint32_t)n);
      NetMsg m(1);
      m.PutBytes(plain.data(), (uint32_t)n);
      ASSERT_TRUE(m.Scramble(key));
      ASSERT_EQ(m.length, n + 1);
      // Shorter bodies are left out, as with so few bytes a match with the plain text could be
      // mere chance.
      if (n >= 5) {
        EXPECT_NE(Body(m).substr(0, n), plain);
      }
      // Kept before Unscramble, which works in place and takes off the check byte.
      std::string scrambled = Body(m);

      ASSERT_TRUE(m.Unscramble(key));
      EXPECT_EQ(Body(m), plain);

      NetMsg wrong = Received(1, scrambled);
      // A one-byte check has only 256 values, so some wrong keys must pass it. The inputs here are
      // fixed and the outcome never varies, but a new key or size in the lists could hit such a
      // match.
      EXPECT_FALSE(wrong.Unscramble(key * 2654435761u + 1));
      // Any change of one scrambled byte fails the check.
      for (size_t at : {size_t(0), n / 2, n ? n - 1 : 0}) {
        // With n = 0 there is no body byte to damage, only the check byte at offset n, which these
        // flips leave alone.
        if (at >= n) continue;
        for (int bit : {0x01, 0x10, 0x80}) {
          NetMsg flipped = Received(1, scrambled);
          flipped.body[at] ^= bit;
          EXPECT_FALSE(flipped.Unscramble(key)) << "byte " << at << " bit " << bit;
        }
      }
    }
  }
}

TEST(NetMsgScramble, EmptyBodies) {
  NetMsg empty(1);
  // A scrambled body has at least its check byte, so an empty one is refused, and its length must
  // stay 0 and not wrap below it.
  EXPECT_FALSE(empty.Unscramble(1234));
  EXPECT_EQ(empty.length, 0u);
  ASSERT_TRUE(empty.Scramble(1234));
  EXPECT_EQ(empty.length, 1u);
  EXPECT_TRUE(empty.Unscramble(1234));
  EXPECT_EQ(empty.length, 0u);
}

TEST(StringHash32, StartValueAndSignedBytes) {
  EXPECT_EQ(StringHash32(""), kStringHashStart);
  EXPECT_EQ(StringHash32(nullptr), kStringHashStart);
  // One byte: s is 0, so h = start + c with c sign-extended.
  EXPECT_EQ(StringHash32("A"), kStringHashStart + 0x41u);
  // 0x80 is -128 as a signed char, which is 0xFFFFFF80 in 32 bits. The casts in the hash decide
  // this, so it must not depend on whether the platform's char is signed.
  EXPECT_EQ(StringHash32("\x80"), kStringHashStart + 0xFFFFFF80u);
  // Two bytes: the second is shifted by (h >> 0) & 31 of the first sum.
  uint32_t h1 = kStringHashStart + 0xFFFFFFFFu;  // "\xff"
  uint32_t s = h1 & 31;
  // 0xFE is -2, extended to 0xFFFFFFFE before the shift. Bits pushed out at the top are lost and
  // the sum wraps at 32 bits.
  EXPECT_EQ(StringHash32("\xff\xfe"), h1 + (0xFFFFFFFEu << s));
  EXPECT_NE(StringHash32("ab"), StringHash32("ba"));
}

// The step n * M mod P must run through every number 1..P-1 before it repeats.
TEST(ProtocolConstants, SequenceStepHasFullPeriod) {
  uint32_t n = 1, steps = 0;
  do {
    n = n * kSeqMultiplier % kSeqModulus;
    steps++;
  } while (n != 1 && steps < 70000);
  EXPECT_EQ(steps, kSeqModulus - 1);
  EXPECT_LT(kSeqModulus, 65536u);
}
