// Icon metadata texts from outside (the text chunk of an icon file).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <string>

#include "libvorn/icons/icon.h"
#include "libvorn/icons/iconfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Icon icon;
  icon.untiled = true;
  ParseIconMetadata(text.c_str(), &icon);
  // What was read must write back.
  char* out = nullptr;
  icon.type = 1;
  if (!WriteIconMetadata(&icon, &out)) abort();
  free(out);
  return 0;
}
