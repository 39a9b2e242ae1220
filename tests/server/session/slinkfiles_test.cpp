// The file transfers of a player's link over loopback: a library peer, put in the world after its
// handshake, pushes a resource (31), offers files the world's client AllowUpload takes or refuses
// (40), sends the file a Topic waits for (130), and asks for a world resource and an unknown one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/net/filexfer.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/interp/waits.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/server/session/serverhost.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testlib.h"
#include "tests/testlib/worldhandshake.h"

using namespace vorntest;

namespace {

// The peer's side of transfers: acknowledgements of its uploads, and every other message kept.
class FilePeer : public WorldHandshakeClient {
public:
  void HandleMsg(NetMsg* m) override {
    if (m->type == 31 || m->type == 40 || m->type == 130) {
      HandleFileAck(m, 0);
      return;
    }
    WorldHandshakeClient::HandleMsg(m);
  }
  // Sends data as a file of the transfer type under name; its resource id.
  uint32_t Send(uint16_t type, const char* name, const std::string& data) {
    FILE* f = tmpfile();
    fwrite(data.data(), 1, data.size(), f);
    fflush(f);
    auto* s = new FileSender;
    s->type = type;
    s->file = f;
    s->ownsFile = 1;
    s->id = ResourceCrcFile(0xFFFFFFFFu, f);
    s->length = (uint32_t)data.size();
    s->offset = 0;
    s->typeByte = (uint8_t)ResourceTypeOfExtension(name);
    s->SetName(name);
    QueueUpload(s);
    return s->id;
  }
  // The u32 (or u16) first field of the last message of the type; -1 when none came.
  int64_t Last(uint16_t type, bool wide = true) const {
    for (size_t i = types.size(); i-- > 0;) {
      if (types[i] != type) continue;
      const std::string& b = bodies[i];
      uint32_t v = 0;
      memcpy(&v, b.data(), wide ? 4 : 2);
      return v;
    }
    return -1;
  }
};

// The answer kept for a request delivered before anything waited for it (null: none).
Value KeptAnswer() {
  static Value found;
  found = kNullValue;
  VisitWaitValues(+[](Value* v) {
    if (v->type != kValNull && found.type == kValNull) found = *v;
  });
  return found;
}

class LinkFiles : public ::testing::Test {
protected:
  void SetUp() override {
    ResetLifecycle();
    ResetWorldPort();
    ClearStopRequest();
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    dir.Write("world.qze",
              "client/AllowUpload(name, size)\n"
              "\treturn name != \"refused.txt\"\n");
    RunCommand("cd '" + dir.path() + "' && '" + std::string(VORN_BINARY_DIR) +
               "/qzmake/qzmake' world.qze >/dev/null 2>&1");
    const char* options[] = {"-quiet"};
    ParseServerOptions(dir.Sub("world.qzb").c_str(), "0", options, 1, 0, 1, nullptr);
    peer = new FilePeer;
    peer->Retain();
    peer->ConnectTo("127.0.0.1", std::to_string(GetServerPort()).c_str());
    PumpLoop(2000, [&] { return peer->up && LiveClientCount() > 0; });
    peer->SendHello(493, 493, 0x1234, 7);
    PumpLoop(2000, [&] { return peer->replies > 0; });
    for (uint16_t i = 0; i < ClientSlotCount(); ++i)
      if (GetLink(i)) index = i;
    ASSERT_NE(0xFFFF, index);
    GetLink(index)->state = kClientInWorld;   // transfers are for players in the world
  }
  void TearDown() override {
    peer->Destroy();
    peer->Release();
    ShutdownWorld();
    ResetWorldPort();
    ResetLifecycle();
    ClearStopRequest();
    ClearPrematureAnswer();
    if (chdir(cwd) != 0) ADD_FAILURE() << "chdir";   // the server moved into the world's folder
  }
  WorldResources* Resources() { return WorldCtx()->resources; }

  QorvaHome home;
  TempDir dir;
  sessiontest::RecordingServer server;
  FilePeer* peer = nullptr;
  uint16_t index = 0xFFFF;
  char cwd[4096] = "";
};

TEST_F(LinkFiles, ReceivedFilesJoinTheWorldAndAreAnswered) {
  struct Case {
    uint16_t type, reply;
    const char* name;
    bool taken;
  } cases[] = {
      {31, 44, "pushed.txt", true},
      {40, 41, "taken.txt", true},
      {40, 41, "refused.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = peer->types.size();
    uint32_t id = peer->Send(c.type, c.name, std::string("the words of ") + c.name);
    ASSERT_TRUE(PumpLoop(3000, [&] {
      for (size_t i = before; i < peer->types.size(); ++i)
        if (peer->types[i] == c.reply) return true;
      return false;
    }));
    uint32_t found = Resources()->FindIndex(id);
    if (c.taken) {
      ASSERT_NE(kNoResourceIndex, found);
      EXPECT_EQ(c.type == 31 ? (found & 0xFFFF) : found, (uint32_t)peer->Last(c.reply, c.type == 40));
    } else {
      EXPECT_EQ(kNoResourceIndex, found);
      EXPECT_EQ(0xFFFFu, (uint32_t)peer->Last(c.reply));
    }
  }
}

TEST_F(LinkFiles, TheFileATopicWaitsForGoesToItsProc) {
  Link* r = GetLink(index);
  r->topicReplyKey = 9;
  ClearPrematureAnswer();
  uint32_t id = peer->Send(kMsgTopicFile, "answer.txt", "the answer");
  ASSERT_TRUE(PumpLoop(3000, [&] { return GetLink(index) && GetLink(index)->topicReplyKey == -1; }));
  uint32_t found = Resources()->FindIndex(id);
  ASSERT_NE(kNoResourceIndex, found);
  EXPECT_EQ(found, GetLink(index)->topicReplyId);
  Value kept = KeptAnswer();
  EXPECT_EQ(kValResource, kept.type);
  EXPECT_EQ(found, kept.data);
}

TEST_F(LinkFiles, AskedResourcesGoOutFromTheWorldsCaches) {
  // A resource the world has, asked for by its id, comes as a transfer of the asked type.
  std::string path = dir.Write("map.qzm", "map bytes");
  FILE* f = fopen(path.c_str(), "rb");
  uint32_t added = Resources()->AddFile("map.qzm", f);
  fclose(f);
  uint32_t id = Resources()->ItemAt(added)->id;
  NetMsg ask(159);
  ask.PutLong(id);
  ask.PutLong(kNoFilePart);
  ask.PutByte(0);
  ask.PutLong(0);
  peer->WriteMsg(&ask);
  ASSERT_TRUE(PumpLoop(3000, [&] { return peer->Last(159) == (int64_t)id; }));

  // An unknown id is reported and nothing goes out.
  NetMsg unknown(159);
  unknown.PutLong(0xABCDEF);
  unknown.PutLong(kNoFilePart);
  unknown.PutByte(0);
  unknown.PutLong(0);
  peer->WriteMsg(&unknown);
  ASSERT_TRUE(PumpLoop(3000, [&] { return server.err.find("Failed to find cache entry crc=11259375") != std::string::npos; }))
      << server.err;
}

}  // namespace
