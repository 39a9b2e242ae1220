// Value texts and appearance queries.
#include "libvorn/client/cvaluetext.h"

#include <cstring>

#include "libvorn/client/cappear.h"
#include "libvorn/client/cdraw.h"
#include "libvorn/client/cdrawgrid.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/consolecmds.h"
#include "libvorn/client/cscript.h"
#include "libvorn/client/cviewlist.h"
#include "libvorn/client/keystore.h"
#include "libvorn/client/cmdparser.h"
#include "libvorn/client/cvisible.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/verbsource.h"

namespace {

// Turns a ClientValue, a type with a datum, into the texts, icons and flags shown for it. Most
// queries go through ClientRefAppearance, which yields a current appearance id and a fallback id,
// so that a caller can use the second while the first is still pending. Kinds without an
// appearance, such as verbs, keys and macros, get their text from their own tables in
// ClientValueText. The command functions near the end collect values and let AppendValueTexts turn
// them into sorted lists.
bool Received(const ClientAppearance* a) { return a && !(a->state & kAppearancePending); }

}  // namespace

// Returns the current id and puts the id to use while that one is pending in *fallback; the
// pointer may be null. *fallback is set to kClientNone first, so it is defined on every return.
uint32_t ClientRefAppearance(ClientValue value, uint32_t* fallback) {
  uint32_t own;
  if (!fallback) fallback = &own;
  *fallback = kClientNone;
  switch (value.type) {
    case kCvMob:
    case kCvObj: {
      const ClientAtom* a = ClientAtomByRef(value.type, value.datum);
      if (!a) return kClientNone;
      *fallback = a->shownAppearance;
      return a->appearance;
    }
    case kCvTurf: {
      if ((value.datum & 0xFFFF) == 0xFFFF) return kClientNone;
      int vx, vy;
      ClientViewPosition(value.datum, &vx, &vy);
      return ClientCellRefAtViewPos(vx, vy, fallback, 255, 0x12);
    }
    case kCvArea: {
      const ClientArea* a = ClientAreaByIndex(value.datum);
      if (!a) return kClientNone;
      // An area settles the choice here and leaves the fallback at kClientNone, unlike mobs and
      // objects, whose callers must check both entries.
      if (Received(ClientAppearanceByIndex(a->appearance))) return a->appearance;
      if (Received(ClientAppearanceByIndex(a->shownAppearance))) return a->shownAppearance;
      return kClientNone;
    }
    case kCvCell: {
      ClientValue turf = CellValueToTurf(value);
      // A result that is still a cell would recurse without end, so it counts as no appearance.
      return turf.type == kCvCell ? kClientNone : ClientRefAppearance(turf, fallback);
    }
    case kCvAppearance: return value.datum;
    default: return kClientNone;
  }
}

const char* ClientValueText(ClientValue value) {
  // A datum whose low 16 bits are all ones gives an empty text whatever its type, so no table is
  // asked.
  if ((value.datum & 0xFFFF) == 0xFFFF) return "";
  switch (value.type) {
    case kCvVerb: return ClientVerbName((uint16_t)value.datum);
    case kCvConsoleCommand: {
      const char* name = value.datum <= 27 ? ConsoleWorldCommandName(value.datum) : nullptr;
      return name ? name : "";
    }
    case kCvQuote: {
      char c = (char)value.datum;
      return c == '"' ? "\"" : c == '\'' ? "'" : "";
    }
    case kCvKey: {
      const char* name = TheKeyStore().KeyName((uint16_t)value.datum);
      return name ? name : "";
    }
    case kCvText: {
      const char* text = ClientValueTextPtr(value);
      return text ? text : "";
    }
    case kCvAlias: {
      const char* name = ClientAliasName((uint16_t)value.datum);
      return name ? name : "";
    }
    case kCvMacro: {
      const char* name = ClientMacroName((uint16_t)value.datum);
      return name ? name : "";
    }
    default: {
      uint32_t fallback;
      uint32_t id = ClientRefAppearance(value, &fallback);
      return ClientAppearanceName(id, fallback);
    }
  }
}

const char* ClientValueDesc(ClientValue value) {
  uint32_t fallback;
  uint32_t id = ClientRefAppearance(value, &fallback);
  return ClientAppearanceDesc(id, fallback);
}

const ClientScreenLoc* ClientValueScreenLoc(ClientValue value) {
  uint32_t fallback;
  uint32_t id = ClientRefAppearance(value, &fallback);
  return ClientAppearanceScreenLoc(id, fallback);
}

// While a new appearance is pending this gives the entry of the fallback; null means neither has
// been received.
ClientAppearance* ClientValueAppearanceEntry(ClientValue value) {
  uint32_t fallback;
  uint32_t id = ClientRefAppearance(value, &fallback);
  ClientAppearance* a = ClientAppearanceByIndex(id);
  if (Received(a)) return a;
  ClientAppearance* b = ClientAppearanceByIndex(fallback);
  return Received(b) ? b : nullptr;
}

// Reads just the current id and does not check for pending, so the fallback plays no part here.
uint32_t ClientValueIcon(ClientValue value) {
  const ClientAppearance* a = ClientAppearanceByIndex(ClientRefAppearance(value, nullptr));
  return a ? a->icon : kClientNone;
}

namespace {
// *state is cleared first because some branches, such as kCvAppearance, never write it.
uint32_t ValueImage(ClientValue value, const char** state) {
  *state = nullptr;
  switch (value.type) {
    case kCvMob: return MobImageId(value.datum, state);
    case kCvObj: return ObjImageId(value.datum, state);
    case kCvArea: return DrawArea(value.datum, nullptr, 1, 2, -1, -1, state, 0);
    case kCvAppearance: return AppearanceImageIdFor(value.datum, kClientNone, 2, 2, false, nullptr);
    case kCvTurf: {
      int x, y;
      UnpackTurfPos(value.datum, &x, &y);
      return CellDrawItems(x, y, nullptr, 1, 0, state, 0);
    }
    case kCvCell: {
      ClientValue turf = CellValueToTurf(value);
      // Only a turf is passed on, so the recursion is one level deep.
      return turf.type == kCvTurf ? ValueImage(turf, state) : kClientNone;
    }
    default: return kClientNone;
  }
}
}  // namespace

const char* ClientValueStateName(ClientValue value) {
  const char* state;
  ValueImage(value, &state);
  return state ? state : "";
}

uint32_t ClientValueImageId(ClientValue value) {
  const char* state;
  return ValueImage(value, &state);
}

// False means that no entry was found; a found entry without an image still gives true, with
// *image at kClientNone.
bool ClientAppearanceMouseIcon(uint32_t appearance, uint32_t fallback, uint8_t which, uint8_t* kind, uint32_t* image) {
  *kind = 0;
  *image = kClientNone;
  for (;;) {
    const ClientAppearance* a = ClientAppearanceByIndex(appearance);
    if (!a) return false;
    // Swaps at most once: with appearance 12 pending and fallback 7, the second pass reads 7 and
    // has no fallback left, so it takes that entry even if it is pending too.
    if (!Received(a) && appearance != fallback && fallback != kClientNone) {
      appearance = fallback;
      fallback = kClientNone;
      continue;
    }
    // The reference arrays are read for which 0 to 2 only; a larger value gives true with kind 0.
    if (which > 2) return true;
    *kind = a->refKinds[which];
    if (*kind == 1 || *kind == 2) *image = AppearanceImageId(a->refIds[which], appearance);
    return true;
  }
}

bool ClientValueMouseIcon(ClientValue value, uint8_t which, uint8_t* kind, uint32_t* image) {
  if (value.datum == kClientNone) {
    *kind = 0;
    *image = kClientNone;
    return false;
  }
  uint32_t fallback;
  uint32_t id = ClientRefAppearance(value, &fallback);
  return ClientAppearanceMouseIcon(id, fallback, which, kind, image);
}

bool ClientValueDefined(ClientValue value) {
  // No datum means nothing to wait for, so it counts as defined, as do the types not listed below.
  if (value.datum == kClientNone) return true;
  switch (value.type) {
    case kCvMob: return !ClientMobAppearancePending(value.datum);
    case kCvObj: return !ClientObjAppearancePending(value.datum);
    case kCvArea: return !ClientAreaAppearancePending(value.datum);
    case kCvAppearance: return !ClientAppearancePending(value.datum);
    case kCvTurf: return !ClientAppearancePending(ClientRefAppearance(value, nullptr));
    default: return true;
  }
}

// Appends to what the arrays already hold and returns how many names were added.
uint32_t AppendValueTexts(const std::vector<ClientValue>& values, InlineArray<const char*>* names,
                          InlineArray<const char*>* categories) {
  uint32_t start = names->size;
  for (ClientValue v : values) {
    const char* text = ClientValueText(v);
    // Skipped before either array grows, so a name and its category are added together or not at
    // all.
    if (!text || !*text) continue;
    names->Push(text);
    if (categories) {
      const char* category = ClientValueCategory(v.type, v.datum);
      categories->Push(category ? category : "");
    }
  }
  // Only the new part is sorted: with 3 names before and 4 values, one of them empty, start is 3
  // and n is 3, so entries 3 to 5 are ordered and 0 to 2 stay.
  uint32_t n = names->size - start;
  if (n > 1) {
    // The sort helpers order owned texts; these are borrowed, and only their order changes.
    if (categories && categories->size == names->size)
      SortNamePairs((char**)categories->data + start, (char**)names->data + start, n);
    else
      SortNames((char**)names->data + start, n);
  }
  return n;
}

namespace {
const ClientAppearance* ReceivedRefAppearance(ClientValue value) {
  uint32_t fallback;
  uint32_t id = ClientRefAppearance(value, &fallback);
  const ClientAppearance* a = ClientAppearanceByIndex(id);
  if (Received(a)) return a;
  const ClientAppearance* b = ClientAppearanceByIndex(fallback);
  return Received(b) ? b : nullptr;
}
}  // namespace

uint8_t ClientAppearanceMidPair(ClientValue value) {
  const ClientAppearance* a = ReceivedRefAppearance(value);
  // Bits 12 and 13 moved on by one, wrapping: 0, 1, 2, 3 become 1, 2, 3, 0. A result of 0
  // therefore also stands for no received appearance.
  return a ? (uint8_t)((((a->flags >> 12) & 3) + 1) % 4) : 0;
}

uint8_t ClientAppearanceFlagBit8(ClientValue value) {
  const ClientAppearance* a = ReceivedRefAppearance(value);
  return a ? (uint8_t)((a->flags >> 8) & 1) : 0;
}

// Takes a pending entry as it is, unlike the two queries above; the fallback serves only when the
// first id has no entry.
uint8_t ClientRefFlagBit11(ClientValue value) {
  uint32_t fallback;
  uint32_t id = ClientRefAppearance(value, &fallback);
  const ClientAppearance* a = ClientAppearanceByIndex(id);
  if (!a) a = ClientAppearanceByIndex(fallback);
  return a ? (uint8_t)((a->flags >> 11) & 1) : 0;
}

// ---- command texts ----

uint32_t PanelCommandTexts(InlineArray<const char*>* names, InlineArray<const char*>* categories) {
  std::vector<ClientValue> values;
  PanelCommands(&values);
  return AppendValueTexts(values, names, categories);
}

uint32_t UsableCommandTexts(InlineArray<const char*>* names, InlineArray<const char*>* categories) {
  std::vector<ClientValue> values;
  UsableCommands(&values);
  return AppendValueTexts(values, names, categories);
}

uint32_t ContextCommandTexts(ClientValue value, InlineArray<const char*>* names, InlineArray<const char*>* categories) {
  std::vector<ClientValue> values;
  ContextCommands(value, &values);
  return AppendValueTexts(values, names, categories);
}

void ClientDrawValueItems(ClientValue value, std::vector<std::pair<uint32_t, float>>* items) {
  items->clear();
  WideInlineArray<DrawItem> list;
  list.Reset();
  ClientDrawValue(value, &list, 1, ClientSightFlags(), 0);
  // Image id and layer are copied out, since the list is released right after.
  for (uint32_t i = 0; i < list.size; i++) items->emplace_back((uint32_t)list[i].imageId, list[i].layer);
  list.Release();
}
