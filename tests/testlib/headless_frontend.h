// HeadlessFrontEnd: a VornClient for tests, with no window system. It records every front-end
// operation with copies of its arguments (as texts) in call order, answers as the test sets
// (handled flags, numbers, texts, icons, the output delay, the values the usage sweep marks), and
// can run a hook after a given operation, for instance to re-enter the engine. Constructing one
// attaches the client state and installs it as the error sink, as a real front end does.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libvorn/client/vornclient.h"
#include "libvorn/icons/icon.h"

namespace vorntest {

class HeadlessFrontEnd : public VornClient {
public:
  struct Call {
    std::string op;                   // the operation's name without _CIO
    std::vector<std::string> args;    // each argument as text ("(null)" for a null text)
  };

  HeadlessFrontEnd();
  ~HeadlessFrontEnd() override;

#define CIO_PURE(ret, Name, params, args, fwd) ret Name##_CIO params override;
#define CIO_NOOP(ret, Name, params, args, fwd) ret Name##_CIO params override;
#define CIO_ANSWER(ret, Name, params, args, fwd, v) ret Name##_CIO params override;
#include "libvorn/client/cio_ops.def"
#undef CIO_PURE
#undef CIO_NOOP
#undef CIO_ANSWER

  // ---- what the test reads ----
  std::vector<Call> calls;
  // How many times the operation ran.
  int Count(const std::string& op) const;
  // The arguments of its latest call (empty when it never ran).
  std::vector<std::string> Last(const std::string& op) const;
  // Every operation name in call order, or only those in the filter.
  std::vector<std::string> Ops(const std::vector<std::string>& filter = {}) const;
  // The texts passed to one-text operations (ErrorText, StatusText, OutputText...), in order.
  std::vector<std::string> Texts(const std::string& op) const;
  void ClearCalls() { calls.clear(); }

  // The lists UpgradeList received last, one row per world.
  struct UpgradeRow {
    std::string name, title, type, info;
    bool hasInfo;
    float installed, newest;
  };
  std::vector<UpgradeRow> upgradeRows;
  // The rows RefreshPager received last (name, status, text, address, world, extra), and its two
  // name lists.
  struct PagerRow {
    std::string name, status, text, address, world, extra;
  };
  std::vector<PagerRow> pagerRows;
  std::vector<std::string> pagerFriends, pagerSecond;
  // The first 64 bytes of the file the latest file operation (RunFile, BrowseFile, BrowseResource,
  // OutputFile, LoadFont) received, by operation.
  std::map<std::string, std::string> fileHeads;
  // The names ListCompletions or CompletionChoices received last.
  std::vector<std::string> completions;

  // ---- what the test sets ----
  std::map<std::string, int64_t> answers;       // numeric result by operation (else the default)
  std::map<std::string, std::string> texts;     // text result (WinExists)
  std::map<std::string, std::string> winValues; // what WinGet fills in, by parameter name
  std::map<uint16_t, std::unique_ptr<Icon>> icons;   // FindIcon answers these; CreateIcon makes them
  std::map<uint16_t, std::pair<uint16_t, uint16_t>> iconSizes;
  std::vector<std::pair<uint8_t, uint32_t>> markValues;   // what MarkInUse marks
  bool delayOutput = false;
  bool forwardDebugLines = true;                // DebugIO_Event reaches ErrorText as by default
  // Runs after the operation was recorded (and before it answers).
  std::map<std::string, std::function<void()>> hooks;

  // Internal: one call; a file operation's first bytes.
  void KeepFileHead(const char* op, FILE* file);
  void Record(const char* op, std::vector<std::string> args);
  int64_t AnswerFor(const char* op, int64_t fallback) const;
};

}  // namespace vorntest
