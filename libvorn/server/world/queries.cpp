#include "libvorn/server/world/queries.h"

#include "libvorn/builder/value.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/wtables.h"

bool IsValidRef(const Value& v) {
  switch (v.type) {
    case kValNull: case kValErased: case kValHeapObject:
      return false;
    case kValTurf: case kValTurfVerbs: case kValTurfContents: case kValTurfVars: case kValTurfOverlays:
    case kValTurfUnderlays:
      return v.data < World().cells;
    default:
      break;
  }
  switch (ValueCountedOnOf(v.type)) {
    case kCountedObj: return GetObj(v.data) != nullptr;
    case kCountedMob: return GetMob(v.data) != nullptr;
    case kCountedArea: return GetArea(v.data) != nullptr;
    case kCountedDatum: return GetDatum(v.data) != nullptr;
    case kCountedImage: return GetImage(v.data) != nullptr;
    case kCountedList: return GetList(v.data) != nullptr;
    case kCountedString: return IsLiveString(v.data);
    case kCountedClient: return GetLink((uint16_t)v.data) != nullptr;
    case kCountedSavefileBuffer: return GetSavefileBuf(v.data) != nullptr;
    default: return true;
  }
}
