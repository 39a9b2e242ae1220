#include "libvorn/server/session/appearancemsgs.h"
#include "libvorn/server/session/clienthandlers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/net/clisock.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/interp/valuetext.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/session/output.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/session/statpanels.h"
#include "libvorn/server/session/viewgeometry.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/appearancelookup.h"
#include "libvorn/server/world/iconresource.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/streditor.h"

namespace {

const char* TextOf(uint32_t id) { return id == 0xFFFF || !IsLiveString(id) ? "" : GetStringText(id); }

std::vector<uint32_t> IdsOf(uint32_t array) {
  std::vector<uint32_t> ids;
  IdArrayRecord* a = array == 0xFFFF ? nullptr : GetIdArray(array);
  if (a && a->elements) ids.assign(a->elements, a->elements + a->count);
  return ids;
}

// Overlays and underlays are sent lowest layer first. The sort exchanges neighbours only, so an
// entry whose appearance is missing stays where it is and the runs between such entries are
// sorted each on its own (stably).
void SortByLayer(std::vector<uint32_t>* ids) {
  auto begin = ids->begin();
  for (auto it = ids->begin();; ++it) {
    if (it == ids->end() || !GetAppearanceById(*it)) {
      std::stable_sort(begin, it, [](uint32_t a, uint32_t b) {
        return GetAppearanceById(a)->layer < GetAppearanceById(b)->layer;
      });
      if (it == ids->end()) break;
      begin = it + 1;
    }
  }
}

// The appearance ids a description names, in the order the message lists them.
struct Parts {
  uint32_t slots[3];
  std::vector<uint32_t> overlays, underlays;
};

Parts PartsOf(const Appearance* a) {
  Parts p;
  for (int i = 0; i < 3; ++i) p.slots[i] = a->pointerAppearances[i];
  p.overlays = IdsOf(a->overlays);
  SortByLayer(&p.overlays);
  p.underlays = IdsOf(a->underlays);
  std::reverse(p.underlays.begin(), p.underlays.end());
  SortByLayer(&p.underlays);
  return p;
}

std::vector<uint32_t> Dependencies(const Parts& p) {
  std::vector<uint32_t> deps;
  for (uint32_t s : p.slots)
    if (s != 0xFFFF) deps.push_back(s);
  deps.insert(deps.end(), p.overlays.begin(), p.overlays.end());
  deps.insert(deps.end(), p.underlays.begin(), p.underlays.end());
  return deps;
}

//   u32 id, text name, text suffix, u32 icon, text icon_state, text text, byte dir, u32 flags,
//   3 slots {byte 2 + u32 id | byte number [+ u32 0xFFFF when it is 2]}, u32 spare,
//   u16 n + n u16 verbs, u16 n + n u32 overlays, u16 n + n u32 underlays, u32 layer (float),
//   text screen_loc, byte flags, then by flag: infra byte, luminosity, invisibility,
//   u16 x, y, z pixel offsets, u16 step size.
void WriteAppearance(NetMsg* m, uint32_t id, const Appearance* a, const Parts& p, bool forThing) {
  m->PutLong(id);
  m->PutString(TextOf(a->name));
  m->PutString(TextOf(a->suffix));
  m->PutLong(a->icon);
  m->PutString(TextOf(a->iconState));
  m->PutString(TextOf(a->text));
  m->PutByte(a->dir);
  m->PutLong(a->flags | (forThing ? 0x200 : 0));
  for (int i = 0; i < 3; ++i) {
    if (p.slots[i] != 0xFFFF) {
      m->PutByte(2);
      m->PutLong(p.slots[i]);
      continue;
    }
    uint8_t b = ClampToByte(ValueNumber(a->pointers[i]));
    m->PutByte(b);
    if (b == 2) m->PutLong(0xFFFF);
  }
  m->PutLong(a->spare);
  uint32_t countAt = m->length;
  m->PutShort(0);
  std::vector<uint32_t> names;
  uint16_t verbs = 0;
  for (uint32_t v : IdsOf(a->verbs)) {
    ProcRecord* proc = GetProc(v);
    if (!proc || std::find(names.begin(), names.end(), proc->name) != names.end()) continue;
    names.push_back(proc->name);
    m->PutShort((uint16_t)v);
    ++verbs;
  }
  m->PutShort(verbs, countAt);
  for (const std::vector<uint32_t>* list : {&p.overlays, &p.underlays}) {
    m->PutShort((uint16_t)list->size());
    for (uint32_t o : *list) m->PutLong(o);
  }
  float layer = a->layer < 0 ? -1.0f : a->layer;
  uint32_t bits;
  memcpy(&bits, &layer, 4);
  m->PutLong(bits);
  m->PutString(TextOf(a->screenLoc));
  bool offsets = a->pixelX || a->pixelY || a->pixelZ;
  uint8_t flags = (a->infraLuminosity ? 0x1 : 0) | (a->luminosity ? 0x2 : 0) | (a->invisibility ? 0x4 : 0) |
                  (offsets ? 0x8 : 0) | (a->pixelStepSize ? 0x10 : 0);
  m->PutByte(flags);
  if (flags & 0x1) m->PutByte((uint8_t)a->infraLuminosity);
  if (flags & 0x2) m->PutByte((uint8_t)a->luminosity);
  if (flags & 0x4) m->PutByte((uint8_t)a->invisibility);
  if (flags & 0x8) {
    m->PutShort((uint16_t)a->pixelX);
    m->PutShort((uint16_t)a->pixelY);
    m->PutShort((uint16_t)a->pixelZ);
  }
  if (flags & 0x10) m->PutShort(a->pixelStepSize);
}

void SendForgetAppearance(uint16_t index, uint32_t id) {
  NetMsg m(kMsgForget);
  m.PutByte(kValAppearance);
  m.PutLong(id);
  SendMsgToClient(&m, index);
}

// A client that comes to know more than a few appearances has things in view, and its set then
// runs up to what its usage sweep keeps (500 new appearances between sweeps, besides those still
// shown): it takes that room at once rather than growing table by table through its first minute.
constexpr size_t kFewKnownAppearances = 32;
constexpr size_t kSweptKnownAppearances = 700;

// Records the id as known (with a reference on the appearance); false when it was known. An id
// the set has no memory for goes out unrecorded: the client's release of it finds nothing to
// drop, and its next mention sends it again.
bool MarkKnown(Link* r, uint32_t id) {
  IdSet& known = r->knownAppearances;
  if (known.Size() == kFewKnownAppearances) known.Reserve(kSweptKnownAppearances);
  int added = known.Insert(id);
  if (added == 0) return false;
  if (added > 0) IncAppearanceRef(id);
  else ReportOutOfMemory();
  return true;
}

bool Send(uint16_t index, NetMsg* m) {
  SendMsgToClient(m, index);
  return GetLink(index) != nullptr;
}

}  // namespace

void ForgetClientAppearance(uint16_t index, uint32_t appearance) {
  Link* r = GetLink(index);
  if (!r || !r->knownAppearances.Erase(appearance)) return;
  // The client dropped it: the next mention sends it again.
  uint32_t held = appearance;
  ReleaseAppearanceId(&held);
}

void SendAppearanceToClient(uint16_t index, uint32_t appearance, bool force, bool forThing) {
  Link* r = GetLink(index);
  if (!r) return;
  Appearance* a = GetAppearanceById(appearance);
  if (!a) {
    SendForgetAppearance(index, appearance);
    return;
  }
  if (!MarkKnown(r, appearance) && !force) return;
  // Depth first with an explicit stack: every appearance goes out after those it names, in the
  // order the description lists them, however deep world code nested them.
  struct Frame {
    uint32_t id;
    Parts parts;
    std::vector<uint32_t> deps;
    size_t next;
  };
  std::vector<Frame> stack;
  Parts first = PartsOf(a);
  stack.push_back({appearance, first, Dependencies(first), 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.deps.size()) {
      uint32_t d = f.deps[f.next++];
      if (d == 0xFFFF) continue;
      Appearance* da = GetAppearanceById(d);
      if (!da) {
        SendForgetAppearance(index, d);
        continue;
      }
      r = GetLink(index);
      if (!r) return;
      if (!MarkKnown(r, d)) continue;
      Parts parts = PartsOf(da);
      std::vector<uint32_t> deps = Dependencies(parts);
      stack.push_back({d, std::move(parts), std::move(deps), 0});
      continue;
    }
    Appearance* self = GetAppearanceById(f.id);
    if (self) {
      NetMsg m(kMsgAppearance);
      WriteAppearance(&m, f.id, self, f.parts, forThing && stack.size() == 1);
      SendMsgToClient(&m, index);
    }
    stack.pop_back();
  }
}

void SendForgetThing(uint16_t index, Value v) {
  if (!GetLink(index)) return;
  uint16_t serial;
  if (ObjRecord* o = v.type == kValObj ? GetObj(v.data) : nullptr) serial = o->serial;
  else if (MobRecord* mob = v.type == kValMob ? GetMob(v.data) : nullptr) serial = mob->serial;
  else return;
  NetMsg m(kMsgForget);
  m.PutByte(v.type);
  m.PutLong(v.data);
  m.PutShort(serial);
  SendMsgToClient(&m, index);
}

uint32_t ClientUnsentBytes(uint16_t index) {
  ClientSocket* link = GetLink(index) ? ClientLinkOf(index) : nullptr;
  return link ? link->PendingOutputLength() : 0;
}

// ---- dialogs ----

bool SendChoicePrompt(uint16_t index, uint32_t key, const char* text, const char* const* names, uint16_t count,
                      const char* last) {
  if (!GetLink(index)) return false;
  NetMsg m(kMsgChoicePrompt);
  m.PutLong(key);
  m.PutString(text);
  m.PutShort(count);
  for (uint16_t i = 0; i < count; ++i) m.PutString(names[i]);
  m.PutString(last);
  return Send(index, &m);
}

bool SendInputPrompt(uint16_t index, const char* title, const char* defaultText, const char* message, uint32_t typeMask,
                     uint8_t kind, uint8_t range, uint32_t key) {
  if (!GetLink(index)) return false;
  NetMsg m(kMsgInputPrompt);
  m.PutString(title);
  m.PutString(defaultText);
  m.PutString(message);
  m.PutLong(typeMask);
  m.PutByte(kind);
  m.PutByte(range);
  m.PutLong(key);
  return Send(index, &m);
}

bool SendAlert(uint16_t index, uint32_t key, const char* text, const char* title, const char* const buttons[3]) {
  if (!GetLink(index)) return false;
  NetMsg m(kMsgAlert);
  m.PutLong(key);
  m.PutString(text);
  m.PutString(title);
  m.PutShort(3);
  for (int i = 0; i < 3; ++i) m.PutString(buttons[i]);
  return Send(index, &m);
}

bool SendGraphicalNote(uint16_t index, uint32_t word, const char* text) {
  Link* r = GetLink(index);
  if (!r) return false;
  if (r->isTelnet || r->isCgi || r->isHttp || r->isFlash) return true;
  NetMsg m(kMsgSavefileRequest);
  m.PutLong(word);
  m.PutString(text);
  return Send(index, &m);
}

bool SendFlagMessage(uint16_t index, uint32_t word, uint8_t flag) {
  if (!GetLink(index)) return false;
  NetMsg m(kMsgPromptsWithdrawn);
  m.PutLong(word);
  m.PutByte(flag);
  return Send(index, &m);
}

static bool SendTextPair(uint16_t index, uint16_t type, const char* first, const char* second) {
  if (!GetLink(index)) return false;
  NetMsg m(type);
  m.PutString(first);
  m.PutString(second);
  return Send(index, &m);
}

bool SendWinSet(uint16_t index, const char* first, const char* second) {
  return SendTextPair(index, kMsgWinSet, first, second);
}

bool SendWinClone(uint16_t index, const char* first, const char* second) {
  return SendTextPair(index, kMsgWinClone, first, second);
}

bool SendQuery(uint16_t index, const char* first, const char* second, uint32_t key, bool oneText) {
  if (!GetLink(index)) return false;
  NetMsg m(kMsgQuery);
  m.PutString(first);
  m.PutString(oneText ? "" : second);
  m.PutLong(key);
  if (oneText) m.PutByte(1);
  return Send(index, &m);
}

bool SendTextByte(uint16_t index, const char* text, uint8_t byte) {
  if (!GetLink(index)) return false;
  NetMsg m(kMsgWinShow);
  m.PutString(text);
  m.PutByte(byte);
  return Send(index, &m);
}

// ---- shared message bodies ----

bool BuildMissileMessage(NetMsg* msg, uint32_t appearance, const Value& start, const Value& target) {
  int sx, sy, sz, tx, ty, tz;
  if (!TurfCoords(GetContainingTurf(start), &sx, &sy, &sz) || !TurfCoords(GetContainingTurf(target), &tx, &ty, &tz))
    return false;
  msg->PutLong(appearance);
  msg->PutShort((uint16_t)sx);
  msg->PutShort((uint16_t)sy);
  uint8_t kind = target.type == kValMob ? 1 : target.type == kValObj ? 2 : 0;
  msg->PutByte(kind);
  if (kind) msg->PutLong(target.data);
  msg->PutShort((uint16_t)tx);
  msg->PutShort((uint16_t)ty);
  return true;
}

bool BuildFlickMessage(NetMsg* msg, const Value& icon, const Value& target) {
  switch (icon.type) {
    case kValTurf: case kValObj: case kValMob: case kValArea: case kValImage:
    case kValTurfType: case kValObjType: case kValMobType: case kValAreaType: {
      Appearance* a = GetAppearanceById(GetAppearance(icon));
      msg->PutByte(2);
      msg->PutString(a ? TextOf(a->iconState) : "");
      msg->PutLong(a ? a->icon : 0xFFFF);
      break;
    }
    case kValResource:
      msg->PutByte(1);
      msg->PutLong(icon.data);
      break;
    case kValText:
      msg->PutByte(0);
      msg->PutString(GetStringText(icon.data));
      break;
    default: return false;
  }
  uint16_t serial = 0;
  if (ObjRecord* o = target.type == kValObj ? GetObj(target.data) : nullptr) {
    msg->PutByte(2);
    serial = o->serial;
  } else if (MobRecord* m = target.type == kValMob ? GetMob(target.data) : nullptr) {
    msg->PutByte(0);
    serial = m->serial;
  } else if (target.type == kValTurf) {
    msg->PutByte(1);
  } else {
    return false;
  }
  msg->PutLong(target.data);
  if (icon.type == kValText) {
    Value rsc = GetIconResource(target);
    msg->PutLong(rsc.type == kValResource ? rsc.data : 0xFFFF);
  }
  if (serial) msg->PutShort(serial);
  return true;
}

// The shared broadcast message's builders; the note keeps what the recording seam of tests reads.
bool BeginMissileMessage(uint32_t appearance, Value start, Value end) {
  NetMsg& m = BeginSharedMessage(kMsgMissile);
  if (!BuildMissileMessage(&m, appearance, start, end)) {
    BeginSharedMessage(kNoSharedMessage);
    return false;
  }
  BroadcastNote& n = SharedNote();
  n.a = appearance;
  n.start = start;
  n.thing = end;
  return true;
}

bool BeginFlickMessage(Value state, Value atom) {
  NetMsg& m = BeginSharedMessage(kMsgFlick);
  if (!BuildFlickMessage(&m, state, atom)) {
    BeginSharedMessage(kNoSharedMessage);
    return false;
  }
  BroadcastNote& n = SharedNote();
  n.start = state;
  n.thing = atom;
  return true;
}

// ---- helpers ----

void PutRunLengthId(NetMsg* msg, uint32_t id, uint32_t* last, uint32_t* count) {
  if (id == *last && *count != 255) {
    if (*count == 0) {
      msg->PutLong(0xFFFFFFFFu);
      msg->PutByte(0);
    } else {
      uint32_t at = msg->length - 1;
      msg->PutByte((uint8_t)*count, at);
    }
    ++*count;
    return;
  }
  if (*count == 1) {
    // A run of two: the marker becomes a second plain copy.
    uint32_t at = msg->length - 5;
    msg->length = at;
    msg->PutLong(*last);
  }
  msg->PutLong(id);
  *last = id;
  *count = 0;
}

uint32_t KeyOfValue(const Value& v) {
  switch (v.type) {
    case kValClient: {
      Link* r = GetLink((uint16_t)v.data);
      return r ? r->key : 0xFFFF;
    }
    case kValText: return v.data;
    case kValMob: {
      MobRecord* m = GetMob(v.data);
      return m ? m->key : 0xFFFF;
    }
    default: return 0xFFFF;
  }
}

uint32_t CanonicalKeyOfValue(const Value& v) {
  switch (v.type) {
    case kValClient: {
      Link* r = GetLink((uint16_t)v.data);
      return r ? r->ckey : 0xFFFF;
    }
    case kValText: return CanonicalKeyString(v.data);
    case kValMob: {
      MobRecord* m = GetMob(v.data);
      return m ? m->ckey : 0xFFFF;
    }
    default: return 0xFFFF;
  }
}

uint32_t GenderFromLoginText(char* text) {
  char* bar = text ? strchr(text, '|') : nullptr;
  if (!bar) return kPredefNeuter;
  *bar = 0;
  const char* g = bar + 1;
  if (!strcmp(g, "male")) return kPredefMale;
  if (!strcmp(g, "female")) return kPredefFemale;
  if (!strcmp(g, "plural")) return kPredefPlural;
  return kPredefNeuter;
}

void DescribeValueWithLink(const Value& v, StringEditor* out) {
  if (IsNullValue(v)) {
    out->Append("null");
    return;
  }
  bool linked = v.type == kValTurf || v.type == kValObj || v.type == kValMob || v.type == kValArea ||
                v.type == kValClient || v.type == kValWorld || v.type == kValDatum;
  if (linked) out->Format("<a href=qorva://?[0x%lx]_debug>", (unsigned long)((uint32_t)v.type << 24 | v.data));
  out->AppendHtmlEscaped(ValueToText(v));
  if (linked) out->Append("</a>");
}

void SetClientStatObj(uint16_t index, Value v) {
  Link* r = GetLink(index);
  if (!r || ValuesEqual(r->statObj, v)) return;
  ClearStatPanels(index);
  AssignValue(&r->statObj, v);
  r->statObjChanged = 1;
}

void SetClientStatPanel(uint16_t index, const char* text) {
  Link* r = GetLink(index);
  if (!r) return;
  uint32_t id = text ? AddString(text) : 0xFFFF;
  if (id == r->statPanel) return;
  ClearStatSlots(index);
  AssignStringId(&r->statPanel, id);
}

void MarkAllClientViewsChanged() {
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i)
    if (Link* r = GetLink(i)) r->viewChanged = 1;
}

// The world model's notice that appearances came or went. Only the reach and icon size maxima
// change a view's margins: the clients see a new extent generation when one of them changed.
void MarkClientsForAppearances() {
  if (InstalledSessionHooks) InstalledSessionHooks->MarkClientsForAppearances();
  NoteAppearanceExtents();
}

void RefreshAllClientViews() {
  for (uint16_t i = 0, n = ClientSlotCount(); i < n; ++i)
    if (Link* r = GetLink(i)) {
      r->viewChanged = 1;
      r->refreshMapView = 1;
      r->mapDirty = 1;
      r->lastCenterX = r->lastCenterY = r->lastCenterZ = 0x7FFF;
      r->mobX = r->mobY = r->eyeX = r->eyeY = 0x7FFF;
      r->updateFlags |= 0x2;
    }
}
