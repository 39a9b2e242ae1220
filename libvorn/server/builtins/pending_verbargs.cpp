// Provisional bodies of the verb-argument, view-list and direction services that the client
// sessions call, until the built-ins' units define them. Each does the plain form of its
// operation: names matched exactly (case-insensitive for completions, by prefix), the view lists
// as the range lists of whole tiles without sight rules. The built-ins' unit deletes each body
// here when it defines the function (the file goes with the last of them).
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/verbargs.h"
#include "libvorn/server/builtins/valuetree.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/appearancelookup.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/worldrsc.h"

namespace {

bool KindAdmitted(const Value& v, uint32_t kinds) {
  if (!kinds) return true;
  switch (v.type) {
    case kValMob: return kinds & 0x1;
    case kValObj: return kinds & 0x2;
    case kValTurf: return kinds & 0x20;
    case kValArea: return kinds & 0x100;
    default: return true;
  }
}

// The candidates of a set, without references.
std::vector<Value> Candidates(const Value& set, uint32_t kinds) {
  std::vector<Value> out;
  if (set.type == kValWorldContents || set.type == kValWorld) {
    WorldTables& w = World();
    for (uint32_t id = 0; id < w.mobs.Count(); ++id)
      if (w.mobs.Get(id)) out.push_back(MakeValue(id, kValMob));
    for (uint32_t id = 0; id < w.objs.Count(); ++id)
      if (w.objs.Get(id)) out.push_back(MakeValue(id, kValObj));
  } else if (set.type == kValList) {
    if (ListRecord* l = GetList(set.data))
      for (uint32_t i = 0; i < l->count; ++i) out.push_back(l->items[i]);
  }
  std::vector<Value> kept;
  for (const Value& v : out)
    if (KindAdmitted(v, kinds)) kept.push_back(v);
  return kept;
}

void Append(Value** items, uint32_t* capacity, uint32_t* count, const Value& v) {
  if (*count >= *capacity) {
    uint32_t grown = *capacity / 4 + 8 + *capacity;
    auto* p = (Value*)realloc(*items, grown * sizeof(Value));
    if (!p) return;
    *items = p;
    *capacity = grown;
  }
  (*items)[(*count)++] = v;
  IncRefCount(v);
}

void BoxList(const Value& centre, Value** items, uint32_t* capacity, uint32_t* count, int width, int height,
             uint32_t kinds, bool excludeCentre) {
  WorldResources* world = WorldCtx() ? WorldCtx()->resources : nullptr;
  if (width == -12345) width = world ? world->viewWidth : 11;
  if (height == -12345) height = world ? world->viewHeight : 11;
  Value turf = GetContainingTurf(centre);
  int cx, cy, cz;
  if (!TurfCoords(turf, &cx, &cy, &cz)) return;
  WorldTables& w = World();
  int x0 = cx - (width - 1) / 2, y0 = cy - (height - 1) / 2;
  for (int y = y0; y < y0 + height; ++y)
    for (int x = x0; x < x0 + width; ++x) {
      if (x < 0 || y < 0 || x >= w.maxx || y >= w.maxy) continue;
      Value t = TurfAt((uint16_t)x, (uint16_t)y, (uint16_t)cz);
      auto add = [&](const Value& v) {
        if (excludeCentre && ValuesEqual(v, centre)) return;
        if (KindAdmitted(v, kinds)) Append(items, capacity, count, v);
      };
      add(t);
      for (uint32_t o = FirstObjInside(kValTurf, t.data); o != 0xFFFF; o = NextObj(o)) add(MakeValue(o, kValObj));
      for (uint32_t m = FirstMobInside(kValTurf, t.data); m != 0xFFFF; m = NextMob(m)) add(MakeValue(m, kValMob));
    }
}

}  // namespace

Value MatchVerbArgument(Value usr, const char* text, uint32_t kinds, Value candidates, uint8_t* found,
                        int32_t* remaining) {
  VORN_PENDING();
  (void)usr;
  if (found) *found = 1;
  if (remaining) *remaining = -1;
  for (const Value& v : Candidates(candidates, kinds))
    if (text && strcmp(GetNameText(v), text) == 0) {
      IncRefCount(v);
      return v;
    }
  if (found) *found = 0;
  return kNullValue;
}

char** ListVerbArgumentCompletions(uint16_t client, const char* text, uint32_t kinds, Value candidates,
                                   uint32_t* count) {
  VORN_PENDING();
  (void)client;
  *count = 0;
  std::vector<const char*> names;
  size_t n = text ? strlen(text) : 0;
  for (const Value& v : Candidates(candidates, kinds)) {
    const char* name = GetNameText(v);
    if (strncasecmp(name, text ? text : "", n) != 0) continue;
    bool seen = false;
    for (const char* s : names) seen = seen || strcmp(s, name) == 0;
    if (!seen) names.push_back(name);
  }
  if (names.empty()) return nullptr;
  auto** out = (char**)malloc(names.size() * sizeof(char*));
  if (!out) return nullptr;
  for (const char* s : names) out[(*count)++] = strdup(s);
  return out;
}

Value CallArgumentProc(const char* text, Value usr, uint16_t proc, Value src, const Value* args, uint32_t argc) {
  VORN_PENDING();
  std::vector<Value> all(args, args + argc);
  ProcRecord* p = GetProc(proc);
  IdArrayRecord* params = p && p->arguments != 0xFFFF ? GetIdArray(p->arguments) : nullptr;
  uint32_t words = WorldFileVersion() >= 309 ? 4 : WorldFileVersion() >= 306 ? 3 : 2;
  uint32_t paramCount = params ? params->count / words : 0;
  Value typed = kNullValue;
  if (paramCount == argc + 1) {
    typed = MakeValue(AddMacroString(text ? text : ""), kValText);
    IncRefCount(typed);
    all.push_back(typed);
  }
  Value r = CallProcByNameCopied(usr, 0x12, proc, src, all.data(), (uint16_t)all.size(), nullptr, nullptr);
  ClearValue(&typed);
  return r;
}

uint16_t DirectionProcId(uint32_t direction) {
  VORN_PENDING();
  switch (direction) {
    case 1: return kPredefNorth;
    case 2: return kPredefSouth;
    case 4: return kPredefEast;
    case 8: return kPredefWest;
    case 5: return kPredefNortheast;
    case 9: return kPredefNorthwest;
    case 6: return kPredefSoutheast;
    case 10: return kPredefSouthwest;
    default: return kPredefCenter;
  }
}

void ViewList(const Value& centre, Value** items, uint32_t* capacity, uint32_t* count, int width, int height,
              uint32_t kinds) {
  VORN_PENDING();
  BoxList(centre, items, capacity, count, width, height, kinds, false);
}
void OViewList(const Value& centre, Value** items, uint32_t* capacity, uint32_t* count, int width, int height,
               uint32_t kinds) {
  VORN_PENDING();
  BoxList(centre, items, capacity, count, width, height, kinds, true);
}
void RangeList(const Value& centre, Value** items, uint32_t* capacity, uint32_t* count, int width, int height,
               uint32_t kinds) {
  VORN_PENDING();
  BoxList(centre, items, capacity, count, width, height, kinds, false);
}
void ORangeList(const Value& centre, Value** items, uint32_t* capacity, uint32_t* count, int width, int height,
                uint32_t kinds) {
  VORN_PENDING();
  BoxList(centre, items, capacity, count, width, height, kinds, true);
}

void ListSetAssoc(const Value& list, const Value& key, const Value& value) {
  VORN_PENDING();
  ListRecord* l = list.type == kValList ? GetList(list.data) : nullptr;
  if (!l) return;
  ValueTreeNode* node = ValueTreeFind(l->assoc, key);
  if (!node) {
    node = ValueTreeFindOrAdd(&l->assoc, key);
    if (!node) return;
    node->value = kNullValue;
    ResizeList(l, l->count + 1);
    l->items[l->count - 1] = key;
    IncRefCount(key);
  }
  IncRefCount(value);
  Value old = node->value;
  node->value = value;
  DecRefCount(old);
}
