#include "libvorn/server/world/refobject.h"

#include <new>
#include <set>
#include <vector>

#include "libvorn/db/dbconn.h"
#include "libvorn/script/qzsvalue.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/zipfile.h"

namespace {

constexpr uint32_t kHandleLimit = 0xFFFFFF;

struct Registry {
  std::vector<RefObject*> slots{nullptr};   // slot 0 is never a handle
  std::set<uint32_t> freeHandles;           // below slots.size()
  uint32_t live = 0;
};

Registry& Reg() {
  static Registry* r = new Registry;
  return *r;
}

// The archive and the script value go through their virtual destructors; a connection drops
// the use the object held (its queries may hold more); a query is deleted, which detaches it.
// The icon kind's destroyer comes with the icon layer.
RefPayloadDestroyer destroyers[6] = {
    nullptr,
    [](void* p) { delete static_cast<ZipFile*>(p); },
    nullptr,
    [](void* p) { static_cast<DBConnection*>(p)->Release(); },
    [](void* p) { delete static_cast<DBQuery*>(p); },
    [](void* p) { delete static_cast<QZSValue*>(p); },
};

uint32_t TakeHandle(RefObject* o) {
  Registry& r = Reg();
  uint32_t h;
  if (!r.freeHandles.empty()) {
    h = *r.freeHandles.begin();
    r.freeHandles.erase(r.freeHandles.begin());
  } else {
    h = (uint32_t)r.slots.size();
    if (h == 0xFFFF) {
      r.slots.push_back(nullptr);   // 0xFFFF would read as none
      h = 0x10000;
    }
    if (h >= kHandleLimit) return 0;
    r.slots.push_back(nullptr);
  }
  r.slots[h] = o;
  ++r.live;
  return h;
}

}  // namespace

void SetRefObjectDestroyer(uint32_t kind, RefPayloadDestroyer destroy) {
  if (kind < 6) destroyers[kind] = destroy;
}

RefObject* InitRefObject() {
  auto* o = new (std::nothrow) RefObject{1, kRefEmpty, nullptr, 0};
  if (!o) return nullptr;
  try {
    o->handle = TakeHandle(o);
  } catch (const std::bad_alloc&) {
    o->handle = 0;
  }
  if (!o->handle) {
    delete o;
    return nullptr;
  }
  return o;
}

void RefObjectAddRef(RefObject* o) { ++o->count; }

void RefObjectRelease(RefObject* o) {
  if (--o->count > 0) return;
  RefObjectDestroy(o);
  Registry& r = Reg();
  if (o->handle < r.slots.size() && r.slots[o->handle] == o) {
    r.slots[o->handle] = nullptr;
    r.freeHandles.insert(o->handle);
    --r.live;
  }
  delete o;
}

void RefObjectDestroy(RefObject* o) {
  void* payload = o->payload;
  uint32_t kind = o->kind;
  o->payload = nullptr;
  o->kind = kRefEmpty;
  if (payload && kind < 6 && destroyers[kind]) destroyers[kind](payload);
}

RefObject* RefObjectOfHandleChecked(uint32_t handle) {
  Registry& r = Reg();
  return handle < r.slots.size() ? r.slots[handle] : nullptr;
}

uint32_t LiveRefObjectCount() { return Reg().live; }

uint32_t RefObjectHandle(const void* object) {
  auto* o = static_cast<const RefObject*>(object);
  return RefObjectOfHandleChecked(o->handle) == o ? o->handle : 0;
}

void* RefObjectOfHandle(uint32_t handle) { return RefObjectOfHandleChecked(handle); }
