// Provisional bodies of session services until the server-to-server links
// exist: no child server starts unless a test stands in for it, and exports go nowhere. The
// session units delete each body here when they define it (the file goes
// with the last of them).
#include "libvorn/server/session/session_services.h"

#include "libvorn/builder/value.h"
#include "libvorn/server/world/lists.h"

bool (*StartChildServerHook)(const char* worldPath, const char* portText, uint32_t waitKey,
                             const char* const* options, int optionCount, int32_t* pid) = nullptr;
void (*ExportToAddressHook)(uint32_t address, const Value& value, uint32_t waitKey) = nullptr;

bool StartChildServer(const char* worldPath, const char* portText, uint32_t waitKey, const char* const* options,
                      int optionCount, int32_t* pid) {
  VORN_PENDING();
  if (!StartChildServerHook) return false;
  return StartChildServerHook(worldPath, portText, waitKey, options, optionCount, pid);
}

bool ExportToAddress(uint32_t address, const Value& value, uint32_t waitKey, uint16_t port, uint32_t options) {
  VORN_PENDING();
  (void)port, (void)options;
  if (!ExportToAddressHook) return false;
  ExportToAddressHook(address, value, waitKey);
  return true;
}

