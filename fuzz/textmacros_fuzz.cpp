// Outside text through the stored-text codes: players' texts reach the compile step through the
// server's string table and the interface script language. The first byte picks the options
// (bit 0 embeds allowed, bit 1 a copy asked for, bits 2-3 the decode's quote); the rest is the
// text, compiled, decoded again, and the decoded form compiled once more. The raw bytes are also
// decoded as stored text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/builder/textmacros.h"
#include "libvorn/utils/debugio.h"

namespace {

class QuietSink : public DebugIO {
public:
  void DebugIO_Event(const char*) override {}
};

void CompileOnce(const std::string& source, bool embeds, bool wantCopy) {
  char* buffer = strdup(source.c_str());
  if (!buffer) return;
  size_t length = strlen(buffer);
  char* result = nullptr;
  char* error = nullptr;
  bool copy = wantCopy;
  CompileTextMacros(buffer, &result, &error, embeds, &copy);
  // A result written over the input never passes the input's end; a new text clears the flag.
  if (result == buffer && strlen(result) > length) abort();
  if (result != buffer && copy) abort();
  if (result != buffer) free(result);
  free(buffer);
  free(error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink quiet;
  if (size == 0) return 0;
  uint8_t options = data[0];
  bool embeds = options & 1;
  bool wantCopy = options & 2;
  static const char kQuotes[] = {0, '"', '\'', 0};
  char quote = kQuotes[(options >> 2) & 3];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.c_str();

  char* buffer = strdup(text.c_str());
  if (!buffer) return 0;
  char* result = nullptr;
  char* error = nullptr;
  bool copy = wantCopy;
  CompileTextMacros(buffer, &result, &error, embeds, &copy);
  std::string compiled = result ? result : "";
  if (result != buffer) free(result);
  free(buffer);
  free(error);

  const char* decoded = DecompileTextMacros(compiled.c_str(), quote);
  if (decoded) CompileOnce(decoded, embeds, wantCopy);
  DecompileTextMacros(text.c_str(), quote);
  return 0;
}
