// Session ids read back from the user's settings file: any text becomes a guest name, which must
// always be "Guest-" and a decimal number that fits the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/net/serverhub.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string sid(reinterpret_cast<const char*>(data), size);
  char out[32];
  GuestNameForSessionId(sid.c_str(), out, sizeof out);
  if (strncmp(out, "Guest-", 6) != 0 || strlen(out) > 16) abort();
  // A short buffer still ends in a NUL.
  char small[4];
  GuestNameForSessionId(sid.c_str(), small, sizeof small);
  if (memchr(small, 0, sizeof small) == nullptr) abort();
  return 0;
}
