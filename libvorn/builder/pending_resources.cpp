// Provisional body of the back end's resource-file lookup (declared with the skin scan, which
// calls it). Until the back end's resolver and the world's resource cache land no file can be
// found, so every name answers as a missing file does; the resolver's unit replaces this file.
#include "libvorn/interface/skinscan.h"

Value ResolveResourceFile(const char* name, const char*& message, uint16_t sourceFileId) {
  (void)name, (void)sourceFileId;
  message = "cannot find file";
  return kNullValue;
}
