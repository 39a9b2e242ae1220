/*
 * Turns a path's string id into the type or proc Value it names. TextToPath filters out texts that
 * cannot be paths and asks the cache; on a miss, Resolve scans the world's tables and the answer
 * is stored. The cache is keyed by string id, so it must be emptied before those ids can stand for
 * another world's texts.
 */
#include "libvorn/server/world/typepaths.h"

#include <cstring>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/valuetree.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/worldrsc.h"

namespace {

ValueTreeNode* pathCache = nullptr;

// The kind of a type from the prefix of its text, as worlds up to version 278 decide it.
uint8_t KindOfPrefix(const char* text) {
  static const struct {
    const char* prefix;
    uint8_t kind;
  } kPrefixes[] = {{"/obj", kValObjType}, {"/mob", kValMobType}, {"/turf", kValTurfType}, {"/area", kValAreaType}};
  for (const auto& p : kPrefixes) {
    size_t n = strlen(p.prefix);
    // The character after the prefix must end the text or start a new part: "/obj" and
    // "/obj/sword" match, "/object" does not.
    if (strncmp(text, p.prefix, n) == 0 && (text[n] == '/' || text[n] == 0)) return p.kind;
  }
  return kValDatumType;
}

Value Resolve(uint32_t text, const char* chars) {
  WorldTables& w = World();
  // Paths are compared by string id, which is enough because equal texts share one id. The scans
  // stop short of 0xFFFF, the id that means none.
  if (strstr(chars, "/proc/") || strstr(chars, "/verb/")) {
    for (size_t i = 0; i < w.procs.size() && i < 0xFFFF; ++i)
      if (w.procs[i] && w.procs[i]->path == text) return MakeValue((uint32_t)i, kValProc);
    return kNullValue;
  }
  uint32_t type = 0xFFFF;
  for (size_t i = 0; i < w.objectTypes.size() && i < 0xFFFF; ++i)
    if (w.objectTypes[i].path == text) {
      type = (uint32_t)i;
      break;
    }
  uint8_t kind = WorldFileVersion() <= 278 ? KindOfPrefix(chars) : type == 0xFFFF ? (uint8_t)kValDatumType : TypeValueCode(type);
  // A mob Value carries an index into mobTypes, not into objectTypes, so the type found above
  // needs this second search.
  if (kind == kValMobType) {
    for (size_t i = 0; i < w.mobTypes.size() && i < 0xFFFF; ++i)
      if (type != 0xFFFF && w.mobTypes[i].objectType == type) return MakeValue((uint32_t)i, kValMobType);
    return kNullValue;
  }
  switch (kind) {
    case kValObjType: case kValTurfType: case kValAreaType: case kValDatumType: case kValClientType: case kValImageType:
      return MakeValue(type, kind);
    default: return kNullValue;
  }
}

}  // namespace

Value TextToPath(uint32_t text) {
  if (text == kPredefImagePath) {
    WorldContext* ctx = WorldCtx();
    return MakeValue(ctx && ctx->resources ? ctx->resources->imageType : 0xFFFF, kValImageType);
  }
  // Only texts of the compiled world are cached: a run-time text never equals a type or proc path
  // (interning finds the compiled text), and its id may later name another text.
  if (text >= FirstRuntimeStringId() || !IsLiveString(text)) return kNullValue;
  Value key = MakeValue(text, kValText);
  if (ValueTreeNode* hit = ValueTreeFind(pathCache, key)) return hit->value;
  const char* chars = GetStringText(text);
  if (!chars) return kNullValue;
  bool proc = strstr(chars, "/proc/") || strstr(chars, "/verb/");
  if (!proc && chars[0] != '/') return kNullValue;
  Value answer = Resolve(text, chars);
  // Null answers are stored too, which spares a repeated scan for a path that names nothing. The
  // cache holds its own reference; when no node can be made, the answer is still returned.
  if (ValueTreeNode* node = ValueTreeFindOrAdd(&pathCache, key)) {
    node->value = answer;
    IncRefCount(answer);
  }
  return answer;
}

void FreeTypePathCache() { ValueTreeFree(&pathCache); }

uint32_t TypePathCacheSize() { return ValueTreeSize(pathCache); }
