// Provisional bodies of icon services that the world model and the server already call. Until
// dynamic icons and image readers exist there is no node, no cached size and no readable image,
// so each answers as it does for "nothing there". The icon units delete each body here when they
// define the function (the file goes with the last of them).
#include "libvorn/icons/iconcache.h"
#include "libvorn/icons/iconops.h"

namespace {

// The value type code of a resource file.
constexpr uint8_t kResourceFileValueType = 12;

}  // namespace

// No dynamic icon can exist yet, so only a resource file value has an index.
uint16_t GetIconResourceId(IconNodeTable& table, const Value& value) {
  (void)table;
  if (value.type != kResourceFileValueType || value.data >= 0xFFFF) return 0xFFFF;
  return static_cast<uint16_t>(value.data);
}

bool GetCachedIconSize(IconNodeTable& table, uint32_t index, int* width, int* height) {
  (void)table, (void)index;
  if (width) *width = 0;
  if (height) *height = 0;
  return false;
}

// No stream is readable yet: the loader callback stays the caller's.
bool ReadIconStream(FILE* file, Icon* target, ClassyCallback* loader) {
  (void)file, (void)target, (void)loader;
  return false;
}

// No icon operation exists yet: no icon is made.
Value IconArith(IconNodeTable& table, const Value& icon, const Value& operand, uint8_t mode, int x, int y) {
  (void)table, (void)icon, (void)operand, (void)mode, (void)x, (void)y;
  return kNullValue;
}
