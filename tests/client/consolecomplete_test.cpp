// Completion of the console's typed line by state: hidden input, the address, hub and debug
// commands, the option names of .configure, the "$" prefix, history lines and world lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvorn/client/client_services.h"
#include "libvorn/client/cmdparser.h"
#include "libvorn/client/console.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/facade_services.h"
#include "tests/testlib/headless_frontend.h"

namespace {

class ConsoleCompleteTest : public ::testing::Test {
protected:
  void SetUp() override { fe = new vorntest::HeadlessFrontEnd; }
  void TearDown() override {
    ResetCmdParserState();
    ConsoleState = 0;
    delete fe;
    ClientEngineReset();
  }
  // What the front end was given to insert, or "(none)".
  std::string Completed(uint8_t state, const char* typed) {
    fe->ClearCalls();
    ConsoleState = state;
    ConsoleComplete(typed, 0, 0);
    std::vector<std::string> got = fe->Last("InsertCompletion");
    return got.size() == 2 ? got[1] : "(none)";
  }
  vorntest::HeadlessFrontEnd* fe = nullptr;
};

TEST_F(ConsoleCompleteTest, ByState) {
  struct Case {
    uint8_t state;
    const char* typed;
    const char* inserted;
  } cases[] = {
      {1, "cur", "current "},
      {1, "zzz", "zzz "},
      {8, "$ad", "$add-"},
      {0, "$ad", "$add-"},
      {14, "rebo", "reboot "},
      {1, ".configure qu", ".configure query-"},
      {1, ".configure query-files o", ".configure query-files o "},
      {5, "secret", "secret "},
      {3, "!zz", "(none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.inserted, Completed(c.state, c.typed)) << (int)c.state << " " << c.typed;
}

}  // namespace
