// The fuzz process's own directory under /tmp: made on first use, removed with everything in it
// when the process exits, so a run leaves nothing behind.
#pragma once

#include <cstdlib>
#include <string>

#include "libvorn/utils/paths.h"

namespace fuzztemp {
inline std::string& Made() {
  static std::string dir;
  return dir;
}
inline void Remove() {
  if (!Made().empty()) RemoveTree((Made() + "/").c_str());
}
}  // namespace fuzztemp

// The directory's path ("" when none could be made). name starts its file name.
inline const std::string& FuzzProcessDir(const char* name) {
  std::string& dir = fuzztemp::Made();
  if (dir.empty()) {
    std::string pattern = std::string("/tmp/") + name + "_XXXXXX";
    if (mkdtemp(pattern.data())) {
      dir = pattern;
      atexit(fuzztemp::Remove);
    }
  }
  return dir;
}
