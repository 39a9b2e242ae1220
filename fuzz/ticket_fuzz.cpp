// Login tickets arrive in the login message of any player: decoding must refuse what is short,
// unterminated or garbled without reading outside the bytes. The first byte is the length of the
// world's key, taken from the bytes after it; the rest is the ticket.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "libvorn/net/keytext.h"

// The ticket key and the salt come from the configuration store: a directory that cannot exist
// stands for HOME, so no user's settings are read and nothing is written.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("HOME", "/nonexistent/vorn-fuzz-home", 1);
  setenv("QORVA_SYSTEM", "/nonexistent/vorn-fuzz-system", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t keyLength = data[0] % 16;
  if (keyLength > size - 1) keyLength = size - 1;
  const uint8_t* key = data + 1;
  const uint8_t* ticket = key + keyLength;
  size_t n = size - 1 - keyLength;
  KeyText k;
  if (k.Decode(ticket, static_cast<int32_t>(n), key, static_cast<int32_t>(keyLength))) {
    // The name lies within the ticket's name field.
    if (!k.ticketText || strlen(k.ticketText) + 8 >= n) abort();
  }
  return 0;
}
