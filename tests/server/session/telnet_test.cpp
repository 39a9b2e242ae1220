// The telnet link on a socket pair: the greeting and login, line endings learned from the
// first one, the telnet commands inside the input (IAC IAC, window size, other subnegotiations),
// backspace, the cap on a pending line, what the link prints of the server's messages, the
// questions (alerts and input requests) and their answers, and the switch of a binary link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libvorn/net/netmsg.h"
#include "libvorn/net/srvsock.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/telnet.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/server/world/strings.h"
#include "tests/server/session/serverhost.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"
#include "tests/testlib/testlib.h"

using namespace vorntest;
using sessiontest::RecordingServer;

namespace {

// A telnet link that keeps what it would hand to the dispatcher.
class RecordingTelnet : public TelnetLink {
public:
  explicit RecordingTelnet(uint16_t index) : TelnetLink(index) { messageSeen = 1; }
  // Overrides the dispatch, so a parsed line or answer stops here and runs no verb. The body is
  // copied to outlast the message.
  void HandleMsg(NetMsg* msg) override {
    handed.push_back({msg->type, std::string((const char*)msg->body, msg->length)});
  }
  std::vector<std::pair<uint16_t, std::string>> handed;
};

class Telnet : public ::testing::Test {
protected:
  // Lifecycle, port and stop request are process-wide, so they are reset before each test as well
  // as after it.
  void SetUp() override {
    ResetLifecycle();
    ResetWorldPort();
    ClearStopRequest();
    std::string world = sessiontest::CompiledWorld(dir);
    const char* options[] = {"-quiet"};
    ParseServerOptions(world.c_str(), "0", options, 1, 0, 1, nullptr);
  }
  void TearDown() override {
    // Tests that open several links set link and peer back to null and -1 after closing them;
    // these checks keep the last one from being released or closed twice.
    if (link) {
      link->Destroy();
      link->Release();
    }
    if (peer >= 0) close(peer);
    ShutdownWorld();
    ResetWorldPort();
    ResetLifecycle();
    ClearStopRequest();
  }
  // A recording telnet link with its own record on one end of a socket pair.
  RecordingTelnet* Open(const char* terminator = nullptr) {
    // The link gets one end and the test keeps the other. Both are non-blocking: the test reads
    // until nothing is left, and a blocking read would hang there.
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    peer = fds[1];
    index = NewClientRecord(0xFFFF);
    link = new RecordingTelnet(index);
    // A reference of the test's own, so that the object can still be inspected after the link
    // shuts itself. It is paired with the Release that follows Destroy.
    link->Retain();
    if (terminator) link->terminator = terminator;
    link->Attach(fds[0], "127.0.0.1");
    return link;
  }
  std::string Read() {
    // Output may still be held in the link, so it is flushed and the loop is run briefly before
    // the socket is drained.
    link->FlushHeld();
    PumpLoop(20);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(peer, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    return out;
  }
  // Keeps only the input lines, message 58, and cuts the terminating NUL that ends each body.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (auto& h : link->handed)
      if (h.first == 58) out.push_back(h.second.substr(0, h.second.size() - 1));
    return out;
  }

  QorvaHome home;
  TempDir dir;
  RecordingServer server;
  RecordingTelnet* link = nullptr;
  uint16_t index = 0xFFFF;
  int peer = -1;
};

TEST_F(Telnet, GreetsAndLogsInUnderTheAddressName) {
  Open();
  std::string out = Read();
  // Seven bytes: IAC DO NAWS (ff fd 1f), which asks the terminal for its window size, then the
  // four-byte ANSI sequence that clears the screen.
  EXPECT_EQ(out.substr(0, 7), "\xff\xfd\x1f\x1b[2J");
  Link* r = GetLink(index);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->isTelnet, 1);
  EXPECT_EQ(r->state, kClientInWorld);
  EXPECT_STREQ(r->keyText, "Telnet @127.000.000.001");
  EXPECT_EQ(r->qorvaVersion, 493u);
}

// Whatever ending the input uses, a line is handed on with CR LF. A second character of an ending
// must not produce an empty line, and a backspace at the start of a line must not reach into the
// line before it. Inputs with a NUL inside need an explicit length, or the string would stop
// there.
TEST_F(Telnet, LineEndsAreLearnedFromTheFirst) {
  struct Row {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  } rows[] = {
      {"CR LF", "look\r\nsay hi\r\n", {"look\r\n", "say hi\r\n"}},
      {"LF CR", "a\n\rb\n\r", {"a\r\n", "b\r\n"}},
      {"CR, later CR LF", "a\rb\r\nc\r", {"a\r\n", "b\r\n", "c\r\n"}},
      {"CR NUL", std::string("a\r\0b\r", 5), {"a\r\n", "b\r\n"}},
      {"LF", "x\ny\n\r", {"x\r\n", "y\r\n"}},
      {"no end yet", "partial", {}},
      {"IAC IAC", "a\xff\xff" "b\r\n", {"a\xff" "b\r\n"}},
      {"commands removed", "\xff\xfb\x18" "go\xff\xf1\r\n", {"go\r\n"}},
      {"backspace", "ab\bc\r\n", {"ac\r\n"}},
      {"backspace at a line start", "x\r\n\bq\r\n", {"x\r\n", "q\r\n"}},
      {"other subnegotiation skipped", std::string("\xff\xfa\x18\x00VT100\xff\xf0look\r\n", 16), {"look\r\n"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row needs a fresh link, because the ending learned from one row's input would
    // otherwise carry over to the next.
    Open();
    link->TakeInput(row.input.data(), row.input.size());
    EXPECT_EQ(Lines(), row.lines);
    link->Destroy();
    link->Release();
    link = nullptr;
    close(peer);
    peer = -1;
  }
  // The first and the last occurrence are the same position when the report appears once, and both
  // are npos when it does not appear, so this allows at most one report over all rows.
  EXPECT_EQ(server.err.find("TELNET SB incorrectly terminated"), server.err.rfind("TELNET SB incorrectly terminated"));
}

// The width is the first big-endian pair after IAC SB NAWS: 00 64 is 100. A data byte of 255 is
// doubled on the wire, so 00 ff ff is 255 and that row is one byte longer. A width of 0 gives 80,
// and since the row before it set 255, this shows that 80 is really set and not left over.
TEST_F(Telnet, WindowSizeSetsThePrinterWidth) {
  Open();
  struct Row {
    std::string bytes;
    int width;
  } rows[] = {
      {std::string("\xff\xfa\x1f\x00\x64\x00\x18\xff\xf0", 9), 100},
      {std::string("\xff\xfa\x1f\x00\xff\xff\x00\x18\xff\xf0", 10), 255},
      {std::string("\xff\xfa\x1f\x00\x00\x00\x18\xff\xf0", 9), 80},
  };
  for (const Row& row : rows) {
    // In two pieces: the sequence waits for its end.
    link->TakeInput(row.bytes.data(), 4);
    // The first piece ended after the high byte of the width, so the parser must keep its state
    // between two calls.
    link->TakeInput(row.bytes.data() + 4, row.bytes.size() - 4);
    EXPECT_EQ(link->printer.width, row.width);
  }
  // Where IAC SE should follow the four size bytes there is "xx", so the sequence has no proper
  // end.
  std::string bad("\xff\xfa\x1f\x00\x50\x00\x18xx", 9);
  link->TakeInput(bad.data(), bad.size());
  EXPECT_NE(server.err.find("BUG: TELNET SB incorrectly terminated\n"), std::string::npos);
}

TEST_F(Telnet, AnOverlongLineShutsTheLink) {
  Open();
  // No line end anywhere, so the pending line can only grow past the limit; none of it may be
  // handed on as a line.
  std::string flood(kTelnetLineLimit + 10, 'a');
  link->TakeInput(flood.data(), flood.size());
  EXPECT_NE(server.err.find("BUG: Telnet line too long\n"), std::string::npos);
  EXPECT_NE(link->state, kSockOpen);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(Telnet, PrintsTextsAndDropsTheRest) {
  Open();
  // Drains the greeting, so that the last comparison can be exact.
  Read();
  NetMsg text(39);
  text.PutString("one\ntwo\n");
  link->WriteMsg(&text);
  NetMsg settings(59);
  settings.PutByte(1);
  link->WriteMsg(&settings);
  NetMsg entries(63);
  // Three entries with one repeated: "sword" is printed once, padded to 8 characters before
  // "shield". The settings message sent before it prints nothing.
  entries.PutShort(3);
  entries.PutString("sword");
  entries.PutString("shield");
  entries.PutString("sword");
  link->WriteMsg(&entries);
  EXPECT_EQ(Read(), "one\r\ntwo\r\nPossible entries: sword   shield\r\n");
}

TEST_F(Telnet, QuestionsAreAnsweredByTheNextLine) {
  struct Row {
    const char* name;
    bool alert;
    std::vector<std::string> buttons;
    // Selects the kind of answer: 0x4 text, 0x8 a number, 0x2 a choice from a list.
    uint32_t mask;
    uint8_t kind;
    std::string typed;
    uint16_t type;       // what goes to the dispatcher (0: nothing)
    std::string body;    // after the key
    // Whether the question is still open after the line. An alert without a matching button stays
    // and beeps, an unreadable number closes its question without an answer, and a list question
    // stays open while the typed text goes out as message 99.
    bool stays;
  } rows[] = {
      {"alert, empty line", true, {"Yes", "No"}, 0, 0, "\r\n", 146, std::string("Yes\0", 4), false},
      {"alert, a button", true, {"Yes", "No"}, 0, 0, "No\r\n", 146, std::string("No\0", 3), false},
      {"alert, no match", true, {"Yes", "No"}, 0, 0, "maybe\r\n", 0, "", true},
      {"text", false, {}, 0x4, 0, "Bob\r\n", 98, std::string("\2Bob\0", 5), false},
      {"number", false, {}, 0x8, 0, "12\r\n", 98, std::string("\1\0\0\x40\x41", 5), false},
      {"number not read", false, {}, 0x8, 0, "ten\r\n", 0, "", false},
      {"list", false, {}, 0x2, 16, "gob\r\n", 99, std::string("gob\0", 4), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Open();
    Read();
    if (row.alert) {
      NetMsg q(146);
      q.PutLong(77);
      q.PutString("Sure?");
      q.PutString("Title");
      q.PutShort((uint16_t)row.buttons.size());
      for (auto& b : row.buttons) q.PutString(b.c_str());
      link->WriteMsg(&q);
    } else {
      NetMsg q(98);
      q.PutString("");
      q.PutString("");
      q.PutString("Name?");
      q.PutLong(row.mask);
      q.PutByte(row.kind);
      q.PutByte(0);
      // The key that ties an answer to its question; 77 comes back as the little-endian bytes 4d
      // 00 00 00.
      q.PutLong(77);
      link->WriteMsg(&q);
    }
    ASSERT_EQ(link->questions.size(), 1u);
    link->TakeInput(row.typed.data(), row.typed.size());
    if (row.type) {
      ASSERT_EQ(link->handed.size(), 1u);
      EXPECT_EQ(link->handed[0].first, row.type);
      const std::string& got = link->handed[0].second;
      if (row.type == 146) {
        // An alert's answer starts with the key and ends with the button's text; an empty line
        // counts as the first button.
        EXPECT_EQ(got, std::string("\x4d\0\0\0", 4) + row.body);
      } else if (row.type == 98) {
        // An input's answer has the key last, after a type byte and the value: 12 is type 1 and
        // the float 0x41400000, sent as 00 00 40 41.
        EXPECT_EQ(got, row.body + std::string("\x4d\0\0\0", 4));
      } else {
        EXPECT_EQ(got.substr(0, row.body.size()), row.body);
      }
    } else {
      EXPECT_TRUE(link->handed.empty());
    }
    EXPECT_EQ(link->questions.size(), row.stays ? 1u : 0u);
    if (!strcmp(row.name, "alert, no match")) {
      EXPECT_NE(Read().find('\7'), std::string::npos);   // the printer's beep
    }
    link->Destroy();
    link->Release();
    link = nullptr;
    close(peer);
    peer = -1;
  }
}

TEST_F(Telnet, APasswordQuestionTurnsEchoOff) {
  Open();
  Read();
  NetMsg q(98);
  q.PutString("");
  q.PutString("");
  q.PutString("Password:");
  // The text bit 0x4 together with 0x8000, which makes the link hide what is typed.
  q.PutLong(0x8004);
  q.PutByte(0);
  q.PutByte(0);
  q.PutLong(5);
  link->WriteMsg(&q);
  link->PollPrompt();
  std::string out = Read();
  // IAC WILL ECHO: the link claims the echoing for itself, so the terminal stops showing what is
  // typed.
  EXPECT_NE(out.find("\xff\xfb\x01"), std::string::npos);
  EXPECT_NE(out.find("Password: "), std::string::npos);
  link->TakeInput("secret\r\n", 8);
  out = Read();
  // The terminal did not show the player's own Enter, so the link sends the line break itself
  // before IAC WONT ECHO hands echoing back.
  EXPECT_EQ(out.substr(0, 2), "\r\n");
  EXPECT_NE(out.find("\xff\xfc\x01"), std::string::npos);
  EXPECT_EQ(link->echoOff, 0);
}

}  // namespace
