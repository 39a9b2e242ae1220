/*
 * Fills, changes and empties the part of a client's record that decides what its player sees: view
 * size, interface settings, screen objects and preload. The defaults come from the world's
 * resources and flags. The setters then overwrite single fields and call SendClientSettings when
 * the value differs. Objects on a screen are filed twice, in the record's own set and in an index
 * from atom to clients, and the two have to change together. The hub's parameter text is kept raw
 * on the record and parsed anew at each lookup.
 */
#include "libvorn/server/session/clientsettings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/net/keyfile.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/mapview.h"
#include "libvorn/server/session/mapviewindex.h"
#include "libvorn/server/session/statpanels.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/valueset.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// The clients whose screen holds each obj or mob (by type code and id), kept by the screen's
// writers below so that an appearance notice reaches only them. The lists may hold a client that
// no longer shows the atom (a record cleared in a hook's table, a slot reused): readers test each.
using ScreenHolderIndex = std::unordered_map<uint64_t, std::vector<uint16_t>>;
// The map is built at the first call, so it does not depend on the order in which static objects
// are set up.
ScreenHolderIndex& ScreenHolders() {
  static ScreenHolderIndex holders;
  return holders;
}

// The type goes above the 32 bits of the id, so an obj and a mob that share id 5 get different
// keys.
uint64_t ScreenKey(const Value& v) { return (uint64_t)v.type << 32 | v.data; }

// An emptied list is erased with its key, so atoms that no screen shows leave nothing behind in
// the map.
void UnfileScreenHolder(const Value& v, uint16_t index) {
  auto it = ScreenHolders().find(ScreenKey(v));
  if (it == ScreenHolders().end()) return;
  std::vector<uint16_t>& list = it->second;
  list.erase(std::remove(list.begin(), list.end(), index), list.end());
  if (list.empty()) ScreenHolders().erase(it);
}

// Each entry holds a reference on its appearance, which has to be given back before the entries
// go.
void ReleaseList(std::vector<ListEntry>* list) {
  for (ListEntry& e : *list) ReleaseAppearanceId(&e.appearance);
  list->clear();
}

// Stores a byte setting; the settings go out again when it changed.
void SetByteSetting(uint16_t index, uint8_t Link::*field, uint8_t value) {
  Link* r = GetLink(index);
  if (!r || r->*field == value) return;
  r->*field = value;
  SendClientSettings(index);
}

}  // namespace

// The world's defaults for a client's view, interface settings and preload.
static void ApplyWorldDefaults(Link* r) {
  // Without a world the fallbacks below apply: no lazy box, dir 1 and a view of 11 by 11.
  WorldResources* w = WorldCtx() ? WorldCtx()->resources : nullptr;
  int radius = w ? w->lazy_eye : 0;
  // A radius of 5 gives a box of 11 tiles, the centre included; 0 stays 0 instead of becoming a
  // box of one.
  r->lazyBoxW = r->lazyBoxH = (uint8_t)(radius ? 2 * radius + 1 : 0);
  r->dir = w ? w->clientDir : 1;
  uint32_t f = WorldFlags;
  r->showBanner = !(f & kWorldNoBanner);
  r->showMap = !(f & kWorldNoMap);
  r->showVerbPanel = !(f & kWorldNoVerbPanel);
  r->showPopupMenus = !(f & kWorldNoPopupMenus);
  r->macroMode = (f & kWorldMacroMode) != 0;
  r->perspective = (f & kWorldPerspective) ? kEyePerspective : 0;
  uint16_t vw = w ? w->viewWidth : 11, vh = w ? w->viewHeight : 11;
  r->viewW = vw, r->viewH = vh;
  // For a view 11 wide this gives a scan half-width of 5 + 5 = 10 and, below, a grid of 13.
  r->scanHalfW = (uint16_t)(vw / 2 + 5), r->scanHalfH = (uint16_t)(vh / 2 + 5);
  r->gridW = (uint16_t)(vw + 2), r->gridH = (uint16_t)(vh + 2);
  r->viewChanged = 1;
  r->viewSent = 0;
  // The preload-all flag is tested last and wins, so a world with both flags set gets 2, not 0.
  float preload = (f & kWorldNoPreload) ? 0.0f : 1.0f;
  if (f & kWorldPreloadAll) preload = 2.0f;
  AssignValue(&r->preloadRsc, MakeFloatValue(preload));
  // The view size may have widened the object rectangle around the last centre.
  IndexClientView(r->index);
}

// Nothing is released here, so the eye, screen objects and images of a client already set up stay
// as they are.
void ApplyWorldClientDefaults(uint16_t index) {
  if (Link* r = GetLink(index)) ApplyWorldDefaults(r);
}

void InitClientViewState(Link* r) {
  // The release comes first because it reads the old fields, which must therefore hold valid
  // values or none. It also clears preloadRsc, which the defaults then fill again.
  ReleaseClientViewState(r);
  ApplyWorldDefaults(r);
  r->edgeX1 = r->edgeX2 = r->edgeY1 = r->edgeY2 = -1;
  r->updatePeriod = 1;
  r->clientCaps = 0;
  r->lastCenterX = r->lastCenterY = r->lastCenterZ = 0x7FFF;
  r->mobX = r->mobY = r->eyeX = r->eyeY = 0x7FFF;
  r->mapDirty = 1;
  r->sightSent = 0;
  r->seeInDarkSent = 2, r->seeInvisibleSent = 0, r->sightResend = 7;
  r->pixelX = r->pixelY = r->pixelZ = 0;
  r->lazyOffsetX = r->lazyOffsetY = 0;
  for (int i = 0; i < 4; ++i) r->viewMargins[i] = r->objectMargins[i] = 0;
  r->eyeMoved = r->marginsFlag = 0;
  r->mouseOverCount = 1;
  // For a world older than 311 SendClientSettings sends the literal "Commands" and does not read
  // this field.
  AssignStringId(&r->defaultVerbCategory, WorldFileVersion() >= 311 ? kPredefCommands : kPredefEmpty);
}

// Must run while r->index still names the record's slot, because the screen holder lists are
// cleaned by that index.
void ReleaseClientViewState(Link* r) {
  ClearValue(&r->eye);
  ClearValue(&r->virtualEye);
  ClearValue(&r->lazyEye);
  ClearValue(&r->view);
  ClearValue(&r->cgi);
  ClearValue(&r->preloadRsc);
  ReleaseStringId(&r->edgeLimit);
  ReleaseStringId(&r->defaultVerbCategory);
  ReleaseStringId(&r->commandText);
  ReleaseStringId(&r->commandPrompt);
  r->controlFreak = -1;
  for (Value& v : r->mouseOver) ClearValue(&v);
  r->mouseOverCount = 1;
  ReleaseList(&r->containerObjs);
  ReleaseList(&r->containerMobs);
  ReleaseList(&r->inventoryObjs);
  ReleaseList(&r->inventoryMobs);
  // ReleaseAppearanceId takes a pointer, so it is given a local copy; the set itself is emptied
  // only after the walk.
  r->knownAppearances.ForEach([](uint32_t id) {
    uint32_t held = id;
    ReleaseAppearanceId(&held);
  });
  r->knownAppearances.Clear();
  r->screenMirror.Clear();
  // The screen objects and the shown images are the world's: the record lets go of them.
  for (BagItem* it = r->screen.entries.FirstSlot(); it; it = r->screen.entries.NextSlot(it))
    UnfileScreenHolder(QZListItem::Of(it)->key, r->index);
  // The set may be emptied only after the loop above, which needs its keys to take this client off
  // each atom's list.
  ValueSetClear(&r->screen);
  DropClientImages(r);
  r->imageUpdates.clear();
  ReleaseStatPanels(r);
  ReleaseMapView(r);
  ClearValue(&r->statObj);
  ClearValue(&r->statObjLoc);
  r->statObjChanged = 0;
  r->inStat = r->statRerun = r->panelEcho = r->panelsChanged = r->selectionChanged = 0;
}

// The installed hook runs before any settings go out. The slot count is read once, at the start of
// the loop.
void UpdateAllClientVerbs() {
  if (InstalledSessionHooks) InstalledSessionHooks->UpdateAllClientVerbs();
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i)
    if (Link* r = GetLink(i); r && r->state == kClientInWorld) SendClientSettings(i);
}

// These store the byte as given. SendClientSettings passes showBanner and macroMode on unchanged
// but only tests the other three for zero.
void SetClientShowBanner(uint16_t index, uint8_t on) { SetByteSetting(index, &Link::showBanner, on); }
void SetClientShowMap(uint16_t index, uint8_t on) { SetByteSetting(index, &Link::showMap, on); }
void SetClientShowVerbPanel(uint16_t index, uint8_t on) { SetByteSetting(index, &Link::showVerbPanel, on); }
void SetClientShowPopupMenus(uint16_t index, uint8_t on) { SetByteSetting(index, &Link::showPopupMenus, on); }
void SetClientMacroMode(uint16_t index, uint8_t on) { SetByteSetting(index, &Link::macroMode, on); }

void SetClientPerspective(uint16_t index, Value v) {
  // Only the three low bits are kept, so 9 is stored as 1.
  SetByteSetting(index, &Link::perspective, (uint8_t)(ValueToInt(v.type, v.data) & 7));
}

// String ids are compared, not texts, so setting the same id again sends nothing.
void SetDefaultVerbCategory(uint16_t index, uint32_t text) {
  Link* r = GetLink(index);
  if (!r || r->defaultVerbCategory == text) return;
  AssignStringId(&r->defaultVerbCategory, text);
  SendClientSettings(index);
}

void SetPreloadRsc(uint16_t index, Value v) {
  Link* r = GetLink(index);
  if (!r || ValuesEqual(r->preloadRsc, v)) return;
  AssignValue(&r->preloadRsc, v);
  SendClientSettings(index);
}

bool AddScreenObject(Value v, uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return false;
  // The update bit is set before the type is looked at, so a refused value marks the record as
  // well.
  r->updateFlags |= 0x2;
  if (v.type != kValObj && v.type != kValMob) return false;
  int put = ValueSetPut(&r->screen, v, MakeFloatValue(1.0f));
  if (put == 1) {
    std::vector<uint16_t>& list = ScreenHolders()[ScreenKey(v)];
    // The list may still name this client from an earlier use of its slot, so it is searched
    // before adding.
    if (std::find(list.begin(), list.end(), index) == list.end()) list.push_back(index);
  }
  return put != 0;
}

void RemoveScreenObject(Value v, uint16_t index) {
  Link* r = GetLink(index);
  if (r && ValueSetRemove(&r->screen, v)) {
    r->updateFlags |= 0x2;
    UnfileScreenHolder(v, index);
  }
}

// Flags each client that shows the atom for a screen update and drops stale entries on the way.
void MarkScreenHolders(const Value& atom) {
  auto it = ScreenHolders().find(ScreenKey(atom));
  if (it == ScreenHolders().end()) return;
  std::vector<uint16_t>& list = it->second;
  for (size_t k = 0; k < list.size();) {
    Link* r = GetLink(list[k]);
    if (!r || !ValueSetContains(&r->screen, atom)) {
      // The last entry fills the gap and k stays, so the moved entry is tested too: with 3 stale,
      // [3, 7, 9] becomes [9, 7] and 9 is next.
      list[k] = list.back();
      list.pop_back();
      continue;
    }
    r->updateFlags |= 0x2;
    ++k;
  }
  if (list.empty()) ScreenHolders().erase(it);
}

namespace {

// The end of the item that starts at p: the first ';' or '&' not escaped by a backslash.
const char* ItemEnd(const char* p) {
  while (*p && *p != ';' && *p != '&') {
    // The character after a backslash is skipped, but not the terminating NUL, so a backslash at
    // the very end cannot carry p past the text.
    if (*p == '\\' && p[1]) ++p;
    ++p;
  }
  return p;
}

}  // namespace

int ClientParamLookup(uint16_t index, const char* name, const char* value, char** out) {
  Link* r = GetLink(index);
  if (!name || !*name || !r || r->isCgi || r->isTelnet || r->isFlash || r->isHttp) return 0;
  // This also ensures that out is set whenever the code below runs without a value.
  if (!r->hubParams || (!out && (!value || !*value))) return -1;
  size_t nameLen = strlen(name);
  const char* p = r->hubParams;
  const char* elements = nullptr;
  while (*p) {
    const char* end = ItemEnd(p);
    // The search stops at the item's end, so an item without '=' cannot borrow the one of its
    // successor.
    const char* eq = (const char*)memchr(p, '=', end - p);
    if (eq && (size_t)(eq - p) == nameLen && strncasecmp(p, name, nameLen) == 0) {
      elements = eq + 1;
      break;
    }
    p = end;
    while (*p == ';' || *p == '&') ++p;
  }
  if (!elements || !*elements) return 0;
  if (value) {
    // The value is escaped and then compared with the raw text: "a,b" is looked for as "a\,b",
    // which keeps its comma apart from the one between elements.
    std::string escaped;
    for (const char* v = value; *v; ++v) {
      if (*v == '\\' || *v == ',' || *v == ';' || *v == '&') escaped += '\\';
      escaped += *v;
    }
    const char* e = elements;
    if (*e == ';' || *e == '&') return 0;
    while (*e && *e != '&' && *e != ';') {
      const char* start = e;
      while (*e && *e != ',' && *e != '&' && *e != ';') {
        if (*e == '\\' && e[1]) ++e;
        ++e;
      }
      // The lengths must agree first, otherwise a value would match an element that merely begins
      // with it.
      if ((size_t)(e - start) == escaped.size() && strncasecmp(start, escaped.c_str(), escaped.size()) == 0) return 1;
      while (*e == ',') ++e;
    }
    return 0;
  }
  // Bare commas become ';' and escaped characters lose their backslash: "a\,b,c" comes out as
  // "a,b;c".
  std::string decoded;
  for (const char* e = elements; *e && *e != '&' && *e != ';'; ++e) {
    if (*e == '\\') {
      if (!e[1]) break;
      decoded += *++e;
    } else {
      decoded += *e == ',' ? ';' : *e;
    }
  }
  *out = strdup(decoded.c_str());
  return 1;
}

int ClientCachedMedal(uint16_t index, const char* hubPath, const char* medal, char** list) {
  Link* r = GetLink(index);
  // Tested here because ClientParamLookup answers 0, not -1, for a client that is not graphical.
  if (!r || !r->hubParams) return -1;
  if (medal && *medal) return ClientParamLookup(index, hubPath, medal, nullptr);
  return ClientParamLookup(index, hubPath, nullptr, list);
}

void StoreHubParamsOfKey(const char* text) {
  if (!text) return;
  const char* end = text;
  while (*end && *end != ' ' && *end != '\t') ++end;
  std::string name(text, (size_t)(end - text));
  while (*end == ' ' || *end == '\t') ++end;
  // The name is rewritten in place and may get shorter, so the string is then cut at the new NUL.
  CanonicalKeyName(name.data());
  name.resize(strlen(name.c_str()));
  if (name.empty()) return;
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i) {
    Link* r = GetLink(i);
    if (!r || r->ckey == 0xFFFF || name != GetStringText(r->ckey)) continue;
    free(r->hubParams);
    // Each matching record owns its copy, and the loop goes on because one key may have several
    // connections. If nothing follows the name, the empty text is stored, so lookups give 0
    // instead of -1.
    r->hubParams = strdup(end);
  }
}
