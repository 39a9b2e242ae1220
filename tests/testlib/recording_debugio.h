// A DebugIO sink for tests that keeps every report line it receives, so a test can check the
// "BUG: " lines a unit produced. Constructing one installs it as the process-wide sink; its
// destruction uninstalls it (reports then go to standard error again).
#pragma once

#include <string>
#include <vector>

#include "libvorn/utils/debugio.h"

namespace vorntest {

class RecordingDebugIO : public DebugIO {
public:
  void DebugIO_Event(const char* text) override { lines.push_back(text ? text : "(null)"); }

  // True when some line contains needle.
  bool Saw(const std::string& needle) const {
    for (const auto& l : lines)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
  // Lines that begin with "BUG: ".
  int BugCount() const {
    int n = 0;
    for (const auto& l : lines)
      if (l.rfind("BUG: ", 0) == 0) ++n;
    return n;
  }
  // Every line, in order, joined without separators.
  std::string Joined() const {
    std::string all;
    for (const auto& l : lines) all += l;
    return all;
  }
  void Clear() { lines.clear(); }

  std::vector<std::string> lines;
};

}  // namespace vorntest

using vorntest::RecordingDebugIO;
