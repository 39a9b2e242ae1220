// The client script (141), the skin message (175) and control_freak (226) a client is sent at its
// start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/clienthandlers.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/worldrsc.h"
#include "tests/testlib/miniworld.h"

namespace {

class RecordingLinks : public FakeLinks {
public:
  void SentToClient(uint16_t, const NetMsg* msg) override {
    sent.push_back(std::to_string(msg->type) + ":" + std::string((const char*)msg->body, msg->length));
  }
  std::vector<std::string> sent;
};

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
  links.GetLink(c)->controlFreak = 1;   // world code set its own
  SendControlFreak(c);
  using namespace std::string_literals;
  EXPECT_EQ((std::vector<std::string>{"141:macro\n  F1 = \"say hi\"\n\0"s, "175:\0\0\x03\0"s, "226:\x01\0"s}),
            links.sent);

  world.context->resources = saved;
  InstalledSessionHooks = &world.clients;
}

}  // namespace
