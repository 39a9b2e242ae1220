// The client script (141), the skin message (175) and control_freak (226) a client is sent at its
// start.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "libvorn/net/filexfer.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/waits.h"
#include "libvorn/server/savefile/sfile.h"
#include "libvorn/server/session/dispatch.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/rscbatch.h"
#include "libvorn/server/session/clienthandlers.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/testlib.h"

namespace {

class RecordingLinks : public FakeLinks {
public:
  void SentToClient(uint16_t, const NetMsg* msg) override {
    sent.push_back(std::to_string(msg->type) + ":" + std::string((const char*)msg->body, msg->length));
  }
  std::vector<std::string> sent;
};

// The world gets a resources object local to this test, so script and setting can be chosen
// freely; the old pointer must be back before that object dies.
TEST(ClientFiles, ScriptSkinAndControlFreak) {
  MiniWorld world;
  RecordingLinks links;
  InstalledSessionHooks = &links;
  WorldResources resources;
  WorldResources* saved = world.context->resources;
  world.context->resources = &resources;
  uint16_t c = links.Connect("player");

  SendClientScript(c);   // the world has no script: nothing
  EXPECT_TRUE(links.sent.empty());
  resources.scriptText = (uint16_t)AddString("macro\n  F1 = \"say hi\"\n");
  resources.control_freak = 3;
  SendClientScript(c);
  SendClientSkin(c);
  // The skin message carries the world's 3, but message 226 must carry the client's own 1.
  links.GetLink(c)->controlFreak = 1;   // world code set its own
  SendControlFreak(c);
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes inside the literals, which a plain C string would lose.
  EXPECT_EQ((std::vector<std::string>{"141:macro\n  F1 = \"say hi\"\n\0"s, "175:\0\0\x03\0"s, "226:\x01\0"s}),
            links.sent);

  world.context->resources = saved;
  InstalledSessionHooks = &world.clients;
}

}  // namespace

namespace {

using vorntest::MiniWorld;
using vorntest::QorvaHome;
using vorntest::TempDir;

// What a queued transfer carried.
// The bytes of a gzip member, inflated by zlib itself.
std::string Inflated(const std::string& member) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer, so a raw or zlib
  // stream fails here.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "";
  // Room for 64 KiB; a larger result does not reach the stream's end and comes back empty.
  std::string out(1 << 16, '\0');
  z.next_in = (Bytef*)member.data();
  z.avail_in = (uInt)member.size();
  z.next_out = (Bytef*)out.data();
  z.avail_out = (uInt)out.size();
  int r = inflate(&z, Z_FINISH);
  // Anything but a complete stream gives an empty string, so a cut or damaged member fails the
  // callers' size check.
  out.resize(r == Z_STREAM_END ? z.total_out : 0);
  inflateEnd(&z);
  return out;
}

// Copies of a sender's fields at the moment of queueing, so tests can read them after the sender
// has moved on.
struct Upload {
  uint16_t client;
  std::string name, text, data;
  uint8_t typeByte;
  uint32_t length, id;
  bool scrambled;
  uintptr_t extra;
  uint32_t part;
  uint8_t transportCompression, storageCompression;
  uint32_t transportLength;
};

class UploadLinks : public FakeLinks {
public:
  bool QueuedUpload(uint16_t index, FileSender* s) override {
    // A null name or text is recorded as an empty string, so the two cannot be told apart in a
    // test.
    Upload u{index, s->name ? s->name : "", s->text ? s->text : "", "", s->typeByte, s->length, s->id,
             s->scrambler != nullptr, (uintptr_t)s->userData, s->part, s->transportCompression, s->storageCompression,
             s->transportLength};
    if (s->file && !s->cache) {   // a file of its own: the bytes that travel
      // A compressed transfer is counted by its stored size, not by the length the client ends up
      // with.
      uint32_t n = s->transportCompression ? s->transportLength : s->length;
      // Pushes out bytes still in the stream's buffer before moving to where the transfer starts.
      fflush(s->file);
      fseek(s->file, (long)s->offset, SEEK_SET);
      u.data.resize(n);
      // Shrinks to what was really read, so a file that is too short shows as short data.
      u.data.resize(fread(u.data.data(), 1, n, s->file));
    }
    uploads.push_back(u);
    return true;
  }
  std::vector<Upload> uploads;
};

class ClientFileTest : public ::testing::Test {
protected:
  // The hooks come first, so the connect reaches the recorder. The cache must be open before a
  // test adds resources, and file access is granted by default.
  void SetUp() override {
    InstalledSessionHooks = &links;
    rs = EnsureWorldResources();
    ASSERT_TRUE(rs->OpenMainCache(dir.Sub("world.rsc").c_str(), 0));
    client = links.Connect("player");
    FileAccessAnswer = [](const char*, int) { return true; };
  }
  // Frees batches and savefiles while the world and the temporary folder still exist.
  void TearDown() override {
    FileAccessAnswer = savedAnswer;
    FreeResourceBatches();
    FreeAllSavefiles();
    InstalledSessionHooks = &world.clients;
  }
  // Returns the cache index of a new resource of the given size. The input is closed here, so the
  // cache has to be done with it by then.
  uint32_t Add(const std::string& name, size_t size) {
    std::string path = dir.Write(name, std::string(size, 'r'));
    FILE* in = fopen(path.c_str(), "rb");
    uint32_t index = rs->AddFile(name.c_str(), in);
    fclose(in);
    return index;
  }
  // Four bytes per resource; extra bytes make the length no multiple of four, which the handler
  // must refuse.
  void Request(const std::vector<uint32_t>& items, size_t extraBytes = 0) {
    NetMsg m(60);
    for (uint32_t i : items) m.PutLong(i);
    for (size_t i = 0; i < extraBytes; ++i) m.PutByte(0);
    HandleResourceRequest(&m, client);
  }
  uint32_t Text(const std::string& s) { return AddString(s.c_str()); }

  // Home and folder are declared before the world, so they are removed after it.
  QorvaHome home;
  TempDir dir;
  MiniWorld world;
  UploadLinks links;
  WorldResources* rs = nullptr;
  uint16_t client = 0;
  // Set when the fixture is built, before SetUp replaces the answer, so it holds the earlier one.
  bool (*savedAnswer)(const char*, int) = FileAccessAnswer;
};

// One resource below 2000 bytes goes by itself; 1999 and 2000 mark the two sides. A resource of
// 2000, or two different ones of any size, goes as a batch.
TEST_F(ClientFileTest, ResourceRequestsSendOneSmallResourceOrABatch) {
  uint32_t small = Add("small.txt", 1999), big = Add("big.txt", 2000), other = Add("other.txt", 10);
  Request({small, small});   // the same resource twice is one resource
  ASSERT_EQ(1u, links.uploads.size());
  EXPECT_EQ("small.txt", links.uploads[0].name);
  EXPECT_EQ("##action=load_rsc", links.uploads[0].text);
  EXPECT_EQ(1999u, links.uploads[0].length);
  EXPECT_EQ(kNoFilePart, links.uploads[0].part);   // no proc waits for the client's answer

  for (const auto& items : {std::vector<uint32_t>{big}, std::vector<uint32_t>{small, other}}) {
    links.uploads.clear();
    Request(items);
    ASSERT_EQ(1u, links.uploads.size());
    const Upload& u = links.uploads[0];
    EXPECT_EQ("resources", u.name);
    EXPECT_EQ(10, u.typeByte);
    EXPECT_EQ("##action=load_rsc", u.text);
    // The newest batch is at the head of the list, so this also holds in the second round.
    EXPECT_EQ(FirstResourceBatch()->check, u.id);
    // The batch's gzip member travels as it is stored; the length is what the client inflates.
    EXPECT_EQ(1, u.transportCompression);
    EXPECT_EQ(1, u.storageCompression);
    EXPECT_EQ(FirstResourceBatch()->fileSize, u.transportLength);
    EXPECT_EQ(u.transportLength, u.data.size());
    EXPECT_EQ(FirstResourceBatch()->total, u.length);
    EXPECT_EQ(u.length, Inflated(u.data).size());
  }
  EXPECT_TRUE(links.kicks.empty());
}

// One bad item spoils the whole request: with {small, 999} the good resource is not sent either.
// Unknown indexes, stray bytes and an empty request end in the same kick.
TEST_F(ClientFileTest, ABadResourceRequestKicksAndSendsNothing) {
  uint32_t small = Add("small.txt", 10);
  struct Case {
    std::vector<uint32_t> items;
    size_t extra;
  } cases[] = {{{small, 999}, 0}, {{0xFFFFFFFFu}, 0}, {{small}, 3}, {{}, 0}, {{}, 2}};
  for (const Case& c : cases) {
    links.kicks.clear();
    Request(c.items, c.extra);
    EXPECT_EQ((std::vector<std::pair<uint16_t, uint16_t>>{{client, 2}}), links.kicks);
  }
  // The uploads are not cleared between cases, so this covers them all.
  EXPECT_TRUE(links.uploads.empty());
  EXPECT_EQ(nullptr, FirstResourceBatch());
}

// The mode picks the action word and the role of the extra text: options for 7 and 3, a window for
// 9, the file's name for 0, the entire action text for 5. Options are escaped, so "x=1&y" becomes
// x%3d1%26y and cannot add a parameter.
TEST_F(ClientFileTest, FileActionsCarryTheirActionTexts) {
  std::string path = dir.Write("notes.txt", "hello");
  uint32_t file = Text(path);
  struct Case {
    uint8_t mode;
    uint32_t b;
    const char* name;
    const char* text;
  } cases[] = {
      {7, kNoTableId, "notes.txt", "##action=browse_text"},
      {7, Text("a b"), "notes.txt", "##action=browse_text;options=a+b"},
      {3, Text("x=1&y"), "notes.txt", "##action=browse_file;options=x%3d1%26y"},
      {9, Text("out"), "notes.txt", "##action=output_file;window=out"},
      {0, Text("given.txt"), "given.txt", "##action=ftp"},
      {1, kNoTableId, "notes.txt", "##action=run"},
      {6, kNoTableId, "notes.txt", ""},
      {5, Text("custom text"), "notes.txt", "custom text"},
  };
  for (const Case& c : cases) {
    links.uploads.clear();
    ASSERT_TRUE(SendFileToClient(client, kValText, file, c.b, 42, c.mode)) << (int)c.mode;
    ASSERT_EQ(1u, links.uploads.size());
    EXPECT_EQ(c.name, links.uploads[0].name) << (int)c.mode;
    EXPECT_EQ(c.text, links.uploads[0].text) << (int)c.mode;
    EXPECT_EQ("hello", links.uploads[0].data);
    EXPECT_EQ(42u, links.uploads[0].extra);
    EXPECT_EQ(42u, links.uploads[0].part);   // the request number the client answers
  }

  links.uploads.clear();
  // In mode 2 the text is itself the content sent, not a path to open.
  ASSERT_TRUE(SendFileToClient(client, kValText, Text("line one\n"), kNoTableId, 0, 2));   // a key text
  ASSERT_EQ(1u, links.uploads.size());
  EXPECT_EQ("key", links.uploads[0].name);
  EXPECT_EQ("##action=addkey", links.uploads[0].text);
  EXPECT_EQ("line one\n", links.uploads[0].data);
}

// Refusals come from a missing file, a capability the client lacks, a value that is no file, an
// unknown client or a denied access; none may queue a transfer.
TEST_F(ClientFileTest, RefusedFileActionsSendNothing) {
  RecordingDebugIO bugs;
  uint32_t sound = Add("ping.wav", 50), image = Add("pic.png", 60);
  EXPECT_FALSE(SendFileToClient(client, kValText, Text(dir.Sub("missing.txt")), kNoTableId, 0, 0));
  EXPECT_TRUE(bugs.Saw("File not found: " + dir.Sub("missing.txt") + " (current directory is "));
  EXPECT_FALSE(SendFileToClient(client, kValResource, sound, kNoTableId, 0, 8));   // no sound capability
  EXPECT_FALSE(SendFileToClient(client, kValResource, image, kNoTableId, 0, 4));   // no image capability
  EXPECT_FALSE(SendFileToClient(client, kValNull, 0, kNoTableId, 0, 0));           // only mode 5 goes without a file
  EXPECT_FALSE(SendFileToClient(client, kValList, 1, kNoTableId, 0, 0));
  EXPECT_FALSE(SendFileToClient(client, kValResource, 999, kNoTableId, 0, 0));
  EXPECT_FALSE(SendFileToClient(77, kValResource, image, kNoTableId, 0, 0));   // no such client
  // Stays in force to the end of the test, so the resource sends further down also show that
  // cached resources do not depend on this answer.
  FileAccessAnswer = [](const char*, int) { return false; };
  EXPECT_FALSE(SendFileToClient(client, kValText, Text(dir.Write("locked.txt", "x")), kNoTableId, 0, 0));
  EXPECT_TRUE(links.uploads.empty());

  // Sets both capability bits; the sound refused above now goes out with the same arguments.
  links.GetLink(client)->clientCaps = 0x2 | 0x4;
  EXPECT_TRUE(SendFileToClient(client, kValResource, sound, kNoTableId, 0, 8));
  EXPECT_TRUE(SendFileToClient(client, kValResource, image, kNoTableId, 0, 8));
  ASSERT_EQ(2u, links.uploads.size());
  EXPECT_EQ(2, links.uploads[0].typeByte);   // sounds go plain
  EXPECT_FALSE(links.uploads[0].scrambled);
  EXPECT_EQ(6 | 0x80, links.uploads[1].typeByte);   // images go scrambled with load_rsc
  EXPECT_TRUE(links.uploads[1].scrambled);
}

// Leaves 300 bytes in a node buffer marked dirty. The sender must write them to disk before it
// opens the transfer, or the client would get a savefile without them.
TEST_F(ClientFileTest, ASavefileIsFlushedAndSentAsSavefile) {
  uint32_t id = AllocateSavefile();
  int wait = 0;
  std::string path = dir.Sub("game.qzs");
  ASSERT_TRUE(OpenSavefile(id, MakeValue(AddString(path.c_str()), kValText), 0, &wait));
  SetSavefileCd(id, AddString("score"));
  ASSERT_TRUE(OpenNodeBuffer(id, false, true, false));   // node data not yet written out
  GetSavefile(id)->buffer.assign(300, 's');
  GetSavefile(id)->bufferMode |= kBufferDirty;
  ASSERT_TRUE(SendFileToClient(client, kValSavefile, id, kNoTableId, 0, 0));
  ASSERT_EQ(1u, links.uploads.size());
  EXPECT_EQ("savefile", links.uploads[0].name);
  EXPECT_EQ(7, links.uploads[0].typeByte);
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  std::string disk;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) disk.append(buf, n);
  fclose(f);
  // More than 300 bytes shows the buffer was written, and the next check that the transfer carries
  // the same file.
  EXPECT_GT(disk.size(), 300u);
  EXPECT_EQ(disk, links.uploads[0].data);
}

}  // namespace

namespace {

// Values as (type, data).
using Held_t = std::vector<std::pair<int, uint32_t>>;
// Global because the visitor is a plain function with no argument to pass a list through.
Held_t Held;
void RecordHeld(Value* v) {
  // Empty slots are visited as null values and skipped, so an empty list means that no answer is
  // kept.
  if (v->type != kValNull) Held.push_back({v->type, v->data});
}
// The answer kept for a request that was delivered before anything waited for it.
Held_t KeptAnswers() {
  // Starts from nothing, so each call shows the present state; looking does not use the answer up,
  // and tests clear it themselves.
  Held.clear();
  VisitWaitValues(RecordHeld);
  return Held;
}

class TopicFileLinks : public UploadLinks {
public:
  // Records the request without starting a transfer, so the test decides when the file "arrives".
  void RequestedDownload(uint16_t index, uint32_t id, uint16_t type) override { asked.push_back({index, id, type}); }
  struct Ask {
    uint16_t index;
    uint32_t id;
    uint16_t type;
    // Lets whole lists of requests be compared with one check.
    bool operator==(const Ask&) const = default;
  };
  std::vector<Ask> asked;
};

// A peer names a file by its resource id, while the waiting proc gets the index in the world's
// cache, so both numbers of the known file are needed.
TEST(TopicFiles, TheAnnouncedFileIsDeliveredAtOnceOrAskedFor) {
  QorvaHome home;
  TempDir dir;
  MiniWorld world;
  TopicFileLinks links;
  InstalledSessionHooks = &links;
  WorldResources* rs = EnsureWorldResources();
  ASSERT_TRUE(rs->OpenMainCache(dir.Sub("world.rsc").c_str(), 0));
  std::string path = dir.Write("map.qzm", "map bytes");
  FILE* in = fopen(path.c_str(), "rb");
  uint32_t known = rs->AddFile("map.qzm", in);
  fclose(in);
  uint32_t knownId = rs->ItemAt(known)->id;
  uint16_t peer = links.Connect("peer");
  Link* r = links.GetLink(peer);

  EXPECT_FALSE(ImportTopicFile(5));   // no Topic is being handled
  CurrentTopicClient() = peer;
  EXPECT_FALSE(ImportTopicFile(5));   // the peer announced no file
  // The current client is used up even by a failed import, so it has to be set again before each
  // call.
  EXPECT_EQ(0xFFFF, CurrentTopicClient());
  EXPECT_EQ(-1, r->topicReplyKey);

  // A file the world has goes to the waiting proc at once.
  ClearPrematureAnswer();
  r->topicReply = 1;
  r->topicValues[0] = knownId;
  CurrentTopicClient() = peer;
  EXPECT_TRUE(ImportTopicFile(5));
  EXPECT_EQ(0xFFFF, CurrentTopicClient());
  EXPECT_TRUE(links.asked.empty());
  EXPECT_EQ((Held_t{{kValResource, known}}), KeptAnswers());

  // A file it lacks is asked of the peer and delivered when it arrived, once.
  ClearPrematureAnswer();
  // An id the cache does not have, which forces the request to the peer.
  r->topicValues[0] = 0x1234567;
  CurrentTopicClient() = peer;
  EXPECT_TRUE(ImportTopicFile(6));
  EXPECT_EQ((std::vector<TopicFileLinks::Ask>{{peer, 0x1234567, 130}}), links.asked);
  EXPECT_TRUE(r->topicQuery & kTopicFileRequested);
  EXPECT_TRUE(KeptAnswers().empty());
  r->topicReplyId = (uint16_t)known;   // what the received transfer stores
  DeliverReceivedFile(peer);
  EXPECT_EQ((Held_t{{kValResource, known}}), KeptAnswers());
  ClearPrematureAnswer();
  // The first delivery ended the pending request, so a repeat must not hand the file over again.
  DeliverReceivedFile(peer);
  EXPECT_TRUE(KeptAnswers().empty());
  DeliverReceivedFile(77);   // no such client

  // The kept answer outlives this test's world and would show up in the next test.
  ClearPrematureAnswer();
  InstalledSessionHooks = &world.clients;
}

}  // namespace
