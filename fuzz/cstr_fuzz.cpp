// Outside text through the C-string decoders and rewriters: URL unit decoding, duplicate-line
// removal, formatting-mark stripping, trimming and the column listing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/utils/cstr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();   // the helpers see a NUL-terminated string

  std::vector<char> out(text.size() + 1);
  int at = 0;
  const char* p = text.c_str();
  while (*p) {
    UrlDecodeChar(&p, out.data(), &at);
    if (at < 0 || static_cast<size_t>(at) > text.size()) abort();
  }

  std::string lines = text;
  RemoveDuplicateLines(lines.data());
  if (strlen(lines.c_str()) > text.size()) abort();

  std::string marks = text;
  char* end = StripFmtCodes(marks.data());
  if (end && *end != '\0') abort();

  std::string trimmed = text;
  TrimInPlace(trimmed.data());
  free(TrimCopy(text.c_str()));
  HtmlEscapeNumericStatic(text.c_str());

  std::vector<char*> words;
  std::string split = text;
  for (char* w = strtok(split.data(), "\n"); w && words.size() < 64; w = strtok(nullptr, "\n"))
    words.push_back(w);
  free(FormatInColumns(words.data(), static_cast<int>(words.size()), static_cast<int>(size % 200)));
  return 0;
}
