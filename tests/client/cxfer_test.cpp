// Files a world pushes to the client: the export action its parameters name, and the pushes the
// client refuses (unknown actions, files the world was not let send, the key's savefile for a
// world the hub did not name), on a link that is the current one but has no socket.
#include "libvorn/client/clink.h"

#include "libvorn/net/filexfer.h"
#include "tests/client/console_fixture.h"

using consoletest::ConsoleTest;

namespace {

TEST(ExportAction, ParametersNameTheAction) {
  struct Case {
    const char* params;
    int action;
  } cases[] = {
      {"##action=ftp", 0},           {"##action=RUN", 1},          {"##action=browse", 3},
      {"##action=browse_file;options=a%20b", 3},                   {"##action=browse_rsc", 4},
      {"", 6},                       {nullptr, 6},                 {"##action=browse_text", 7},
      {"##action=load_rsc", 8},      {"##action=output_file;window=w", 9},
      {"##action=hubfile", -1},      {"##action=addkey", -1},      {"##nothing=1", -1},
      {"http://example.org/##action=ftp", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ClientExportAction(c.params), c.action) << (c.params ? c.params : "(null)");
}

class PushTest : public ConsoleTest {
protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    link = new ClientNet;
    SetCurrentClientLink(link);
  }
  // A push of a five-byte file x with the parameters; what the console and the debug sink said.
  void Push(const char* params) {
    fe->ClearCalls();
    FileSender* d = new FileSender;
    d->type = 159;
    d->SetName("x");
    d->length = 5;
    d->text = params ? strdup(params) : nullptr;
    d->Retain();
    link->Event_RequestToPushFile(d);
    d->Release();
  }
  bool Asked(const std::string& text) const {
    for (const auto& call : fe->calls)
      for (const std::string& arg : call.args)
        if (arg.find(text) != std::string::npos) return true;
    return false;
  }
  ClientNet* link = nullptr;
  std::string Errors() const {
    std::string all;
    for (const std::string& t : fe->Texts("ErrorText")) all += t;
    return all;
  }
};

TEST_F(PushTest, RefusedPushesSayWhy) {
  effectiveFlags = 0;
  Push("##action=hubfile");
  EXPECT_NE(Errors().find("BUG: Unexpected export parameters: ##action=hubfile\n"), std::string::npos) << Errors();
  for (const char* refused : {"##action=run", "##action=load_rsc", "##action=browse_text"}) {
    Push(refused);
    EXPECT_NE(AllOutput().find("Download not accepted: x\n"), std::string::npos) << refused;
  }
  // The key's savefile: only for a world whose id the hub gave for this connection's hub path.
  effectiveFlags = 0x10;
  con->worldId = 0;
  Push("");
  EXPECT_NE(Errors().find("BUG: Hubfiles are disabled\n"), std::string::npos) << Errors();
  Push("##action=run");
  EXPECT_TRUE(Asked("Open x (5 bytes)?"));
  ASSERT_EQ(ConsoleState, kConsolePromptAnswer);
  Type("no");   // the record the question held is let go
  EXPECT_NE(ConsoleState, kConsolePromptAnswer);
}

}  // namespace
