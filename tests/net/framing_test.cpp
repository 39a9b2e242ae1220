// The byte stream of the binary links, checked at the wire: a raw loopback peer reads the exact
// bytes a link sends with each layer on (plain, empty, long, compressed, batched, scrambled,
// sequenced) and feeds the link hand-built frames whole and one byte at a time; the protocol
// errors that end a link; the recognition of telnet and line peers by their first bytes; and
// two links exchanging messages with every combination of layers.
#include "libvorn/net/framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/net/clisock.h"
#include "libvorn/net/protocol.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/net/srvsock.h"
#include "tests/net/linkfixture.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/recording_debugio.h"

namespace {

using namespace linktest;

// gtest builds a new fixture object for each test, so the recorded reports start empty there.
// Cases looped inside one test share the sink, which is why the failure table clears it before
// each case.
class FramingTest : public ::testing::Test {
protected:
  // The message limits are process-wide, so they are reset on both sides of a test: before it, so
  // nothing is inherited, and after it, so nothing leaks into the next.
  void SetUp() override { ResetNetMsgLimits(); }
  void TearDown() override {
    ResetNetMsgLimits();
    ResetClientSocketGlobals();
  }
  RecordingDebugIO sink;
};

// The step is 16-bit addition up to version 412, so 0xffff wraps to 0. From 413 it is a product by
// 17 modulo 65521, where 0x1000 gives 69632 - 65521 = 4111 and 0xffff gives 238. A product of zero
// would repeat for ever, so 0 and 65521 both step to 1.
TEST(SequenceStep, AddsOneBelow413AndMultipliesModuloAPrimeFromIt) {
  struct Case {
    uint32_t version;
    uint16_t from, to;
  } cases[] = {
      {0, 0x1234, 0x1235},     {412, 0xfffe, 0xffff}, {412, 0xffff, 0x0000},
      {413, 1, 17},            {413, 2, 34},          {413, 0x1000, (0x1000 * 17) % 65521},
      {493, 0, 1},             {493, 65521, 1},       {493, 0xffff, (0xffff * 17) % 65521},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SequenceStep(c.from, c.version), c.to) << c.version << " " << c.from;
}

// ---- What a link sends ----

struct SendCase {
  const char* name;
  // Runs once the raw peer is attached and before the first message, so it can switch layers on
  // directly in the link's fields.
  std::function<void(ClientSocket*)> setup;
  std::vector<std::pair<uint16_t, std::string>> messages;
  // A function rather than a string, so the wanted bytes are built only when the case runs.
  std::function<std::string()> expected;
};

TEST_F(FramingTest, SentBytesCarryEachLayerExactly) {
  const std::string compressible(300, 'a');
  const std::string big(0x10000, 'x');
  const std::string noisy = Noisy(120000, 7, 6);   // zips to more than 0xffff bytes
  // These two checks guard the premise of the twin case. Six bytes precede the zlib data in a 161
  // body, so the total has to pass 0xffff to force a long frame, while the data must still shrink
  // to 95 percent or less. If Noisy or zlib changes, the test stops here instead of quietly
  // checking another path.
  ASSERT_GT(Zlib(noisy).size() + 6, 0xffffu);
  ASSERT_LE((double)Zlib(noisy).size(), 0.95 * noisy.size());
  const uint32_t key = 0x12345678;

  // A short frame is a big-endian type, a big-endian length and the body. A long frame is a type
  // 160 frame with a six-byte body, holding the real type and a 32-bit length, followed by the
  // data. The layers nest in a fixed order: compression first, then scrambling, then the header,
  // with the sequence number in front of it all.
  std::vector<SendCase> cases = {
      {"plain", [](ClientSocket*) {}, {{0x0102, "abc"}},
       [] { return std::string("\x01\x02\x00\x03" "abc", 7); }},
      {"empty body", [](ClientSocket*) {}, {{7, ""}}, [] { return std::string("\x00\x07\x00\x00", 4); }},
      {"0xffff bytes keep the short header", [](ClientSocket*) {}, {{7, std::string(0xffff, 'y')}},
       [] { return std::string("\x00\x07\xff\xff", 4) + std::string(0xffff, 'y'); }},
      {"0x10000 bytes go as a long frame", [](ClientSocket*) {}, {{7, big}},
       [&] { return std::string("\x00\xa0\x00\x06\x00\x07\x00\x01\x00\x00", 10) + big; }},
      {"compressed for a new peer", [](ClientSocket* s) { s->peerVersion = 493; }, {{9, compressible}},
       [&] { return Frame(161, ZippedBody(9, compressible)); }},
      {"not compressed for a peer of 340", [](ClientSocket* s) { s->peerVersion = 340; },
       {{9, compressible}}, [&] { return Frame(9, compressible); }},
      {"not compressed below 256 bytes", [](ClientSocket* s) { s->peerVersion = 493; },
       {{9, std::string(255, 'a')}}, [] { return Frame(9, std::string(255, 'a')); }},
      {"a twin still past 0xffff is a long frame of 161", [](ClientSocket* s) { s->peerVersion = 493; },
       {{9, noisy}},
       [&] {
         // The long header names type 161, not 9, and its length counts the compressed body with
         // its six-byte prefix. The original type is recovered only after inflating.
         std::string z = ZippedBody(9, noisy);
         return std::string("\x00\xa0\x00\x06\x00\xa1", 6) + U32BE((uint32_t)z.size()) + z;
       }},
      {"sequence numbers wrap below 413",
       [](ClientSocket* s) {
         // Starting at 0xfffe makes three messages carry 0xfffe, 0xffff and 0, so the wrap falls
         // inside the case. The number sent is the current one; the step is taken afterwards.
         s->sequenceMode = kSeqSend;
         s->sequenceNumber = 0xfffe;
         s->stepVersion = 412;
       },
       {{1, "a"}, {2, "b"}, {3, "c"}},
       [] { return "\xff\xfe" + Frame(1, "a") + "\xff\xff" + Frame(2, "b") + U16BE(0) + Frame(3, "c"); }},
      {"sequence numbers multiply from 413",
       [](ClientSocket* s) {
         s->sequenceMode = kSeqSend;
         s->sequenceNumber = 2;
         // The step rule follows stepVersion, which is set apart from peerVersion. From 2 the next
         // number is 2 * 17 = 34.
         s->stepVersion = 413;
       },
       {{1, "a"}, {2, "b"}}, [] { return U16BE(2) + Frame(1, "a") + U16BE(34) + Frame(2, "b"); }},
      {"scrambled body with its check byte", [&](ClientSocket* s) { s->scrambleKey = key; },
       {{5, "hello"}}, [&] { return Frame(5, Scrambled("hello", key)); }},
      {"a scrambled 0xffff body becomes a long frame", [&](ClientSocket* s) { s->scrambleKey = key; },
       {{5, std::string(0xffff, 'q')}},
       [&] { return Frame(5, Scrambled(std::string(0xffff, 'q'), key)); }},
      {"compressed, then scrambled",
       [&](ClientSocket* s) {
         s->scrambleKey = key;
         // Version 493 turns the message into type 161 before scrambling, so the check byte covers
         // the compressed body, and a receiver has to unscramble before it inflates.
         s->peerVersion = 493;
       },
       {{9, compressible}}, [&] { return Frame(161, Scrambled(ZippedBody(9, compressible), key)); }},
      {"scrambled and sequenced",
       [&](ClientSocket* s) {
         s->scrambleKey = key;
         s->sequenceMode = kSeqSend;
         // The number travels in clear ahead of the header. For "hi" the wire holds 2 bytes of
         // sequence, 4 of header and 3 of scrambled body, 9 in all.
         s->sequenceNumber = 0x0a0b;
         s->stepVersion = 400;
       },
       {{5, "hi"}}, [&] { return U16BE(0x0a0b) + Frame(5, Scrambled("hi", key)); }},
  };

  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestLink link;
    RawPeer peer(&link);
    c.setup(&link);
    for (const auto& m : c.messages) EXPECT_TRUE(WriteOne(&link, m.first, m.second));
    std::string want = c.expected();
    // Read asks for exactly the wanted size, so surplus bytes would not show here; the check that
    // nothing more is available catches those.
    std::string got = peer.Read(want.size());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    EXPECT_EQ(peer.Available(), "");
    // The counter covers everything on the wire, headers and sequence numbers included. The
    // three-message wrap case counts 3 * (2 + 4 + 1) = 21 bytes.
    EXPECT_EQ(link.traffic.sent.bytes, want.size());
    link.Close();
  }
  EXPECT_EQ(sink.BugCount(), 0) << sink.Joined();
}

TEST_F(FramingTest, HeldOutputLeavesAsOneBatchOfPlainFrames) {
  TestLink link;
  RawPeer peer(&link);
  link.delayMode = 1;
  // Both flags are needed: batchEnabled turns batching on, while batchAllowed is a state that the
  // link itself drops and restores around a backlog.
  link.batchEnabled = link.batchAllowed = 1;
  link.peerVersion = 493;
  std::string frames;
  for (int i = 0; i < 5; ++i) {
    std::string body(60, static_cast<char>('b' + i));
    ASSERT_TRUE(WriteOne(&link, static_cast<uint16_t>(20 + i), body));
    // Keeps the plain form of each frame, since that is what the batch must inflate to: 5 * (4 +
    // 60) = 320 bytes.
    frames += Frame(static_cast<uint16_t>(20 + i), body);
  }
  EXPECT_EQ(peer.Available(), "");   // held until the hold timer fires
  // Held messages do not count as unsent output, so a false result here does not mean that
  // everything has reached the peer.
  EXPECT_FALSE(link.HasUnsentOutput());

  // Eight bytes cover the batch's header and its inflated size, enough to learn how much is still
  // to come.
  std::string got = peer.Read(8);
  ASSERT_GE(got.size(), 8u);
  EXPECT_EQ(got.substr(0, 2), U16BE(228));
  uint32_t length = (uint8_t)got[2] << 8 | (uint8_t)got[3];
  // The inflated size in a batch is little-endian, unlike the big-endian size in a 161 body.
  EXPECT_EQ(got.substr(4, 4), U32LE((uint32_t)frames.size()));
  // The frame is 4 + length bytes long and 8 of them have been read already.
  got += peer.Read(4 + length - got.size());
  ASSERT_EQ(got.size(), 4 + length);
  EXPECT_EQ(Unzlib(got.substr(8), frames.size()), frames);
  EXPECT_EQ(peer.Available(), "");
  // The uncompressed counter takes the 320 bytes that went into the batch, while the byte counter
  // takes what really left, header included.
  EXPECT_EQ(link.traffic.sent.uncompressed, frames.size());
  EXPECT_EQ(link.traffic.sent.bytes, 4 + length);
  link.Close();
}

// A batch the descriptor takes only part of: the rest of the batch frame leaves first, and what
// is queued behind the backlog goes plain until it has drained.
TEST_F(FramingTest, APartlyWrittenBatchIsFinishedBeforeWhatFollowsIt) {
  TestLink link;
  RawPeer peer(&link);
  int room = 65536;
  // A small send buffer makes the descriptor refuse part of the batch. With room for all of it
  // there would be no backlog and nothing to test, which the later check on pending output guards
  // against.
  ASSERT_EQ(setsockopt(link.descriptor, SOL_SOCKET, SO_SNDBUF, &room, sizeof room), 0);
  link.delayMode = 1;
  link.batchEnabled = link.batchAllowed = 1;
  const std::string first(100, 'f');
  const std::string large = Noisy(1500000, 3, 4);   // a batch of about half
  ASSERT_TRUE(WriteOne(&link, 20, first));   // held
  ASSERT_TRUE(WriteOne(&link, 21, large));   // past the hold threshold: the batch goes now
  const std::string frames = Frame(20, first) + Frame(21, large);
  // At about 750000 bytes the batch body is far past 0xffff, so this is a long frame of type 228.
  const std::string batch = Frame(228, BatchBody(frames));
  ASSERT_GT(link.PendingOutputLength(), 0u);   // the descriptor took only part of it
  EXPECT_LT(link.PendingOutputLength(), batch.size());
  // Batching is suspended while a backlog exists, so the next message joins the queue as an
  // ordinary frame.
  EXPECT_EQ(link.batchAllowed, 0);
  const std::string after(5000, 'c');
  ASSERT_TRUE(WriteOne(&link, 22, after));
  std::string want = batch + Frame(22, after);
  std::string got = peer.Read(want.size(), 20000);
  EXPECT_TRUE(got == want) << got.size() << " of " << want.size() << " bytes";
  // Only the batch enters these two counters. The plain frame behind it adds to the total byte
  // count alone, and the compressed figure includes the batch's own header.
  EXPECT_EQ(link.traffic.sent.uncompressed, frames.size());
  EXPECT_EQ(link.traffic.sent.compressed, batch.size());
  EXPECT_EQ(link.traffic.sent.bytes, want.size());
  // The flag comes back once the backlog has drained, so the loop has to run until nothing is
  // pending.
  PumpLoop(2000, [&] { return link.PendingOutputLength() == 0; }, 1);
  EXPECT_EQ(link.batchAllowed, 1);
  link.Close();
}

TEST_F(FramingTest, OldPeersAreRefusedLongFramesAndSharedMessagesStayPlain) {
  TestLink link;
  RawPeer peer(&link);
  link.peerVersion = 340;
  // A peer of version 340 cannot be sent a long frame. The write fails, but the link stays open
  // and no partial header leaves.
  EXPECT_FALSE(WriteOne(&link, 7, std::string(0x10000, 'x')));
  link.scrambleKey = 99;
  EXPECT_FALSE(WriteOne(&link, 7, std::string(0xffff, 'x')));   // the check byte makes it long
  EXPECT_EQ(link.state, kSockOpen);
  PumpLoop(20);
  EXPECT_EQ(peer.Available(), "");

  NetMsg shared(8);
  shared.PutBytes("same", 4);
  // A shared message may be written to several links, so scrambling must work on a copy. Were the
  // body changed in place, the second write would scramble it twice and the two frames would
  // differ.
  shared.shared = 1;
  EXPECT_TRUE(link.WriteMsg(&shared));
  EXPECT_TRUE(link.WriteMsg(&shared));
  EXPECT_EQ(std::string((char*)shared.body, shared.length), "same");
  std::string one = Frame(8, Scrambled("same", 99));
  EXPECT_EQ(peer.Read(2 * one.size()), one + one);

  // Unlike a refused long frame, an invalid type is fatal: the write fails and the link goes down,
  // reporting it once.
  NetMsg invalid;   // type 64 closes the link
  EXPECT_FALSE(link.WriteMsg(&invalid));
  EXPECT_EQ(link.state, kSockDown);
  EXPECT_EQ(link.downs, 1);
}

// ---- What a link receives ----

struct ReceiveCase {
  const char* name;
  std::function<void(ClientSocket*)> setup;
  std::string bytes;
  std::vector<Got> expected;
};

// The cases outlive this function, so the setups capture by value; a reference to one of these
// locals would dangle when the test runs them.
std::vector<ReceiveCase> ReceiveCases() {
  const uint32_t key = 0x5eed1234;
  const std::string big = Noisy(70000, 3, 8);
  const std::string text(400, 't');
  // A compressed message may sit inside a batch, next to an empty one. A batch inside a batch is
  // an error, covered by the failure table.
  std::string batchFrames = Frame(3, "one") + Frame(4, "") + Frame(161, ZippedBody(5, text));
  // Here the frames are scrambled before they are batched, and the batch around them stays plain,
  // so a receiver with a key must not try to unscramble type 228.
  std::string scrambledBatch = Frame(3, Scrambled("one", key)) + Frame(4, Scrambled("two", key));
  return {
      {"plain frames", [](ClientSocket*) {}, Frame(1, "ab") + Frame(2, ""), {{1, "ab"}, {2, ""}}},
      {"long frame", [](ClientSocket*) {}, Frame(9, big), {{9, big}}},
      {"compressed message", [](ClientSocket*) {}, Frame(161, ZippedBody(12, text)), {{12, text}}},
      {"long frame of a compressed message", [](ClientSocket*) {},
       std::string("\x00\xa0\x00\x06\x00\xa1", 6) + U32BE((uint32_t)ZippedBody(9, big).size()) +
           ZippedBody(9, big),
       {{9, big}}},
      {"batch of frames", [](ClientSocket*) {}, Frame(228, BatchBody(batchFrames)) + Frame(6, "after"),
       {{3, "one"}, {4, ""}, {5, text}, {6, "after"}}},
      {"sequence numbers",
       [](ClientSocket* s) {
         s->sequenceMode = kSeqReceive;
         // The expected number is 0xffff, so the second frame must carry 0 and the receiver's wrap
         // is tested too.
         s->sequenceNumber = 0xffff;
         s->stepVersion = 412;
       },
       "\xff\xff" + Frame(1, "x") + U16BE(0) + Frame(2, "y"), {{1, "x"}, {2, "y"}}},
      {"scrambled frames",
       [=](ClientSocket* s) { s->scrambleKey = key; },
       Frame(7, Scrambled("secret", key)) + Frame(161, Scrambled(ZippedBody(8, text), key)),
       {{7, "secret"}, {8, text}}},
      {"scrambled link takes a plain batch of scrambled frames",
       [=](ClientSocket* s) { s->scrambleKey = key; }, Frame(228, BatchBody(scrambledBatch)),
       {{3, "one"}, {4, "two"}}},
  };
}

TEST_F(FramingTest, ReceivedFramesAreTakenApartWholeOrOneByteAtATime) {
  for (const ReceiveCase& c : ReceiveCases()) {
    // Arriving byte by byte, a stream can break inside a sequence number, a header or a body, so
    // the receiver has to keep its place between reads. A new link per run keeps sequence and key
    // state from carrying over.
    for (bool slowly : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (slowly ? ", one byte at a time" : ", whole"));
      TestLink link;
      RawPeer peer(&link);
      c.setup(&link);
      if (slowly) {
        SendByteByByte(peer, &link, c.bytes);
      } else {
        peer.Send(c.bytes);
      }
      PumpLoop(3000, [&] { return link.got.size() >= c.expected.size(); }, 1);
      EXPECT_EQ(link.got, c.expected);
      EXPECT_EQ(link.state, kSockOpen);
      // Ending between frames shows that the whole stream was consumed, with no stray bytes taken
      // for the start of another header.
      EXPECT_FALSE(link.IsMidFrame());
      link.Close();
    }
  }
  EXPECT_EQ(sink.BugCount(), 0) << sink.Joined();
}

struct FailCase {
  const char* name;
  std::function<void(ClientSocket*)> setup;
  std::string bytes;
  // Matched as part of the log text. The nested batch case stops after "228," because the length
  // there depends on zlib's output.
  const char* report;
  // How often the decode failure handler must run: once for a bad check byte or an announced size
  // over the limit, and not at all for sequence, inflate or header errors.
  int decodeFailed;
};

TEST_F(FramingTest, ProtocolErrorsResetTheLinkWithTheirReport) {
  const uint32_t key = 77;
  // Seven bytes of payload and the check byte make 8, the length shown in the report "3,8".
  // Flipping one bit keeps that length, so only the check can notice the damage.
  std::string damaged = Scrambled("payload", key);
  damaged[2] ^= 0x10;
  std::string junk = "not a zlib stream";
  // The size cases announce a huge length with little or no data behind it, so the refusal must
  // come from the announced number, before the data is awaited or inflated. Lengths in the reports
  // count the body as received: 6 + 17 = 23 for the junk in a 161, 4 + 17 = 21 in a batch.
  std::vector<FailCase> cases = {
      {"wrong sequence number",
       [](ClientSocket* s) {
         s->sequenceMode = kSeqReceive;
         s->sequenceNumber = 0x1234;
       },
       U16BE(0x1235) + Frame(1, "x"), "Sequence number 1234 expected but 1235 received\n", 0},
      {"check byte mismatch", [=](ClientSocket* s) { s->scrambleKey = key; }, Frame(3, damaged),
       "Failed to decode message 3,8\n", 1},
      {"compressed message that does not inflate", [](ClientSocket*) {},
       Frame(161, U32BE(100) + U16BE(4) + junk), "Failed to unzip message 161,23\n", 0},
      {"batch that does not inflate", [](ClientSocket*) {}, Frame(228, U32LE(100) + junk),
       "Failed to unzip message 228,21\n", 0},
      {"batch inside a batch", [](ClientSocket*) {},
       Frame(228, BatchBody(Frame(228, BatchBody(Frame(1, "deep"))))), "Failed to unzip message 228,", 0},
      {"long frame beyond the inbound limit", [](ClientSocket*) {},
       std::string("\x00\xa0\x00\x06\x00\x09", 6) + U32BE(0xfffffff0u), "Message buffer overflow! (9,4294967280)\n",
       1},
      {"compressed message announcing more than the limit", [](ClientSocket*) {},
       Frame(161, U32BE(0x40000000u) + U16BE(4) + Zlib("x")), "Message buffer overflow! (161,1073741824)\n", 1},
      {"batch announcing more than the limit", [](ClientSocket*) {},
       Frame(228, U32LE(0x40000000u) + Zlib("x")), "Message buffer overflow! (228,1073741824)\n", 1},
      {"long frame header of the wrong size", [](ClientSocket*) {}, Frame(160, "12345"),
       "Malformed long frame header of 5 bytes\n", 0},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    sink.Clear();
    TestLink link;
    RawPeer peer(&link);
    c.setup(&link);
    peer.Send(c.bytes);
    PumpLoop(3000, [&] { return link.state == kSockDown; }, 1);
    EXPECT_EQ(link.state, kSockDown);
    EXPECT_EQ(link.downs, 1);
    // No part of a failing frame may reach the handler, not even the good message inside the
    // nested batch.
    EXPECT_TRUE(link.got.empty());
    EXPECT_EQ(link.decodeFailed, c.decodeFailed);
    EXPECT_TRUE(sink.Saw(c.report)) << sink.Joined();
    bool eof = false;
    peer.ReadToEnd(&eof, 2000);   // the link is reset or closed; either ends the stream
  }
}

TEST_F(FramingTest, DecodeFailureStillSendsWhatTheHandlerQueued) {
  TestLink link;
  RawPeer peer(&link);
  link.scrambleKey = 5;
  link.delayMode = 1;
  std::string bad = Scrambled("zzz", 5);
  bad[0] ^= 1;
  link.onMsg = [](TestLink* l, NetMsg*) {
    // The key is cleared for the reply so that it can be compared as a plain frame. It must be put
    // back before the second frame is handled, or the damaged body would be delivered as plain
    // data and no decode would fail.
    uint32_t key = l->scrambleKey;
    l->scrambleKey = 0;
    WriteOne(l, 50, "reply");   // held by the delay mode
    l->scrambleKey = key;
  };
  peer.Send(Frame(1, Scrambled("ok", 5)) + Frame(2, bad));
  PumpLoop(3000, [&] { return link.state == kSockDown; }, 1);
  EXPECT_EQ(link.decodeFailed, 1);
  ASSERT_EQ(link.got.size(), 1u);
  bool eof = false;
  std::string got = peer.ReadToEnd(&eof, 2000);
  // The reply is 4 + 5 = 9 bytes and was still held when the link failed, so its arrival shows
  // that held output is flushed before the link closes.
  EXPECT_EQ(got.substr(0, 9), Frame(50, "reply"));
}

// ---- First bytes ----

TEST_F(FramingTest, TelnetAndLinePeersAreRecognisedByTheirFirstBytes) {
  // Each stream is exactly what the receiver takes before it asks, so the link that takes the
  // descriptor over starts at the next frame.
  const std::string iac("\xff\xfb\x01\x00", 4);
  struct Case {
    const char* name;
    std::string bytes;
    std::string offer;   // what SwitchToTelnetClient is asked first: text|bytes (after the line end)
  } cases[] = {
      {"CR LF", "\r\nhi", "\r\n|hi"},
      {"LF CR", "\n\rhi", "\n\r|hi"},
      {"lone CR", "\r", "\r|"},
      {"lone LF", "\n", "\n|"},
      {"IAC", iac, "(null)|" + iac},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& offer = c.offer;
    // A link that serves telnet takes the descriptor over; another link then reads the rest.
    TestLink link, telnet;
    RawPeer peer(&link);
    // Saved now because releasing the descriptor sets the link's own field to -1.
    int fd = link.descriptor;
    // Returning true tells the link that its descriptor has been taken over, so it must stop
    // reading without closing it.
    link.onTelnet = [](TestLink* l) {
      l->ReleaseDescriptor();
      return true;
    };
    peer.Send(c.bytes);
    PumpLoop(2000, [&] { return !link.telnetOffers.empty(); }, 1);
    ASSERT_FALSE(link.telnetOffers.empty());
    EXPECT_EQ(link.telnetOffers[0], offer);
    EXPECT_EQ(link.descriptor, -1);
    EXPECT_EQ(link.state, kSockOpen);   // handed over, not closed
    telnet.Attach(fd, "127.0.0.1");
    // Sent only after the second link is attached; sent earlier, these bytes could be read by the
    // first link and lost to the second.
    peer.Send(Frame(30, "binary"));
    PumpLoop(2000, [&] { return !telnet.got.empty(); }, 1);
    ASSERT_FALSE(telnet.got.empty());
    telnet.Close();
    link.Close();
  }
}

TEST_F(FramingTest, TextBytesAfterTheFirstMessageAreABinaryHeader) {
  TestLink link;
  RawPeer peer(&link);
  // The CR LF is now read as type 0x0d0a, followed by length 2 and the body "ok". The first bytes
  // are examined only once per link, so later binary types may look like text.
  peer.Send(Frame(1, "first") + "\r\n" + U16BE(2) + "ok");
  PumpLoop(2000, [&] { return link.got.size() >= 2; }, 1);
  EXPECT_TRUE(link.telnetOffers.empty());
  ASSERT_EQ(link.got.size(), 2u);
  EXPECT_EQ(link.got[1], (Got{0x0d0a, "ok"}));

  // A refused offer leaves the bytes to the binary receiver as well.
  TestLink other;
  RawPeer peer2(&other);
  peer2.Send("\r\n" + U16BE(1) + "k");
  PumpLoop(2000, [&] { return !other.got.empty(); }, 1);
  ASSERT_EQ(other.got.size(), 1u);
  EXPECT_EQ(other.got[0], (Got{0x0d0a, "k"}));
  EXPECT_FALSE(other.telnetOffers.empty());
  link.Close();
  other.Close();
}

TEST_F(FramingTest, TwoBackspacesSelectLoggedTextLines) {
  TestLink link;
  RawPeer peer(&link);
  peer.Send("\b\bhel");
  // The line is split over two sends, so the text must be kept until its line end arrives.
  peer.Send("lo\r\n");
  peer.Send("\b\b\r\n");   // an empty line
  // The empty line was sent last, so waiting for it means the earlier one has been logged as well.
  PumpLoop(2000, [&] { return sink.Saw("Read line: \n"); }, 1);
  EXPECT_TRUE(sink.Saw("Read line: hello\n")) << sink.Joined();
  EXPECT_TRUE(sink.Saw("Read line: \n"));
  // A line longer than the message buffer is logged in pieces, never written past it.
  std::string longLine(3000, 'L');
  peer.Send("\b\b" + longLine + "\r\n");
  // The 3000 characters are logged as 1024 + 1024 + 952, so the 952 piece is the last and marks
  // the end of the line.
  PumpLoop(2000, [&] { return sink.Saw("Read line: " + std::string(952, 'L') + "\n"); }, 1);
  EXPECT_TRUE(sink.Saw("Read line: " + std::string(1024, 'L') + "\n"));
  EXPECT_TRUE(link.got.empty());
  EXPECT_EQ(link.state, kSockOpen);
  link.Close();
}

// ---- Two links with every combination of layers ----

TEST_F(FramingTest, TwoLinksExchangeMessagesWithEveryCombinationOfLayers) {
  // Each layer is one bit of the loop counter, so 0 to 31 covers every mix; 21, for example, is
  // sequence, batch and long together.
  enum { kSeq = 1, kZip = 2, kBatch = 4, kScramble = 8, kLong = 16 };
  const std::string text(3000, 'w');
  const std::string big = Noisy(150000, 11, 6);   // zipped it still needs a long frame
  TestLink prototype;   // its New makes the accepted links, which the server socket owns
  ServerSocket server(&prototype);
  int port = server.Listen(0, "127.0.0.1");
  ASSERT_GT(port, 0);
  for (int layers = 0; layers < 32; ++layers) {
    SCOPED_TRACE("layers " + std::to_string(layers));
    TestLink a;
    TestLink* b = nullptr;
    a.ConnectTo("127.0.0.1", std::to_string(port).c_str());
    ASSERT_TRUE(PumpLoop(2000, [&] {
      // Links closed in earlier rounds can still occupy slots until they are reaped, so only an
      // open one is accepted as this round's partner.
      for (uint16_t slot = 0; slot < server.slotCount && !b; ++slot) {
        auto* link = static_cast<TestLink*>(server.GetLink(slot));
        if (link && link->state == kSockOpen) b = link;
      }
      return a.ups == 1 && b;
    }, 1));
    EXPECT_STREQ(b->GetAddressText(), "127.0.0.1");
    EXPECT_EQ(b->ups, 1);

    // Both ends are set up after connecting and before any message, since a key or sequence mode
    // known to one side only would break the stream.
    for (TestLink* s : {&a, b}) {
      if (layers & kZip) s->peerVersion = 493;
      if (layers & kBatch) s->delayMode = s->batchEnabled = s->batchAllowed = 1;
      s->holdDelay = {0, 2000};
      if (layers & kScramble) s->scrambleKey = 0xfeedbeef;
      s->stepVersion = 493;
    }
    if (layers & kSeq) {
      // Only the direction from a to b is sequenced, so the answer comes back without numbers.
      // Both ends must start from the same value and step alike: 4321 * 17 modulo 65521 gives 7936
      // next.
      a.sequenceMode = kSeqSend;
      b->sequenceMode = kSeqReceive;
      a.sequenceNumber = b->sequenceNumber = 4321;
    }
    std::vector<Got> sent = {{1, "hello"}, {2, ""}, {3, text}};
    if (layers & kLong) sent.push_back({4, big});
    for (const Got& g : sent) ASSERT_TRUE(WriteOne(&a, g.type, g.body));
    NetMsg shared(5);
    shared.PutBytes("to all", 6);
    shared.shared = 1;
    ASSERT_TRUE(a.WriteMsg(&shared));
    sent.push_back({5, "to all"});
    // The answer is sent from inside the receive handler, which also tests writing while input is
    // being processed.
    b->onMsg = [](TestLink* l, NetMsg* m) {
      if (m->type == 5) WriteOne(l, 6, "answer");
    };
    PumpLoop(5000, [&] { return b->got.size() >= sent.size() && !a.got.empty(); }, 1);
    EXPECT_EQ(b->got, sent);
    EXPECT_EQ(a.got, (std::vector<Got>{{6, "answer"}}));
    if (layers & kZip) {
      EXPECT_GT(b->traffic.received.compressed, 0u);
    }
    // The two ends count the same wire bytes whatever the layers, so a frame counted differently
    // on one side shows up here.
    EXPECT_EQ(a.traffic.sent.bytes, b->traffic.received.bytes);
    a.Close();
    b->Close();   // reaped at the next accept
  }
  EXPECT_EQ(sink.BugCount(), 0) << sink.Joined();
}

}  // namespace
