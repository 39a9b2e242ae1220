// Port settings from configuration files and the command line: two texts (split at the first
// newline) parse into number-range sets that are merged and intersected as the server combines
// its "ports" settings; the sets print and answer membership.
#include <cstddef>
#include <cstdint>
#include <string>

#include "libvorn/server/world/rangeset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t cut = text.find('\n');
  std::string first = text.substr(0, cut);
  std::string second = cut == std::string::npos ? "" : text.substr(cut + 1);
  RangeSet ports, a, b;
  bool okA = a.Parse(first.c_str());
  bool okB = b.Parse(second.c_str());
  if (okA) ports.Merge(a);
  if (okB && ports.ranges) ports.Intersect(b);
  std::string out;
  ports.Print(&out);
  volatile bool in = ports.Contains(static_cast<uint32_t>(size)) && a.Contains(80);
  (void)in;
  return 0;
}
