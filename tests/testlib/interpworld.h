// A MiniWorld for the interpreter's tests: the server log kept line by line, every interpreter
// store reset at both ends (counters, verifier answers, queued sleepers, globals, world version,
// world flags), and helpers that run an assembled proc and keep its result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libvorn/server/interp/exec.h"
#include "tests/testlib/miniworld.h"
#include "tests/testlib/qzasm.h"

namespace vorntest {

// Clients as FakeLinks, with the server's log kept.
class LoggingLinks : public FakeLinks {
public:
  bool ServerLog(const char* text) override {
    log += text;
    return true;
  }
  void SentToClient(uint16_t index, const NetMsg* msg) override {
    FakeLinks::SentToClient(index, msg);
    sentTo.push_back(index);
  }
  std::string log;
  std::vector<uint16_t> sentTo;   // the client of each message sent to one client
};

class InterpWorld : public MiniWorld {
public:
  InterpWorld();
  ~InterpWorld();

  // Runs the proc as a first run with the values (references taken here) and answers the
  // counted result.
  Value Run(uint16_t proc, std::vector<Value> args = {}, Value usr = kNullValue, Value src = kNullValue,
            uint8_t flags = 0x02);
  // Assembles, installs and runs.
  Value RunAsm(const QzAsm& code, const AsmProc& shape = AsmProc(), std::vector<Value> args = {});
  // The log since the last call, which empties it.
  std::string TakeLog();
  // How often needle occurs in the log.
  int LogCount(const std::string& needle) const;

  LoggingLinks links;
};

}  // namespace vorntest

using vorntest::InterpWorld;
