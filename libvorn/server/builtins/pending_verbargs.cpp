// Provisional bodies of the verb-argument and direction services that the client sessions call,
// until the built-ins' units define them. Each does the plain form of its operation: names
// matched exactly (completions by a prefix, ignoring case). The built-ins' unit deletes each body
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

// A zero mask admits everything, and so does any mask for kinds without a bit here, such as texts.
// With kinds 0x3, mobs and objs pass while a turf, which needs 0x20, is refused.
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
  // Gathers first and filters afterwards, so the kind mask applies to world sets and lists alike.
  // Mobs come before objs, each in id order, which settles who wins when names are equal. A set
  // that is neither a world nor a live list gives no candidates.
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

}  // namespace

// The first candidate whose name equals the text exactly, case included, is the answer; null text
// matches nothing. Both out pointers may be null.
Value MatchVerbArgument(Value usr, const char* text, uint32_t kinds, Value candidates, uint8_t* found,
                        int32_t* remaining) {
  VORN_PENDING();
  (void)usr;
  if (found) *found = 1;
  if (remaining) *remaining = -1;
  for (const Value& v : Candidates(candidates, kinds))
    if (text && strcmp(GetNameText(v), text) == 0) {
      // Candidates holds no references, so one is taken here for the value handed out.
      IncRefCount(v);
      return v;
    }
  // The early 1 stood for a match inside the loop; a miss takes it back, while remaining stays at
  // -1.
  if (found) *found = 0;
  return kNullValue;
}

// The caller owns the result: the array comes from malloc and each name from strdup. Without a
// match, or without memory for the array, the result is null and the count stays 0.
char** ListVerbArgumentCompletions(uint16_t client, const char* text, uint32_t kinds, Value candidates,
                                   uint32_t* count) {
  VORN_PENDING();
  (void)client;
  *count = 0;
  std::vector<const char*> names;
  size_t n = text ? strlen(text) : 0;
  for (const Value& v : Candidates(candidates, kinds)) {
    const char* name = GetNameText(v);
    // With null or empty text n is 0, so the comparison succeeds for every name and all candidates
    // are offered.
    if (strncasecmp(name, text ? text : "", n) != 0) continue;
    bool seen = false;
    // Duplicates are judged with case, so "Rat" and "rat" are both listed, but two things named
    // "rat" give one entry.
    for (const char* s : names) seen = seen || strcmp(s, name) == 0;
    if (!seen) names.push_back(name);
  }
  if (names.empty()) return nullptr;
  auto** out = (char**)malloc(names.size() * sizeof(char*));
  if (!out) return nullptr;
  for (const char* s : names) out[(*count)++] = strdup(s);
  return out;
}

// Calls the proc with the given arguments, adding the typed text as the last one only when the
// proc declares exactly one parameter more than argc.
Value CallArgumentProc(const char* text, Value usr, uint16_t proc, Value src, const Value* args, uint32_t argc) {
  VORN_PENDING();
  std::vector<Value> all(args, args + argc);
  ProcRecord* p = GetProc(proc);
  IdArrayRecord* params = p && p->arguments != 0xFFFF ? GetIdArray(p->arguments) : nullptr;
  // Each parameter takes several entries of the id array, depending on the world file version. At
  // version 309 an array of 8 entries means 2 parameters, so a call with argc 1 gets the text
  // appended.
  uint32_t words = WorldFileVersion() >= 309 ? 4 : WorldFileVersion() >= 306 ? 3 : 2;
  uint32_t paramCount = params ? params->count / words : 0;
  Value typed = kNullValue;
  if (paramCount == argc + 1) {
    typed = MakeValue(AddMacroString(text ? text : ""), kValText);
    // This reference keeps the text alive during the call; ClearValue gives it back afterwards.
    IncRefCount(typed);
    all.push_back(typed);
  }
  Value r = CallProcByNameCopied(usr, 0x12, proc, src, all.data(), (uint16_t)all.size(), nullptr, nullptr);
  ClearValue(&typed);
  return r;
}

// The direction is a set of bits, and diagonals are sums: 5 is 1 (north) plus 4 (east). Zero and
// combinations such as 3 fall to the center proc.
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
