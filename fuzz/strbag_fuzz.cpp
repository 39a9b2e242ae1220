// Name lists, parameter lists and id lists parsed from outside text (cookies, query strings,
// configuration values), then joined back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "libvorn/utils/strbag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text((const char*)data, size);   // stops at an embedded NUL like every C caller
  Bag bag;
  StrBagParseParams(bag, text.c_str());
  StrBagJoinParams(bag);
  StrBagJoinNames(bag, true);
  StrBagFreeAll(bag);
  for (int mode = 0; mode < 4; mode++) {
    StrBagParseList(text.c_str(), bag, mode & 1, mode & 2);
    StrBagJoinNames(bag, mode & 1);
  }
  StrBagFreeAll(bag);
  Bag ids;
  u4cExBagParseList(text.c_str(), ids);
  u4cExBagJoinIds(ids);
  return 0;
}
