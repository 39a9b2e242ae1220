// Provisional bodies of built-in services until their units define them. The built-ins' unit
// deletes each body here when it defines the function (the file goes with the last of them).
#include "libvorn/server/builtins/builtins_services.h"

bool (*FileAccessAnswer)(const char* path, int mode) = nullptr;

bool CheckFileAccess(const char* path, int mode) {
  VORN_PENDING();
  return FileAccessAnswer ? FileAccessAnswer(path, mode) : false;
}
