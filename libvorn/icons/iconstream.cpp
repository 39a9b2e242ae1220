#include <cstring>

#include "libvorn/icons/iconcache.h"

bool IsIconStreamFile(FILE* file) {
  long at = ftell(file);
  char magic[4];
  bool ok = fread(magic, 1, 4, file) == 4 && memcmp(magic, "DQZI", 4) == 0;
  if (at >= 0) fseek(file, at, SEEK_SET);
  return ok;
}

bool IconStreamDirs(FILE* file, int* dirs) {
  if (!IsIconStreamFile(file)) return false;
  if (dirs) *dirs = 8;
  return true;
}
