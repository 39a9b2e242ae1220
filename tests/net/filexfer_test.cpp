// File transfers between two links over loopback TCP and in-process pairs: pushed and requested
// files of every packet count, the exact packet bytes, cache to cache transfers (plain,
// scrambled, empty, already held, missing), gzip transport into files and cache entries with
// lengths that do not match, scrambled packets, packets and headers a peer forged, and what
// closing and aborting leave.
#include "libvorn/net/filexfer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

#include "libvorn/net/clisock.h"
#include "libvorn/net/srvsock.h"
#include "libvorn/utils/cache.h"
#include "tests/net/linkfixture.h"
#include "tests/testlib/pumploop.h"
#include "tests/utils/cache_testhelp.h"

namespace {

using linktest::Got;
using vorntest::ReadFile;
using vorntest::RunCommand;
using linktest::Noisy;
using linktest::U32LE;
using linktest::WriteOne;

constexpr uint16_t kXfer = 40;   // every transfer of these tests travels in this type

struct Ended {
  uint32_t id;
  bool done;
  std::string name;
};

// A link that hands transfer packets and acknowledgements of kXfer to the transfer code (or, as
// a raw peer, only records them) and records every transfer event.
class XferLink : public ClientSocket {
public:
  // The ServerSocket in LinkPair makes the links it accepts through this, from its prototype.
  // LinkPair casts what GetLink returns to XferLink, so this has to keep returning that type.
  ClientSocket* New(uint16_t, ServerSocket*) override { return new XferLink; }
  // The count comes before the raw check, so the packet counts the tests compare hold for a raw
  // link too.
  void HandleMsg(NetMsg* m) override {
    ++in[m->type];
    // A raw link sends no answer of its own. The test then plays this side of the protocol by hand
    // with WriteOne and compares what came in byte for byte.
    if (raw) {
      got.push_back({m->type, std::string(reinterpret_cast<char*>(m->body), m->length)});
      return;
    }
    // Packets are longer than any acknowledgement, so one type serves both directions. A
    // scrambled body carries one check byte more.
    if (m->length > kFileAckMaxSize + (packetKey ? 1 : 0)) {
      // The link's own packetKey picks the scrambled route, apart from the key in the FileSender
      // record. A test of scrambled packets has to set both.
      if (packetKey)
        ReceiveScrambledFilePacket(m, packetKey);
      else
        ReceiveFilePacket(m);
    } else {
      // An acknowledgement that does not unscramble under the key is dropped here and never
      // reaches the transfer code.
      if (packetKey && !m->Unscramble(packetKey)) return;
      // The 7 is an arbitrary mark. It comes back as the flag of Event_RequestForFile, where
      // lastFlag lets a test see that it was passed through.
      HandleFileAck(m, 7);
    }
  }
  // The event's values are copied, with a null name stored as an empty string, so a test can
  // compare them long after the event without touching the record.
  void Event_FileSent(FileSender* s) override {
    sent.push_back({s->id, s->done != 0, s->name ? s->name : ""});
  }
  // received grows by one entry per event, which is how a download reported twice would show.
  // receivedText keeps just the text of the latest one.
  void Event_FileReceived(FileSender* d) override {
    received.push_back({d->id, d->done != 0, d->name ? d->name : ""});
    receivedText = d->text ? d->text : "";
  }
  void Event_UploadProgress(const char*, uint32_t total, uint32_t done) override {
    upTotal = total;
    upDone = done;
  }
  // The hook runs last, after the totals are stored, because it may close the link from inside the
  // event.
  void Event_DownloadProgress(const char*, uint32_t total, uint32_t done) override {
    downTotal = total;
    downDone = done;
    if (onDownloadProgress) onDownloadProgress(this);
  }
  void Event_TransferIdle() override { ++idle; }
  void Event_RequestForFile(uint16_t type, uint32_t id, int32_t part, uint8_t flag) override {
    ++requests;
    lastFlag = flag;
    if (onRequest) onRequest(this, type, id, static_cast<uint32_t>(part));
  }
  void Event_RequestToPushFile(FileSender* d) override {
    ++pushes;
    if (onPush) onPush(this, d);
  }

  bool raw = false;
  // Zero means that packets and acknowledgements travel plain.
  uint32_t packetKey = 0;
  std::map<uint16_t, int> in;
  std::vector<Got> got;
  std::vector<Ended> sent, received;
  std::string receivedText;
  uint32_t upTotal = 0, upDone = 0, downTotal = 0, downDone = 0;
  // lastFlag starts at -1, a value no uint8_t flag can give, so -1 at the end of a test means that
  // no request event came.
  int idle = 0, requests = 0, pushes = 0, lastFlag = -1;
  std::function<void(XferLink*, uint16_t, uint32_t, uint32_t)> onRequest;
  std::function<void(XferLink*, FileSender*)> onPush;
  std::function<void(XferLink*)> onDownloadProgress;
};

// Two connected links: a real TCP connection over 127.0.0.1 (b accepted by a ServerSocket, which
// owns it) or an in-process pair.
struct LinkPair {
  // After construction b may still be null or either side not open, since the wait can run out.
  // Tests that depend on the connection check Up() first.
  explicit LinkPair(bool tcp) {
    if (tcp) {
      // Listen is given port 0 and returns the port in use, so the tests need no fixed port
      // number.
      server = std::make_unique<ServerSocket>(&prototype);
      int port = server->Listen(0, "127.0.0.1");
      a.ConnectTo("127.0.0.1", std::to_string(port).c_str());
      PumpLoop(2000, [&] {
        // The accepted link turns up in some slot of the server while the loop is pumped, so the
        // slots are searched again on each pass until one holds an open link.
        for (uint16_t slot = 0; slot < server->slotCount && !b; ++slot) {
          auto* link = static_cast<XferLink*>(server->GetLink(slot));
          if (link && link->state == kSockOpen) b = link;
        }
        return b && a.descriptor >= 0 && a.state == kSockOpen;
      }, 1);
    } else {
      local = std::make_unique<XferLink>();
      // Each side has to be told of the other; one ConnectLocal call sets up one direction.
      a.ConnectLocal(local.get());
      local->ConnectLocal(&a);
      b = local.get();
    }
  }
  // Both links are closed while all members still exist. Their closing events write into the
  // links' own vectors and may run the tests' hooks, and b belongs to the server, which is
  // destroyed after this body.
  ~LinkPair() {
    a.Close();
    if (b) b->Close();
  }
  bool Up() const { return b && a.state == kSockOpen && b->state == kSockOpen; }

  // Members are destroyed in reverse order, so the server goes before the prototype it points to.
  // Keep prototype declared above server.
  XferLink prototype;
  XferLink a;
  XferLink* b = nullptr;
  std::unique_ptr<XferLink> local;
  std::unique_ptr<ServerSocket> server;
};

// Zero bytes need a counted string: a literal such as "\0" converted from a char pointer would
// come out empty.
std::string Z(size_t n) { return std::string(n, '\0'); }

// A gzip member of data, made by zlib itself.
std::string Gzip(const std::string& data, int level = 6) {
  // The braces zero the allocator fields, which makes zlib use its own allocation functions.
  z_stream zs{};
  // Adding 16 to the window bits of 15 asks zlib for a gzip header and trailer instead of the zlib
  // wrapper.
  deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The buffer is sized by deflateBound so that the single deflate call with Z_FINISH below can
  // write the whole member. It is cut to total_out afterwards.
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Builds the packet that opens a transfer: its packet number is 0, and 22 bytes of fixed fields
// come before the two zero-terminated strings. A compression of -1 leaves the last part out, 0
// adds one zero byte, and any other value adds that byte and the transport length. With path "f",
// no text and compression 0 the body has 22 + 2 + 1 + 1 = 26 bytes.
std::string HeaderBody(uint32_t id, uint32_t part, uint32_t total, uint8_t hasData, uint32_t length,
                       uint8_t type, const std::string& path, const std::string& text,
                       int compression = -1, uint32_t transportLength = 0) {
  std::string s = U32LE(id) + U32LE(part) + U32LE(0) + U32LE(total) +
                  std::string(1, char(hasData)) + U32LE(length) + std::string(1, char(type)) +
                  path + Z(1) + text + Z(1);
  if (compression >= 0) {
    s += std::string(1, char(compression));
    if (compression) s += U32LE(transportLength);
  }
  return s;
}

// Twenty bytes of fields, then the file's bytes. Data packets count from 1, so packet n of a
// proper transfer starts at offset (n - 1) * 8000: packet 2 carries offset 8000.
std::string DataBody(uint32_t id, uint32_t part, uint32_t number, uint32_t total, uint32_t offset,
                     const std::string& bytes) {
  return U32LE(id) + U32LE(part) + U32LE(number) + U32LE(total) + U32LE(offset) + bytes;
}

// Status 0 with a wanted number asks for packets from that number on, 0 being the header; status 2
// without one ends the transfer. The body has 9 bytes, or 13 with the number.
std::string AckBody(uint32_t id, uint32_t part, uint8_t status, int wanted = -1) {
  std::string s = U32LE(id) + U32LE(part) + std::string(1, char(status));
  if (wanted >= 0) s += U32LE(static_cast<uint32_t>(wanted));
  return s;
}

class FileTransferTest : public cachetest::CacheFixture {
protected:
  void TearDown() override {
    ResetClientSocketGlobals();
    CacheFixture::TearDown();
  }

  // An upload record reading a file written with data; the record owns the open file.
  FileSender* FileUpload(const std::string& rel, const std::string& data, uint32_t id,
                         uint32_t part = kNoFilePart) {
    std::string path = dir.Write(rel, data);
    auto* s = new FileSender;
    s->type = kXfer;
    s->id = id;
    s->part = part;
    s->file = fopen(path.c_str(), "rb");
    s->ownsFile = 1;
    // This is the plain size of the data. The gzip tests overwrite it, because there the file
    // holds the compressed bytes and the length must be that of the inflated data.
    s->length = static_cast<uint32_t>(data.size());
    // The whole path goes into the record and into the header on the wire; the receiving side
    // reports just the last part, such as song.wav.
    s->SetName(path.c_str());
    return s;
  }
  // An output file for a download record, owned by it.
  void Into(FileSender* d, const std::string& rel) {
    // Opening with w+b empties a file left by an earlier case, so a later comparison cannot pass
    // on old contents.
    d->file = fopen(Path(rel.c_str()).c_str(), "w+b");
    d->ownsFile = 1;
  }
  // Accepts every announced file into the named file.
  void AcceptInto(XferLink* l, const std::string& rel) {
    // rel is captured by value because the hook runs long after this function has returned.
    l->onPush = [this, rel](XferLink* link, FileSender* d) {
      Into(d, rel);
      link->AddDownload(d, 1);
    };
  }
  // An end counts whether it succeeded or failed, so callers still have to look at done. Both
  // sides must have reported, since either event can come first.
  bool Finished(LinkPair& p) {
    return PumpLoop(5000, [&] { return !p.a.sent.empty() && !p.b->received.empty(); }, 1);
  }
};

// ---- Pushed and requested files ----

TEST_F(FileTransferTest, FilesArriveWholeInPacketsOfAtMost8000Bytes) {
  struct Case {
    size_t size;
    int packets;
  };
  // A transfer takes one header plus one packet per started block of 8000 bytes. So 8000 bytes
  // give 1 + 1 = 2, 8001 give 1 + 2 = 3, 24001 give 1 + 4 = 5, and an empty file is complete with
  // its header alone.
  const Case cases[] = {{0, 1}, {1, 2}, {7999, 2}, {8000, 2}, {8001, 3}, {24001, 5}};
  for (bool tcp : {true, false}) {
    for (bool pushed : {true, false}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(tcp ? "tcp " : "local ") + (pushed ? "push " : "request ") +
                     std::to_string(c.size));
        LinkPair p(tcp);
        ASSERT_TRUE(p.Up());
        const std::string data = Noisy(c.size, static_cast<uint32_t>(c.size) + 1, 8);
        const uint32_t id = cachetest::Crc(data);
        if (pushed) {
          AcceptInto(p.b, "out.bin");
          FileSender* s = FileUpload("dir/sub/song.wav", data, id, 5);
          s->text = strdup("a note");
          // A queued upload sends its header and then waits for the other side to ask for the
          // data. In the request branch the other side has already asked, so StartUpload is used
          // there.
          p.a.QueueUpload(s);
        } else {
          p.a.onRequest = [&](XferLink* l, uint16_t type, uint32_t rid, uint32_t part) {
            // The answer has to carry the id and part of the request, as these tie the arriving
            // packets to the waiting download.
            FileSender* s = FileUpload("dir/sub/song.wav", data, rid, part);
            s->type = type;
            s->text = strdup("a note");
            l->StartUpload(s);
          };
          FileSender* d = p.b->RequestDownload(nullptr, kXfer, id, 5, nullptr);
          ASSERT_NE(d, nullptr);
          // The output file is attached after the request has gone out but before the loop is
          // pumped, so it is in place when the header arrives.
          Into(d, "out.bin");
        }
        ASSERT_TRUE(Finished(p)) << log.Joined();
        EXPECT_EQ(p.b->in[kXfer], c.packets);
        ASSERT_EQ(p.b->received.size(), 1u);
        EXPECT_TRUE(p.b->received[0].done) << log.Joined();
        EXPECT_EQ(p.b->received[0].name, "song.wav");
        EXPECT_EQ(p.b->receivedText, "a note");
        ASSERT_EQ(p.a.sent.size(), 1u);
        EXPECT_TRUE(p.a.sent[0].done);
        EXPECT_EQ(p.a.requests, pushed ? 0 : 1);
        // A pushed file also brings acknowledgements back to the sender, but they match a queued
        // upload and therefore raise no request event; the flag stays at -1.
        EXPECT_EQ(p.a.lastFlag, pushed ? -1 : 7);
        EXPECT_EQ(p.b->pushes, pushed ? 1 : 0);
        EXPECT_EQ(ReadFile(Path("out.bin")), data);
        EXPECT_EQ(p.a.upDone, c.size);
        EXPECT_EQ(p.b->downDone, c.size);
        EXPECT_EQ(p.b->downTotal, c.size);
        // The sender goes idle once per packet and the receiver once less: 3 and 2 times for 8001
        // bytes, 1 and 0 times for an empty file.
        EXPECT_EQ(p.a.idle, c.packets);
        EXPECT_EQ(p.b->idle, c.packets - 1);
        EXPECT_EQ(p.a.activeUploads, nullptr);
        EXPECT_EQ(p.a.queuedUploads, nullptr);
        EXPECT_EQ(p.b->downloads, nullptr);
        EXPECT_EQ(log.BugCount(), 0) << log.Joined();
        // The log is shared by all cases of the loop. Clearing it keeps one case's reports out of
        // the next one's count.
        log.Clear();
      }
    }
  }
}

TEST_F(FileTransferTest, PacketsAndAcknowledgementsHaveTheirByteLayout) {
  LinkPair p(false);
  p.b->raw = true;
  const std::string data = Noisy(9000, 3, 8);
  FileSender* s = FileUpload("pics/pic.png", data, 0x11223344, 7);
  s->text = strdup("note");
  s->typeByte = kResourcePng;
  // Copied while the record is still in the test's hands, because the comparison comes after the
  // transfer has ended.
  std::string path = s->path;
  p.a.StartUpload(s);   // active: the data streams without waiting for acknowledgements
  ASSERT_TRUE(PumpLoop(2000, [&] { return p.b->got.size() == 3; }, 1));
  EXPECT_EQ(p.b->got[0], (Got{kXfer, HeaderBody(0x11223344, 7, 3, 1, 9000, 6, path, "note", 0)}));
  EXPECT_EQ(p.b->got[1], (Got{kXfer, DataBody(0x11223344, 7, 1, 3, 0, data.substr(0, 8000))}));
  EXPECT_EQ(p.b->got[2], (Got{kXfer, DataBody(0x11223344, 7, 2, 3, 8000, data.substr(8000))}));
  ASSERT_EQ(p.a.sent.size(), 1u);
  EXPECT_TRUE(p.a.sent[0].done);

  // A compressed transport adds its length to the header; a sender without data says so.
  p.b->got.clear();
  // With neither file nor cache the total is 1 and the data byte 0, yet the announced length of
  // 500 still travels. The upload then ends as not done.
  auto* none = new FileSender;
  none->type = kXfer;
  none->id = 9;
  none->length = 500;
  none->transportCompression = none->storageCompression = 1;
  none->transportLength = 77;
  p.a.QueueUpload(none);
  ASSERT_TRUE(PumpLoop(2000, [&] { return p.b->got.size() == 1; }, 1));
  EXPECT_EQ(p.b->got[0], (Got{kXfer, HeaderBody(9, kNoFilePart, 1, 0, 500, 0, "", "", 1, 77)}));
  ASSERT_EQ(p.a.sent.size(), 2u);
  EXPECT_FALSE(p.a.sent[1].done);

  // Acknowledgements: a request for the header, and the end of a transfer.
  p.a.raw = true;
  p.b->raw = false;
  FileSender* d = p.b->RequestDownload(nullptr, kXfer, 0xA1B2C3D4, 3, nullptr);
  ASSERT_TRUE(PumpLoop(2000, [&] { return p.a.got.size() == 1; }, 1));
  EXPECT_EQ(p.a.got[0], (Got{kXfer, AckBody(0xA1B2C3D4, 3, 0, 0)}));
  // One packet, the header, has been asked for so far, so the count stands at 1.
  EXPECT_EQ(d->requested, 1u);
  p.b->AbortTransfers();
  ASSERT_TRUE(PumpLoop(2000, [&] { return p.a.got.size() == 2; }, 1));
  EXPECT_EQ(p.a.got[1], (Got{kXfer, AckBody(0xA1B2C3D4, 3, 2)}));
}

TEST_F(FileTransferTest, PushedFilesAreTakenRefusedCompletedOrLeftAsTheLinkDecides) {
  enum Answer { kTake, kRefuse, kComplete, kIgnore };
  for (Answer answer : {kTake, kRefuse, kComplete, kIgnore}) {
    SCOPED_TRACE(answer);
    LinkPair p(false);
    p.b->onPush = [&](XferLink* l, FileSender* d) {
      if (answer == kTake) Into(d, "in.bin");
      // AddDownload takes the decision as a number: 1 asks for the data, 0 refuses the file, and 2
      // reports it as complete without any data being sent.
      if (answer != kIgnore) l->AddDownload(d, answer == kTake ? 1 : answer == kRefuse ? 0 : 2);
    };
    p.a.QueueUpload(FileUpload("f.txt", std::string(20000, 'f'), 77));
    // With kIgnore no end event will ever come to the sender, so the wait stops at the push event
    // instead.
    PumpLoop(2000, [&] { return !p.a.sent.empty() || (answer == kIgnore && p.b->pushes); }, 1);
    EXPECT_EQ(p.b->pushes, 1);
    if (answer == kIgnore) {
      // Nobody took it: the record is gone, and the sender still waits with its header sent.
      PumpLoop(50);
      EXPECT_TRUE(p.a.sent.empty());
      ASSERT_NE(p.a.queuedUploads, nullptr);
      EXPECT_EQ(p.a.queuedUploads->packetsDone, 1u);
      EXPECT_EQ(p.b->downloads, nullptr);
      continue;
    }
    ASSERT_EQ(p.a.sent.size(), 1u);
    EXPECT_EQ(p.a.sent[0].done, answer != kRefuse);
    // 20000 bytes make a header and three data packets. Refused or completed files stop after the
    // header.
    EXPECT_EQ(p.b->in[kXfer], answer == kTake ? 4 : 1);
    ASSERT_EQ(p.b->received.size(), 1u);
    EXPECT_EQ(p.b->received[0].done, answer != kRefuse);
    if (answer == kTake) {
      EXPECT_EQ(ReadFile(Path("in.bin")), std::string(20000, 'f'));
    }
  }
}

// ---- Resource caches ----

TEST_F(FileTransferTest, CacheEntriesTravelIntoAnotherCache) {
  struct Case {
    const char* what;
    std::string data;
    bool scramble;
    bool held;      // the receiving cache has the entry already
    bool missing;   // the sending cache has no such entry
    int packets;
  };
  const std::string image = Noisy(20000, 5, 8);
  const Case cases[] = {
      {"plain", image, false, false, false, 4},
      {"scrambled", image, true, false, false, 4},
      {"empty", "", false, false, false, 1},
      {"held", image, false, true, false, 1},
      {"missing", image, false, false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t id = cachetest::Crc(c.data);
    {
      // The inner scope destroys the links and both caches before the receiving cache's file is
      // opened again below, so the second look reads what was really stored on disk.
      LinkPair p(true);
      ResourceCache from, to;
      ASSERT_TRUE(from.Open(Path("from.rsc").c_str(), 0));
      ASSERT_TRUE(to.Open(Path("to.rsc").c_str(), kCacheScrambling));
      if (!c.missing) {
        ASSERT_NE(cachetest::Put(from, "pic.png", kResourcePng, c.data), nullptr);
      }
      if (c.held) {
        ASSERT_NE(cachetest::Put(to, "pic.png", kResourcePng, c.data), nullptr);
      }
      // Taken after the held entry was put in, so that the held case expects an unchanged count
      // and the others one more.
      uint32_t before = to.EntryCount();
      p.a.onRequest = [&](XferLink* l, uint16_t type, uint32_t rid, uint32_t part) {
        // A missing entry still gives a record that can be queued: its single header tells the
        // receiver that there is no data, and both sides end as not done.
        l->QueueUpload(l->MakeCacheUpload(&from, type, rid, part, c.scramble, nullptr));
      };
      ASSERT_NE(p.b->RequestDownload(&to, kXfer, id, kNoFilePart, nullptr), nullptr);
      ASSERT_TRUE(Finished(p)) << log.Joined();
      EXPECT_EQ(p.b->in[kXfer], c.packets);
      ASSERT_EQ(p.b->received.size(), 1u);
      EXPECT_EQ(p.b->received[0].done, !c.missing) << log.Joined();
      ASSERT_EQ(p.a.sent.size(), 1u);
      EXPECT_EQ(p.a.sent[0].done, !c.missing);
      if (c.missing) {
        EXPECT_TRUE(log.Saw("Failed to find cache entry " + std::to_string(id) + " in from.rsc\n"));
        EXPECT_EQ(to.EntryCount(), 0u);
      } else {
        EXPECT_EQ(to.EntryCount(), c.held ? before : before + 1);
        EXPECT_EQ(log.BugCount(), 0) << log.Joined();
      }
      log.Clear();
    }
    // The missing case stands last in the table, so no later case meets the two files that this
    // skip leaves behind.
    if (c.missing) continue;
    // What arrived is in the file, stored as the sender sent it.
    ResourceCache again;
    ASSERT_TRUE(again.Open(Path("to.rsc").c_str(), kCacheScrambling));
    CacheEntry* e = again.FindEntry(id);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "pic.png");
    // The entry is found under the checksum of the plain data even when it travelled scrambled.
    // The type bit records that the stored bytes are scrambled, and the next check compares them
    // in that form.
    EXPECT_EQ(e->type, c.scramble ? (kResourcePng | kResourceScrambled) : kResourcePng);
    EXPECT_EQ(cachetest::Data(again, e), c.scramble ? cachetest::Scrambled(c.data, id) : c.data);
    EXPECT_TRUE(again.CheckEntryCrc(e));
    again.Close();
    // Each case must start with empty caches; an entry left over here would turn the next transfer
    // of the same image into a held one.
    RemoveFile(Path("to.rsc").c_str());
    RemoveFile(Path("from.rsc").c_str());
  }
}

// ---- Gzip transport ----

TEST_F(FileTransferTest, GzipTransportInflatesIntoFilesAndCacheEntries) {
  struct Case {
    const char* what;
    size_t size;
    // With 30000 bytes of data, -100 announces 29900, so inflating runs over the limit, and 100
    // announces 30100, so data is missing at the end.
    int lengthError;   // added to the length the sender announces
    bool intoCache;
    const char* report;   // null: the transfer succeeds
    // A gzip member ends with 8 bytes of checksum and length. Cutting 8 removes them all and
    // cutting 3 leaves 5; in both cases all the data inflates, and the transfer must still fail.
    size_t cut = 0;       // bytes dropped from the member's end
  };
  // A size whose gzip member ends just past a packet boundary, so that the last packet holds
  // nothing but trailer bytes and everything is inflated one packet earlier.
  // Stored (level 0) blocks make the member's size follow the data's.
  size_t trailerApart = 0;
  for (size_t n = 15950; n < 16000 && !trailerApart; ++n) {
    // A member of 16001 bytes, for example, leaves a remainder of 1: the third data packet then
    // holds one trailer byte and the second ends with the other seven.
    size_t rest = Gzip(Noisy(n, 9, 4), 0).size() % kFilePacketData;
    if (rest >= 1 && rest <= 4) trailerApart = n;
  }
  ASSERT_NE(trailerApart, 0u);
  const Case cases[] = {
      {"file", 30000, 0, false, nullptr},
      {"trailer alone in the last packet", trailerApart, 0, false, nullptr},
      {"cache", 30000, 0, true, nullptr},
      {"empty", 0, 0, false, nullptr},
      {"short of the length", 30000, 100, false, "Missing download data: 30000/30100"},
      {"past the length", 30000, -100, false, "zStream output exceeds its limit of 29900 bytes"},
      {"past the length in a cache", 30000, -100, true, "zStream output exceeds its limit"},
      {"without its trailer", 30000, 0, false, "Incomplete gzip member (length=30000)", 8},
      {"with part of its trailer", 30000, 0, false, "Incomplete gzip member (length=30000)", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data = Noisy(c.size, 9, 4);
    std::string gz = Gzip(data, 0);
    // The searched size fits a member made by zlib at level 0. The gzip tool would compress the
    // data and move the trailer away from the packet boundary, so this case keeps the zlib member.
    if (c.size != trailerApart) {
      // Members from the gzip tool as well.
      std::string plain = dir.Write("plain.bin", data);
      // The -n option leaves the file name and time out of the member, so its bytes do not depend
      // on when the test runs.
      ASSERT_EQ(RunCommand("gzip -c -n " + plain + " > " + Path("plain.gz")), 0);
      gz = ReadFile(Path("plain.gz"));
    }
    gz.resize(gz.size() - c.cut);
    const uint32_t id = cachetest::Crc(data);
    LinkPair p(true);
    ResourceCache to;
    ASSERT_TRUE(to.Open(Path("gz.rsc").c_str(), 0));
    p.b->onPush = [&](XferLink* l, FileSender* d) {
      if (c.intoCache)
        d->cache = &to;
      else
        Into(d, "inflated.bin");
      l->AddDownload(d, 1);
    };
    FileSender* s = FileUpload("plain.gz", gz, id);
    s->transportCompression = s->storageCompression = 1;
    // Two lengths travel: the transport length counts the compressed bytes that are sent, and
    // length is what they should inflate to.
    s->transportLength = static_cast<uint32_t>(gz.size());
    s->length = static_cast<uint32_t>(data.size() + c.lengthError);
    p.a.QueueUpload(s);
    ASSERT_TRUE(Finished(p)) << log.Joined();
    // The packet count follows the compressed size, not the plain one, and FilePacketTotal
    // includes the header.
    EXPECT_EQ(p.b->in[kXfer], static_cast<int>(FilePacketTotal(static_cast<uint32_t>(gz.size()))));
    ASSERT_EQ(p.b->received.size(), 1u);
    EXPECT_EQ(p.b->received[0].done, c.report == nullptr) << log.Joined();
    // Asked for data, the sender streams it all, so its side is done either way.
    EXPECT_TRUE(p.a.sent[0].done);
    if (!c.report) {
      EXPECT_EQ(log.BugCount(), 0) << log.Joined();
      if (c.intoCache) {
        CacheEntry* e = to.FindEntry(id);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(cachetest::Data(to, e), data);
      } else {
        EXPECT_EQ(ReadFile(Path("inflated.bin")), data);
      }
    } else {
      EXPECT_TRUE(log.Saw(c.report)) << log.Joined();
      EXPECT_TRUE(log.Saw("Failed to write download data\n"));
      // Nothing lands past the place the file was given.
      if (!c.intoCache) {
        // A negative lengthError is converted to size_t before the addition, and the unsigned sum
        // wraps back to the intended value: 30000 with -100 gives 29900.
        EXPECT_LE(ReadFile(Path("inflated.bin")).size(), data.size() + c.lengthError);
      }
      EXPECT_EQ(to.FindEntry(id), nullptr);
    }
    log.Clear();
    to.Close();
    RemoveFile(Path("gz.rsc").c_str());
  }
}

// ---- Scrambled packets ----

TEST_F(FileTransferTest, ScrambledPacketsTravelUnderTheirKeyAndADamagedOneIsNotWritten) {
  const uint32_t key = 0x5eed1234;
  const std::string data = Noisy(12000, 21, 8);
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "intact");
    LinkPair p(true);
    p.b->packetKey = key;
    // The record is filled in by hand because its scrambling fields have to be set before the
    // request for the header goes out.
    auto* d = new FileSender;
    d->type = kXfer;
    d->id = 500;
    d->part = 1;
    d->scrambledPackets = 1;
    d->packetKey = key;
    Into(d, "scr.bin");
    if (!damaged) {
      // The sender's link needs the key as well, or it could not read the scrambled request and
      // onRequest would never run.
      p.a.packetKey = key;
      p.a.onRequest = [&](XferLink* l, uint16_t, uint32_t rid, uint32_t part) {
        FileSender* s = FileUpload("s.bin", data, rid, part);
        s->scrambledPackets = 1;
        s->packetKey = key;
        l->StartUpload(s);
      };
      p.b->QueueDownload(d, true);
      ASSERT_TRUE(Finished(p)) << log.Joined();
      EXPECT_TRUE(p.b->received[0].done);
      EXPECT_EQ(ReadFile(Path("scr.bin")), data);
      continue;
    }
    // A raw sender: the header goes intact, the first data packet has one byte changed.
    p.a.raw = true;
    p.b->QueueDownload(d, true);
    ASSERT_TRUE(PumpLoop(2000, [&] { return p.a.got.size() == 1; }, 1));
    bool ok = false;
    EXPECT_EQ(linktest::Unscrambled(p.a.got[0].body, key, &ok), AckBody(500, 1, 0, 0));
    EXPECT_TRUE(ok);
    WriteOne(&p.a, kXfer,
             linktest::Scrambled(HeaderBody(500, 1, 3, 1, 12000, 0, "s.bin", "", 0), key));
    // The second message from the receiver shows that the header was accepted and data is being
    // asked for, so what fails next is the data packet.
    ASSERT_TRUE(PumpLoop(2000, [&] { return p.a.got.size() == 2; }, 1));
    std::string packet = linktest::Scrambled(DataBody(500, 1, 1, 3, 0, data.substr(0, 8000)), key);
    // Byte 100 lies well past the 20 bytes of fields, within the file data, and the body keeps its
    // length. The check byte is what has to reveal the change.
    packet[100] ^= 0x20;
    WriteOne(&p.a, kXfer, packet);
    ASSERT_TRUE(PumpLoop(2000, [&] { return !p.b->received.empty(); }, 1));
    EXPECT_FALSE(p.b->received[0].done);
    EXPECT_TRUE(log.Saw("File packet failed its check (40)\n")) << log.Joined();
    // The file was created empty by Into, so an empty result means that the damaged packet was
    // rejected before any of it was written.
    EXPECT_EQ(ReadFile(Path("scr.bin")), "");
    ASSERT_TRUE(PumpLoop(2000, [&] { return p.a.got.size() == 3; }, 1));
    EXPECT_EQ(linktest::Unscrambled(p.a.got[2].body, key, &ok), AckBody(500, 1, 2));
  }
}

// ---- What a peer forges ----

TEST_F(FileTransferTest, ForgedHeadersAndPacketsEndTheDownloadWithNothingWritten) {
  const std::string block(8000, 'D');
  struct Case {
    const char* what;
    std::string header;   // the header the forger answers the request with
    std::string packet;   // then this data packet, when not empty
    const char* report;
  };
  // 10000 bytes need a header and two data packets of 8000 and 2000 bytes. After this header the
  // one acceptable packet is number 1 of 3, at offset 0, with 8000 bytes.
  const std::string good = HeaderBody(9, 1, 3, 1, 10000, 0, "f", "", 0);
  const char* kUnexpected = "Unexpected file transmission";
  const char* kRefused = "Refused file transmission header";
  // Each case breaks one rule. The far offset matters for 32-bit sums: 0xFFFFF000 + 8000 wraps to
  // 3904, which would look like a place inside the file. In the ratio case 20 compressed bytes
  // claim to inflate to 536870912, far beyond the roughly 1000 to 1 that deflate can reach.
  const Case cases[] = {
      {"offset inside the file", good, DataBody(9, 1, 1, 3, 4000, block), kUnexpected},
      {"offset far past the file", good, DataBody(9, 1, 1, 3, 0xFFFFF000u, block), kUnexpected},
      {"too many bytes", good, DataBody(9, 1, 1, 3, 0, block + "x"), kUnexpected},
      {"too few bytes", good, DataBody(9, 1, 1, 3, 0, block.substr(1)), kUnexpected},
      {"another total", good, DataBody(9, 1, 1, 4, 0, block), kUnexpected},
      {"out of order",
       good, DataBody(9, 1, 2, 3, 8000, block.substr(0, 2000)),
       "Unexpected file transmission (packet_num = 2 (expected = 1),max=3,pid=1)\n"},
      {"total that does not fit the length", HeaderBody(9, 1, 5, 1, 10000, 0, "f", "", 0), "",
       kRefused},
      {"length past the limit", HeaderBody(9, 1, 536871, 1, 0xFFFFFFFFu, 0, "f", "", 0), "",
       kRefused},
      {"compressed without a transport length", HeaderBody(9, 1, 1, 1, 10, 0, "f", "", 1, 0), "",
       kRefused},
      {"compressed beyond any ratio", HeaderBody(9, 1, 2, 1, 1u << 29, 0, "f", "", 1, 20), "",
       kRefused},
      {"path without its end",
       U32LE(9) + U32LE(1) + U32LE(0) + U32LE(3) + "\x01" + U32LE(10000) + Z(1) + "no end", "",
       kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LinkPair p(false);
    p.a.raw = true;
    FileSender* d = p.b->RequestDownload(nullptr, kXfer, 9, 1, nullptr);
    ASSERT_NE(d, nullptr);
    Into(d, "forged.bin");
    ASSERT_TRUE(PumpLoop(2000, [&] { return p.a.got.size() == 1; }, 1));
    WriteOne(&p.a, kXfer, c.header);
    if (!c.packet.empty()) {
      // A header that passes is answered with a request for packet 1. Waiting for it makes sure
      // that the packet sent next is judged against an accepted header.
      ASSERT_TRUE(PumpLoop(2000, [&] { return p.a.got.size() == 2; }, 1));
      EXPECT_EQ(p.a.got[1].body, AckBody(9, 1, 0, 1));
      WriteOne(&p.a, kXfer, c.packet);
    }
    ASSERT_TRUE(PumpLoop(2000, [&] { return !p.b->received.empty(); }, 1));
    EXPECT_FALSE(p.b->received[0].done);
    EXPECT_TRUE(log.Saw(c.report)) << log.Joined();
    EXPECT_EQ(ReadFile(Path("forged.bin")), "");
    PumpLoop(2000, [&] { return p.a.got.back().body == AckBody(9, 1, 2); }, 1);
    // The sender is told of the failure with status 2, whether the header or a data packet was at
    // fault.
    EXPECT_EQ(p.a.got.back().body, AckBody(9, 1, 2));
    EXPECT_EQ(p.b->downloads, nullptr);
    log.Clear();
  }

  // A forged push is dropped before the link hears of it; a short one is simply ignored.
  LinkPair p(false);
  p.a.raw = true;
  p.b->onPush = [](XferLink*, FileSender*) { ADD_FAILURE() << "a refused header was offered"; };
  // 100 bytes need 2 packets, but the header claims 9.
  WriteOne(&p.a, kXfer, HeaderBody(4, 4, 9, 1, 100, 0, "evil", "", 0));
  // Fifteen bytes are more than the 13 of the longest acknowledgement, so this goes to the packet
  // code, where it is too short for even the 20 bytes of a data packet's fields.
  WriteOne(&p.a, kXfer, U32LE(4) + U32LE(4) + U32LE(0) + "\x01\x02\x03");
  PumpLoop(2000, [&] { return p.b->in[kXfer] == 2; }, 1);
  EXPECT_TRUE(log.Saw(kRefused));
  EXPECT_EQ(p.b->pushes, 0);
  EXPECT_TRUE(p.a.got.empty());
}

// ---- Closing and aborting ----

// A link that closes from the progress event of a download's last packet gets the download once,
// as done: all of it was stored and checked before the event.
TEST_F(FileTransferTest, ALinkClosingAtTheLastPacketsProgressGetsTheDownloadOnce) {
  struct Case {
    const char* what;
    size_t size;
    bool intoCache;
    bool gzip;
  };
  const Case cases[] = {
      {"file", 8001, false, false},
      {"one packet", 100, false, false},
      {"cache entry", 8001, true, false},
      {"gzip into a file", 30000, false, true},
  };
  for (bool tcp : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(tcp ? "tcp " : "local ") + c.what);
      const std::string data = Noisy(c.size, 5, c.gzip ? 4 : 8);
      const std::string sent = c.gzip ? Gzip(data) : data;
      const uint32_t id = cachetest::Crc(data);
      LinkPair p(tcp);
      ASSERT_TRUE(p.Up());
      ResourceCache to;
      ASSERT_TRUE(to.Open(Path("last.rsc").c_str(), 0));
      p.b->onPush = [&](XferLink* l, FileSender* d) {
        if (c.intoCache)
          d->cache = &to;
        else
          Into(d, "last.bin");
        l->AddDownload(d, 1);
      };
      p.b->onDownloadProgress = [](XferLink* l) {
        // The record is still in the list, with its last packet counted, while the progress event
        // runs. For 8001 bytes the condition first holds at 3 of 3, so the link closes before the
        // download's own end event.
        FileSender* d = l->downloads;
        if (d && d->packetsDone >= d->packetTotal) l->Close();
      };
      FileSender* s = FileUpload("f.bin", sent, id);
      if (c.gzip) {
        s->transportCompression = s->storageCompression = 1;
        s->transportLength = static_cast<uint32_t>(sent.size());
        s->length = static_cast<uint32_t>(data.size());
      }
      p.a.QueueUpload(s);
      ASSERT_TRUE(PumpLoop(5000, [&] { return !p.b->received.empty(); }, 1)) << log.Joined();
      // Pumping on after the first end event gives a second one time to show up, which the size
      // check below would then catch.
      PumpLoop(50);
      ASSERT_EQ(p.b->received.size(), 1u);
      EXPECT_TRUE(p.b->received[0].done) << log.Joined();
      EXPECT_EQ(p.b->state, kSockDown);
      if (c.intoCache) {
        CacheEntry* e = to.FindEntry(id);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(cachetest::Data(to, e), data);
      } else {
        EXPECT_EQ(ReadFile(Path("last.bin")), data);
      }
      EXPECT_EQ(log.BugCount(), 0) << log.Joined();
      log.Clear();
      to.Close();
      RemoveFile(Path("last.rsc").c_str());
    }
  }
}

TEST_F(FileTransferTest, CloseEndsDownloadsAndActiveUploadsAndAbortEndsTheQueuedToo) {
  LinkPair p(false);
  // On an in-process pair the next packet waits until the peer has taken the last one, so
  // right after StartUpload only the header is out.
  p.a.QueueUpload(FileUpload("queued.bin", "q", 2));
  p.a.StartUpload(FileUpload("big.bin", std::string(50000, 'b'), 1));
  // The same link now has a queued upload, an active one and a download, so a single Close shows
  // how each kind is treated.
  FileSender* d = p.a.RequestDownload(nullptr, kXfer, 3, kNoFilePart, nullptr);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(p.a.activeUploads, nullptr);
  EXPECT_EQ(p.a.activeUploads->packetsDone, 1u);
  EXPECT_EQ(p.a.queuedUploads->packetsDone, 1u);   // its header went first
  p.a.Close();
  // Just the active upload is reported, as not done. The queued one gets no event here, because it
  // is kept.
  ASSERT_EQ(p.a.sent.size(), 1u);
  EXPECT_EQ(p.a.sent[0].id, 1u);
  EXPECT_FALSE(p.a.sent[0].done);
  ASSERT_EQ(p.a.received.size(), 1u);
  EXPECT_FALSE(p.a.received[0].done);
  EXPECT_EQ(p.a.activeUploads, nullptr);
  EXPECT_EQ(p.a.downloads, nullptr);
  // Queued uploads wait for the next connection, and announce themselves there again.
  ASSERT_NE(p.a.queuedUploads, nullptr);
  XferLink next;
  // Being raw, the new peer records the announced header without answering it, so the upload is
  // still queued when AbortTransfers is called.
  next.raw = true;
  p.a.ConnectLocal(&next);
  next.ConnectLocal(&p.a);
  ASSERT_TRUE(PumpLoop(2000, [&] { return next.got.size() == 1; }, 1));
  // The first 16 bytes are id, part, packet number and total. The number is 0 again although the
  // header had already gone out on the old connection, and the one byte of data gives a total of
  // 2.
  EXPECT_EQ(next.got[0].body.substr(0, 16), U32LE(2) + U32LE(kNoFilePart) + U32LE(0) + U32LE(2));
  p.a.AbortTransfers();
  ASSERT_EQ(p.a.sent.size(), 2u);
  EXPECT_EQ(p.a.sent[1].id, 2u);
  EXPECT_FALSE(p.a.sent[1].done);
  EXPECT_EQ(p.a.queuedUploads, nullptr);
  EXPECT_EQ(log.BugCount(), 0) << log.Joined();
  // next is declared after p and so is destroyed first. Closing here ends the connection while
  // both of its links still exist.
  p.a.Close();
}

}  // namespace
