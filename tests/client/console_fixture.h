// The console's tests: a private HOME without a hub ("hub-address none"), one HeadlessFrontEnd,
// keys written to key.txt with the library's own codec, and every console-side global put back
// at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clink.h"
#include "libvorn/client/console.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/keystore.h"
#include "libvorn/client/mwconn.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/client/prompts.h"
#include "libvorn/net/hubdirectory.h"
#include "libvorn/net/keyfile.h"
#include "libvorn/net/keytext.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/url.h"
#include "libvorn/utils/posixlayer.h"
#include "tests/testlib/headless_frontend.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/qorvahome.h"

namespace consoletest {

// The printable key text of a key named name under a password at a crypt level, with a hub user
// id (-1: no hub account), an expiry day (0: none) and the key the hub link proves its password
// with (0: none).
// An empty password gives a key whose text says it needs none.
inline std::string MakeKeyText(const char* name, const char* password, int32_t level,
                               uint32_t userId = 0xFFFFFFFFu, uint16_t expiry = 0, uint32_t passwordKey = 0) {
  std::string ticket = MintLoginTicket(name, expiry);
  KeyText key;
  char* form = nullptr;
  EXPECT_TRUE(ConvertPasswordCrypt(password, kPwordPlain, level, &form));
  key.cryptLevel = level;
  key.SetPassword(form, level);
  free(form);
  key.userId = userId;
  key.expiryDay = expiry;
  key.passwordKey = passwordKey;
  key.record = static_cast<uint8_t*>(malloc(ticket.size()));
  memcpy(key.record, ticket.data(), ticket.size());
  key.recordLength = static_cast<uint32_t>(ticket.size());
  int32_t length = 0;
  const char* text = key.Encode(&length);
  std::string out = text ? std::string(text, static_cast<size_t>(length)) : "";
  if (!*password && out.size() > 2) out = out.substr(0, 1) + "yN" + out.substr(2);
  return out;
}

// Stores a key block in key.txt (created when missing).
inline void StoreKey(const char* blockName, const std::string& text) {
  FILE* f = KeyFile::Open("r+t");
  if (!f) f = KeyFile::Open("w+t");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(KeyFile::StoreBlock(f, blockName, text.c_str()));
  fclose(f);
}

class ConsoleTest : public ::testing::Test {
protected:
  void SetUp() override {
    KeyFile::ResetNormalised();
    home = std::make_unique<vorntest::QorvaHome>();
    home->home.Write(".qorva/cfg/qorva.txt", "hub-address none\n");
    ASSERT_TRUE(InitSystemDirs());
    fe = std::make_unique<vorntest::HeadlessFrontEnd>();
    con = CurrentConnection;
    ASSERT_NE(con, nullptr);
  }
  void TearDown() override {
    ClearPromptQueue();
    ResetClientLinkState();
    TheKeyStore().Reset();
    fe.reset();
    ResetClientFlags();
    ResetCauthSweep();
    ConsoleState = 0;
    ConsoleStateTable[kConsolePromptAnswer].echo = 1;
    ConsoleStateTable[kConsolePromptAnswer].noContext = 1;
    home.reset();
    KeyFile::ResetNormalised();
  }

  // Lines typed by the user.
  void Type(const char* line) { ConsoleTypedLine(line, 0, 0); }
  std::vector<std::string> Output() const { return fe->Texts("OutputText"); }
  std::string AllOutput() const {
    std::string all;
    for (const std::string& t : Output()) all += t;
    return all;
  }
  // Whether some world text shown so far contains needle.
  bool WorldSaid(const std::string& needle) const {
    for (const std::string& t : fe->Texts("ShowWorldText"))
      if (t.find(needle) != std::string::npos) return true;
    return false;
  }
  // Stores a key and opens it at the key prompt; true when the console then asks for an address.
  bool OpenStoredKey(const char* name, const char* password) {
    StoreKey(name, MakeKeyText(name, password, kPwordPlain));
    Type(name);
    Type(password);
    return ConsoleState == kConsoleUrlPrompt;
  }
  // Types the loopback address of the port and gives the progress timer its first tick.
  void TypeLoopbackAddress(int port) {
    Type(("127.0.0.1:" + std::to_string(port)).c_str());
    con->linker.Ping();
  }
  // Asks the world to close the link and waits for the console to come back to the address prompt.
  void CloseWorldLink() {
    ClientLinkRequestClose();
    PumpLoop(3000, [&] { return ConsoleState == kConsoleUrlPrompt; });
  }

  std::unique_ptr<vorntest::QorvaHome> home;
  std::unique_ptr<vorntest::HeadlessFrontEnd> fe;
  MWGlobalCon* con = nullptr;
};

}  // namespace consoletest
