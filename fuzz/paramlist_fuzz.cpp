// Query, cookie and header texts and HTML entities come from peers, web servers and world code:
// every parse mode, the lookups, the query writer and the entity decoders must take any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/streditor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);   // stops at an embedded NUL
  const char* s = text.c_str();

  for (int mode = 0; mode < 3; ++mode) {
    ParamList list;
    int added = list.Parse(s, mode);
    if (added != list.count) abort();
    for (int i = 0; i < list.count; ++i) {
      list.Get(list.names[i], nullptr);
      list.GetInt(list.names[i], 0);
      unsigned long n = 0;
      list.ScanNumber(list.names[i], &n);
      list.GetOrFlags(list.names[i], 0);
      free(list.GetNumberList(list.names[i]));
      free(list.GetValueList(list.names[i]));
    }
    // The query text reads back as the same pairs (an empty name has no written form).
    char* query = list.ToQueryText();
    if (!query) abort();
    bool named = true;
    for (int i = 0; i < list.count; ++i) named = named && list.names[i][0];
    ParamList back;
    back.ParseUrlParams(query);
    if (named && back.count != list.count) abort();
    for (int i = 0; named && i < list.count; ++i)
      if (strcmp(back.names[i], list.names[i]) != 0 || strcmp(back.values[i], list.values[i]) != 0)
        abort();
    free(query);
    if (list.count > 0) {
      list.Set(list.names[0], s);
      list.Remove(list.names[list.count - 1]);
    }
  }

  for (const char* p = s; *p; ++p) {
    const char* end = nullptr;
    DecodeHtmlEntity(p, &end);
    if (end < p || end > s + strlen(s)) abort();
  }
  char* decoded = DecodeHtmlEntities(s);
  if (!decoded || strlen(decoded) > strlen(s)) abort();
  free(decoded);

  // The URL and base64 decoders read the same kind of outside text.
  StringEditor ed;
  ed.AppendUrlDecoded(s);
  ed.AppendHtmlEscaped(s, static_cast<int>(size % 64) - 1);
  ed.AppendUnquoted(s);
  uint8_t out[64];
  int n = 0;
  Base64Decode(s, out, sizeof out, &n);
  if (n < 0 || n > static_cast<int>(sizeof out)) abort();
  return 0;
}
