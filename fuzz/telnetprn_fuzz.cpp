// World output carries player text: print any bytes (markup, style sheets and text-macro codes
// included) through a telnet printer, twice on the same printer as a connection does, and check
// that the terminal sees no control bytes but newline, tab, BEL and the printer's own colour,
// style and clear sequences.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/utils/telnetprn.h"

namespace {

void Check(const char* out) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(out); *p; ++p) {
    if (*p == '\n' || *p == '\t' || *p == 7) continue;
    if (*p == 0x7F || *p == 0x9B) abort();
    if (*p >= 0x20) continue;
    if (*p != 27 || p[1] != '[') abort();
    p += 2;
    if (*p == 'J') continue;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == ';') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    if (*p != 'm' && *p != 'J') abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  TelnetTextPrinter printer;
  if (!text.empty() && text[0] == '!') printer.SetWidth(static_cast<unsigned char>(text.size() % 97));
  printer.Print(text.c_str());
  Check(printer.GetText());
  printer.ClearOutput();
  printer.Print(text.c_str());
  Check(printer.GetText());
  return 0;
}
