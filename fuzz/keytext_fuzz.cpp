// Key texts come from the hub and from key files, certificate texts from clients and the hub:
// reading, unlocking, splitting and rebuilding a key, the certificate key step and the text
// buffer's unpacker must take any bytes. The first byte picks the decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "libvorn/net/keytext.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/streditor.h"

namespace {

class QuietSink : public DebugIO {
public:
  void DebugIO_Event(const char*) override {}
};

void ReadKey(const std::string& text) {
  KeyText k;
  k.ParseText(text.data(), static_cast<int32_t>(text.size()));
  if (k.recordLength > kKeyRecordMax) abort();
  // The empty password in the key's own form leaves the record unscrambled, so the splitter sees
  // the fuzzer's bytes as they are.
  if (!k.Unlock("", k.cryptLevel) && !k.Unlock("pw", kPwordPlain)) return;
  if (!k.ParseSections()) return;
  for (uint16_t i = 0; i < k.sectionCount; ++i) {
    int32_t n = 0;
    const uint8_t* p = k.GetSection(i, &n);
    if ((p == nullptr) != (n == 0)) abort();
  }
  int32_t length = 0;
  const char* encoded = k.Encode(&length);
  if (encoded) {
    KeyText again;
    if (!again.ParseText(encoded, length)) abort();   // what the encoder writes always reads
  }
}

}  // namespace

// The ticket key and the salt come from the configuration store: a directory that cannot exist
// stands for HOME, so no user's settings are read and nothing is written.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("HOME", "/nonexistent/vorn-fuzz-home", 1);
  setenv("QORVA_SYSTEM", "/nonexistent/vorn-fuzz-system", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink sink;
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      ReadKey(text);
      break;
    case 1:
      ParseHubCert(text.c_str(), size > 4 ? static_cast<uint32_t>(data[1] | data[2] << 8 |
                                                                  data[3] << 16 | data[4] << 24)
                                          : 0u);
      break;
    default: {
      StringEditor ed;
      ed.AppendBytes(text.data(), static_cast<int>(text.size()));
      uint8_t out[64];
      int n = -1;
      ed.UnpackKeyText(out, sizeof out, &n);
      if (n < 0 || n > static_cast<int>(sizeof out)) abort();
      break;
    }
  }
  return 0;
}
