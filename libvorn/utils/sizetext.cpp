#include "libvorn/utils/sizetext.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// One part: strtol's reading; false when it read no digits. A negative part gives 0, a part
// past INT_MAX gives INT_MAX.
bool ReadPart(const char* text, const char** end, int* out) {
  char* stop = nullptr;
  errno = 0;
  long n = strtol(text, &stop, 10);
  if (stop == text) return false;
  *end = stop;
  if (n < 0) n = 0;
  if (n > INT_MAX) n = INT_MAX;
  *out = (int)n;
  return true;
}

}  // namespace

bool ParseSizeText(const char* text, int* width, int* height) {
  if (!text) return false;
  const char* p = nullptr;
  int w = 0, h = 0;
  if (!ReadPart(text, &p, &w)) return false;
  if (*p != 'x') return false;
  const char* q = nullptr;
  if (!ReadPart(p + 1, &q, &h)) return false;
  *width = w;
  *height = h;
  return true;
}
