// The client-to-server messages: golden bytes per sender at both mask widths and both id
// widths, and the same bodies read back by the world server's own dispatcher (a guard against the
// two ends drifting apart).
#include "libvorn/client/csend.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "libvorn/client/client_services.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/dispatch.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/link.h"
#include "tests/server/session/serverhost.h"

namespace {

// Holds copies, so a body can be read after the sender has returned.
std::vector<NetMsg> sent;
void Capture(NetMsg* msg) { sent.push_back(*msg); }

std::vector<uint8_t> Body(const NetMsg& m) { return std::vector<uint8_t>(m.body, m.body + m.length); }

class SendTest : public ::testing::Test {
protected:
  void SetUp() override {
    sent.clear();
    ClientSendCapture = Capture;
    // This version and the wide ids choose the four-byte layouts that the golden table expects; a
    // test for the narrow layouts changes them itself.
    setupVersion = 493;
    ClientWideIds = 1;
    effectiveFlags = 0xFF;
    // The stat panel serial is global and grows with each send. Starting it over makes the first
    // panel message carry 1, as the table has it, whatever test ran before.
    ClientResetStatPanelSerial();
  }
  void TearDown() override {
    ClientSendCapture = nullptr;
    setupVersion = 0;
    ClientWideIds = 0;
  }
};

// The bytes are the body alone; the message type is held and compared apart from them.
struct Golden {
  const char* name;
  std::function<void()> send;
  uint16_t type;
  std::vector<uint8_t> bytes;
};

// The senders run when called, not when the table is built, so the flags set for "preferences"
// take effect just before that message. Numbers go low byte first, 0x0102 as 2, 1. Texts end in a
// zero byte, except the text line, which ends in 13, 10. A topic is cut after its first '#', so
// "a#b#c" leaves "b#c", and one without a '#' goes whole.
std::vector<Golden> Goldens() {
  return {
      {"preferences", [] { effectiveFlags = 0x0E; ClientSendPreferences(); }, 13, {0x0E, 0}},
      {"probe", [] { ClientSendDelayProbe(); }, 22, {}},
      {"delay", [] { ClientSendNetworkDelay(0x0102); }, 23, {2, 1}},
      {"login done", [] { ClientSendLoginDone(); }, 25, {}},
      {"status", [] { ClientSendStatusRequest(); }, 29, {}},
      {"reboot", [] { ClientSendReboot(); }, 42, {}},
      {"mask check", [] { ClientSendMaskCheck(0x10203, "ab"); }, 45, {3, 2, 1, 0, 'a', 'b', 0}},
      {"auth key", [] { ClientSendAuthKey("pw", nullptr); }, 54, {1, 'p', 'w', 0, 0}},
      {"auth cert", [] { ClientSendAuthCert(0x01020304); }, 54, {0, 4, 3, 2, 1}},
      {"text line", [] { ClientSendTextLine("look"); }, 58, {'l', 'o', 'o', 'k', 13, 10}},
      {"answer 95", [] { ClientSendMessage95(0xFFFF, 7); }, 95, {0xFF, 0xFF, 7, 0, 0, 0}},
      {"prompt check", [] { ClientSendPromptCheck("x", 9, 0x20); }, 99, {'x', 0, 9, 0, 0, 0, 0x20, 0, 0, 0}},
      {"prompt expand", [] { ClientSendPromptExpand("", 1, 4); }, 100, {0, 1, 0, 0, 0, 4, 0, 0, 0}},
      {"stat object", [] { ClientSendStatObject(2, 0x0A0B); }, 106, {2, 0x0B, 0x0A, 0, 0}},
      {"stat panel", [] { ClientSendStatPanel(3, "verbs"); }, 107, {3, 0, 1, 'v', 'e', 'r', 'b', 's', 0}},
      {"mask expand", [] { ClientSendMaskExpand(8, "q"); }, 124, {8, 0, 0, 0, 'q', 0}},
      {"topic", [] { ClientSendTopic("qorva://a#b#c"); }, 129, {'b', '#', 'c', 0}},
      {"topic whole", [] { ClientSendTopic("help"); }, 129, {'h', 'e', 'l', 'p', 0}},
      {"ping", [] { ClientSendPingAt(1, 2); }, 143, {1, 0, 0, 0, 2, 0, 0, 0}},
      {"prompt text", [] { ClientSendPromptText(5, "yes"); }, 146, {5, 0, 0, 0, 'y', 'e', 's', 0}},
      {"file ack", [] { ClientSendFileAck(4, 1); }, 155, {4, 0, 0, 0, 1, 0}},
      {"winget reply", [] { ClientSendWinGetReply("a=1", 6); }, 169, {'a', '=', '1', 0, 6, 0, 0, 0}},
      {"profile", [] { ClientSendProfileRequest("on", 1); }, 181, {'o', 'n', 0, 1}},
  };
}

TEST_F(SendTest, GoldenBytesPerSender) {
  for (const Golden& g : Goldens()) {
    sent.clear();
    g.send();
    // Must hold before sent[0] is read, and also shows that no sender adds a second message.
    ASSERT_EQ(1u, sent.size()) << g.name;
    EXPECT_EQ(g.type, sent[0].type) << g.name;
    EXPECT_EQ(g.bytes, Body(sent[0])) << g.name;
  }
}

TEST_F(SendTest, MasksShrinkBelowLayout309AndIdsFollowTheHello) {
  setupVersion = 308;
  // Below 309 a mask has two bytes, so 0x10203 loses its top part and goes as 3, 2. The number 9
  // in the prompt check keeps its four bytes; just the mask 0x10020 behind it shrinks, to 0x20, 0.
  ClientSendMaskCheck(0x10203, "a");
  ClientSendPromptCheck("x", 9, 0x10020);
  setupVersion = 309;
  ClientSendMaskExpand(0x10203, "a");
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ((std::vector<uint8_t>{3, 2, 'a', 0}), Body(sent[0]));
  EXPECT_EQ((std::vector<uint8_t>{'x', 0, 9, 0, 0, 0, 0x20, 0}), Body(sent[1]));
  EXPECT_EQ((std::vector<uint8_t>{3, 2, 1, 0, 'a', 0}), Body(sent[2]));
  NetMsg ids(11);
  // The id width follows ClientWideIds and not the version: the same value is written as two bytes
  // and then as four into one message.
  ClientWideIds = 0;
  ClientPutId(&ids, 0x10203);
  ClientWideIds = 1;
  ClientPutId(&ids, 0x10203);
  EXPECT_EQ((std::vector<uint8_t>{3, 2, 3, 2, 1, 0}), Body(ids));
}

TEST_F(SendTest, SerialWrapsToOneAndOddCasesSendNothing) {
  // The serial starts over in SetUp(), so these sends carry 1 to 255. It is body byte 2, behind
  // the two bytes of the panel number.
  for (int i = 0; i < 255; i++) ClientSendStatPanel(0, "a");
  EXPECT_EQ(255, sent.back().body[2]);
  ClientSendStatPanel(0, "a");
  EXPECT_EQ(1, sent.back().body[2]) << "after 255 comes 1, never 0";
  sent.clear();
  // A negative number sends no acknowledgement, and below version 364 the profile request is not
  // sent either; the empty list covers both.
  ClientSendFileAck(-1, 0);
  setupVersion = 363;
  ClientSendProfileRequest("", 0);
  EXPECT_TRUE(sent.empty());
  setupVersion = 364;
  ClientSendProfileRequest(nullptr, 0);
  ASSERT_EQ(1u, sent.size());
  // A null text goes out as an empty one, a single zero, followed by the zero of the second
  // argument.
  EXPECT_EQ((std::vector<uint8_t>{0, 0}), Body(sent[0]));
}

TEST_F(SendTest, TheServerReadsTheSameBodies) {
  sessiontest::RecordingServer server;
  // Makes a server-side client that is in the world and has the version the senders wrote for; the
  // dispatcher has to expect the same field widths as the client used.
  auto player = [] {
    uint16_t i = NewClientRecord(0xFFFF);
    GetLink(i)->state = kClientInWorld;
    GetLink(i)->qorvaVersion = 493;
    return i;
  };
  for (const Golden& g : Goldens()) {
    // The message types that are read back here; the others in the table have just their bytes
    // checked.
    if (!(g.type == 13 || g.type == 22 || g.type == 23 || g.type == 45 || g.type == 95 || g.type == 124 ||
          g.type == 129 || g.type == 143 || g.type == 146 || g.type == 155))
      continue;
    sent.clear();
    g.send();
    // A new client for each message, so a setting left by one cannot make the check of the next
    // one pass.
    uint16_t i = player();
    DispatchClientMessage(&sent[0], i);
    ASSERT_NE(nullptr, GetLink(i)) << g.name << ": the server took the message";
    if (g.type == 13) {
      EXPECT_EQ(0x0E, GetLink(i)->clientSetting);
    }
    if (g.type == 23) {
      // 0x0102 is 258, which is more than the cap of 255.
      EXPECT_EQ(255, GetLink(i)->updatePeriod) << "0x0102 ticks, capped by the server";
    }
    RemoveClient(i);
  }
  sent.clear();
  ClientSendNetworkDelay(3);
  uint16_t i = player();
  DispatchClientMessage(&sent[0], i);
  // Below the cap the value arrives unchanged, so the 255 above comes from the cap and not from a
  // misread field.
  EXPECT_EQ(3, GetLink(i)->updatePeriod);
  RemoveClient(i);
  EXPECT_EQ(std::string::npos, server.err.find("Unexpected message")) << server.err;
}

}  // namespace
