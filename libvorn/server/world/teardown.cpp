#include "libvorn/server/world/teardown.h"

#include "libvorn/builder/value.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/loader.h"
#include "libvorn/server/world/world_services.h"

namespace {

// Heap objects live outside the tables: their references go before the holders are freed.
void ReleaseHeapObject(Value* v) {
  if (v->type != kValHeapObject) return;
  Value held = *v;
  *v = kNullValue;
  DecRefCount(held);
}

}  // namespace

void FreeWorld() {
  WorldTables& w = World();
  Value params = Loader().params;
  Loader().params = kNullValue;
  DecRefCount(params);
  WalkAllValues(ReleaseHeapObject, nullptr, 0);
  for (VarValueRecord& g : w.varValues) {
    Value held = g.value;
    g.value = kNullValue;
    DecRefCount(held);
  }
  if (w.gameState) SetGameState(0, false);
  FreeStringTable();
  FreeLoaderState();
  FreeWorldTables();
}
