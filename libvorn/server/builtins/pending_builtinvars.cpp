// Provisional list element access until the list operations define it.
#include "libvorn/server/builtins/builtinvars.h"

#include "libvorn/server/builtins/builtins_services.h"

// While no hook is installed, a read gives null and a write is dropped without an error.
Value (*ListElementReader)(const Value& container, const Value& key) = nullptr;
void (*ListElementWriter)(const Value& container, const Value& key, const Value& value) = nullptr;

// The const references leave both operands with the caller; whatever the reader returns is passed
// on unchanged.
Value ReadListElement(const Value& container, const Value& key) {
  VORN_PENDING();
  return ListElementReader ? ListElementReader(container, key) : kNullValue;
}

void WriteListElement(const Value& container, const Value& key, const Value& value) {
  VORN_PENDING();
  if (ListElementWriter) ListElementWriter(container, key, value);
}
