/*
 * Picks the icon resource by the kind of value: some kinds answer directly, and the rest go
 * through their appearance.
 */
#include "libvorn/server/world/iconresource.h"

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/icons/iconcache.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/appearancelookup.h"
#include "libvorn/server/world/world_services.h"

Value GetIconResource(const Value& v) {
  switch (v.type) {
    case kValResource: return v;
    case kValDatum: {
      const DatumRecord* d = GetDatum(v.data);
      // Both bits are needed: 0x100 alone gives null.
      if (!d || (d->flags & 0x300) != 0x300) return kNullValue;
      return CallProcByName(kNullValue, 18, kPredefRscFile, v, nullptr, 0, nullptr, nullptr);
    }
    case kValHeapObject: {
      WorldContext* ctx = WorldCtx();
      // Without a world context the result is resource 0xFFFF, not null.
      uint16_t id = ctx ? GetIconResourceId(ctx->icons, v) : 0xFFFF;
      return MakeValue(id, kValResource);
    }
    default: {
      uint32_t id = GetAppearance(v);
      if (id == 0xFFFF) return kNullValue;
      const Appearance* a = GetAppearanceById(id);
      if (!a) return kNullValue;
      // The icon is read out before the reference is dropped, because the drop may free the
      // appearance a points to.
      Value result = MakeValue(a->icon, kValResource);
      // An appearance interned only to answer this has no reference: one taken and dropped frees it.
      IncAppearanceRef(id);
      DeallocateAppearance(id);
      return result;
    }
  }
}
