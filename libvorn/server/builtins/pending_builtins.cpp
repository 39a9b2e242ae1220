// Provisional bodies of built-in services until their units define them. The built-ins' unit
// deletes each body here when it defines the function (the file goes with the last of them).
#include "libvorn/server/builtins/builtins_services.h"

bool (*FileAccessAnswer)(const char* path, int mode) = nullptr;

bool CheckFileAccess(const char* path, int mode) {
  VORN_PENDING();
  return FileAccessAnswer ? FileAccessAnswer(path, mode) : false;
}

Value (*BuiltinVarReader)(const Value& thing, uint32_t var) = nullptr;
void (*BuiltinVarWriter)(const Value& thing, uint32_t var, const Value& value) = nullptr;

Value ReadBuiltinVar(const Value& thing, uint32_t var) {
  VORN_PENDING();
  return BuiltinVarReader ? BuiltinVarReader(thing, var) : kNullValue;
}

void WriteBuiltinVar(const Value& thing, uint32_t var, const Value& value) {
  VORN_PENDING();
  if (BuiltinVarWriter) BuiltinVarWriter(thing, var, value);
}

void (*TurfRefreshHook)(uint32_t cell) = nullptr;

void RefreshClientsSeeingTurf(uint32_t cell) {
  VORN_PENDING();
  if (TurfRefreshHook) TurfRefreshHook(cell);
}
