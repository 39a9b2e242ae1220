// Include-list lines and hub information texts as they arrive inside downloaded world archives:
// each line is parsed as a library reference; a named library must be one that may name a
// directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "libvorn/net/hubinstall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    std::string lib;
    long version = 0;
    if (ParseIncludeLine(line.c_str(), &lib, &version) && !IsInstallableHubPath(lib.c_str()))
      abort();
    start = end + 1;
  }
  return 0;
}
