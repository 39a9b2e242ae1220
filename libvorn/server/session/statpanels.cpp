/*
 * Runs a client's Stat proc as a pass and sends the client the differences from what it was last
 * sent. RunClientStat rewinds the panel and line cursors; the stat calls made by the proc then
 * register panels and fill line slots, moving the cursors on; SendStatUpdate completes the pass,
 * cuts what was not named again and packs the rest into one message. All of this state sits in the
 * client's Link record, and line slots are kept for the shown panel alone. Selecting another panel
 * empties the slots and asks for a new pass.
 */
#include "libvorn/server/session/statpanels.h"

#include <cstdlib>
#include <cstring>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/builtins/atomiter.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/interp/support.h"
#include "libvorn/server/interp/valuetext.h"
#include "libvorn/server/session/clienthandlers.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/output.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/appearancelookup.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/utils/debugio.h"

namespace {

// The cursors, and the positions and counts in the message, are 16 bits wide, so neither list may
// grow past this.
constexpr uint32_t kMaxStatEntries = 65535;

// A source mark in the debug trace log at each exit of ClientStat.
void StatTrace(int line) {
  if (TraceEnabled) TraceMark(0, "server/session/statpanels", line);
}

// Folds the two spellings of no name, 0 and 0xFFFF, into one, so that slot names can be compared
// with a plain ==.
uint32_t Unnamed(uint32_t name) { return name == 0 ? 0xFFFF : name; }

void FreeSlot(StatSlot* s) {
  ReleaseStringId(&s->name);
  ClearValue(&s->value);
  ReleaseAppearanceId(&s->appearance);
  delete s;
}

// The completion data of a Stat pass: the record's index and generation, so that a pass that
// slept while its client left does not complete on a newcomer in the same slot.
void* PassData(uint16_t index, const Link* r) { return (void*)(uintptr_t)((uint64_t)r->generation << 16 | index); }

// Undoes the packing of PassData: index 5 with generation 3 travels as 0x30005, the low 16 bits
// giving the index and the rest the generation.
void StatPassDone(Value result, void* data) {
  ClearValue(&result);
  uint64_t packed = (uint64_t)(uintptr_t)data;
  uint16_t index = (uint16_t)(packed & 0xFFFF);
  if (GetLinkOfGeneration(index, (uint32_t)(packed >> 16))) SendStatUpdate(index);
}

// The cursor goes back to 0 with the slots, because GetStat inserts at the cursor and it must not
// point past the end of the list.
void DropSlots(Link* r) {
  while (!r->statSlots.empty()) {
    FreeSlot(r->statSlots.back());
    r->statSlots.pop_back();
  }
  r->statSlots.shrink_to_fit();
  r->statCursor = 0;
  r->selectionChanged = 1;
}

}  // namespace

void RunClientStat(uint16_t index) {
  Link* r = GetLink(index);
  // A second start would rewind the cursors under a Stat proc that is still asleep. SendStatUpdate
  // lowers inStat again.
  if (!r || r->inStat) return;
  r->inStat = 1;
  // The cursors are rewound but the old panels and slots stay: the new pass is matched against
  // them.
  r->statCursor = 0;
  r->panelCursor = 0;
  ReleaseStringId(&r->currentPanel);
  Value none = CallProcByName(r->mob, 22, kPredefStat, MakeValue(index, kValClient), nullptr, 0, StatPassDone,
                              PassData(index, r));
  ClearValue(&none);
}

bool ClientStatPanel(uint16_t index, uint32_t name) {
  Link* r = GetLink(index);
  if (!r) return false;
  if (name == 0xFFFF || name == 0) name = 0xFFFF;
  AddStatPanel(index, name);
  AssignStringId(&r->currentPanel, name);
  // The comparison has to follow AddStatPanel, which may just have made this panel the shown one.
  return name == r->statPanel;
}

void ClientStatLine(uint16_t index, uint32_t name, Value value) {
  Link* r = GetLink(index);
  if (r) ClientStat(index, r->currentPanel, name, value);
}

// Entries before the cursor are those this pass has named. With A, B, C from the last pass and a
// pass naming A and C, A matches at 0, C overwrites B at 1, and the cursor ends at 2, where
// SendStatUpdate cuts the rest.
void AddStatPanel(uint16_t index, uint32_t name) {
  Link* r = GetLink(index);
  if (!r) return;
  uint32_t c = r->panelCursor, n = (uint32_t)r->panelNames.size();
  for (uint32_t i = c < n ? c : n; i-- > 0;)
    if (r->panelNames[i] == name) return;   // already registered in this pass
  if (c < n && r->panelNames[c] == name) {
    r->panelCursor = (uint16_t)(c + 1);
    return;
  }
  // On an empty list the first panel named becomes the shown one, so its lines are collected in
  // this same pass.
  if (n == 0) {
    AssignStringId(&r->statPanel, name);
    r->selectionChanged = 1;
  }
  if (c >= kMaxStatEntries) {
    static bool told = false;
    if (!told) ServerPrintf("Maximum number of stat panels exceeded (%hu)\n", (unsigned short)kMaxStatEntries);
    told = true;
    return;
  }
  if (c == n) r->panelNames.push_back(0xFFFF);
  AssignStringId(&r->panelNames[c], name);
  r->panelCursor = (uint16_t)(c + 1);
  r->panelsChanged = 1;
}

// With slots hp, mp, xp, a pass giving hp and then xp finds xp at 2 and moves the cursor to 3; mp
// was jumped over, stays unseen and is removed at the end. A new name after hp matches nothing
// from 1 on and is inserted at 1.
StatSlot* GetStat(uint16_t index, uint32_t name) {
  Link* r = GetLink(index);
  if (!r) return nullptr;
  name = Unnamed(name);
  std::vector<StatSlot*>& slots = r->statSlots;
  uint32_t cursor = r->statCursor, count = (uint32_t)slots.size();
  // Unnamed lines all look alike, so just the slot at the cursor may match. Searching further
  // would jump over named lines and lose them.
  if (name == 0xFFFF) {
    if (cursor < count && slots[cursor]->name == 0xFFFF) {
      r->statCursor = (uint16_t)(cursor + 1);
      return slots[cursor];
    }
  } else {
    for (uint32_t j = cursor; j < count; ++j)
      if (slots[j]->name == name) {
        r->statCursor = (uint16_t)(j + 1);
        return slots[j];
      }
  }
  if (count >= kMaxStatEntries) {
    static bool told = false;
    if (!told) ServerPrintf("Maximum number of stats exceeded (%hu)\n", (unsigned short)kMaxStatEntries);
    told = true;
    return nullptr;
  }
  StatSlot* s = new StatSlot;
  AssignStringId(&s->name, name);
  // Marked at once, because a null value equals the slot's initial one and ClientStat might see no
  // change to send.
  s->flags = kStatSlotChanged;
  slots.insert(slots.begin() + cursor, s);
  r->statCursor = (uint16_t)(cursor + 1);
  return s;
}

void ClientStat(uint16_t index, uint32_t panel, uint32_t name, Value value) {
  Link* r = GetLink(index);
  if (!r) return StatTrace(__LINE__);
  if (panel == 0) panel = 0xFFFF;
  if (!r->inStat) {
    StatTrace(__LINE__);
    RuntimeError("unexpected stat");
    return;
  }
  // Registration comes before the test for the shown panel, so that panels not on show still reach
  // the client's list.
  AddStatPanel(index, panel);
  if (panel != r->statPanel) return StatTrace(__LINE__);
  if ((name == 0xFFFF || name == 0) && IsListLikeCode(value.type)) {
    // A nameless list shows its elements, one level deep; an associative list names each line by
    // its key's text.
    bool assoc = ListHasAssoc(value);
    AtomIterState it;
    AtomIterInit(&it, value.type, value.data);
    Value item;
    while (AtomIterNext(&it, &item, 0)) {
      if (IsListLikeCode(item.type)) continue;
      if (assoc) ClientStat(index, panel, ValueToTextString(item), ListAssocGet(value, item));
      else ClientStat(index, panel, 0xFFFF, item);
      if (!GetLink(index)) break;
    }
    return StatTrace(__LINE__);
  }
  StatSlot* s = GetStat(index, name);
  if (!s) return StatTrace(__LINE__);
  // Set for unchanged lines too: this mark is what keeps the slot from being removed when the pass
  // completes.
  s->flags |= kStatSlotSeen;
  uint32_t appearance = value.type == kValText ? 0xFFFF : GetAppearance(value);
  // An object's reference can stay the same while its looks change, so the appearance is compared
  // along with the value.
  if (s->value.type != value.type || s->value.data != value.data || s->appearance != appearance) {
    AssignValue(&s->value, value);
    AssignAppearanceId(&s->appearance, appearance);
    s->flags |= kStatSlotChanged;
  }
  StatTrace(__LINE__);
}

void RemoveStatSlot(uint16_t index, uint16_t slot) {
  Link* r = GetLink(index);
  if (!r || slot >= r->statSlots.size()) return;
  FreeSlot(r->statSlots[slot]);
  r->statSlots.erase(r->statSlots.begin() + slot);
}

void ClearStatSlots(uint16_t index) {
  if (Link* r = GetLink(index)) DropSlots(r);
}

void ReleaseStatPanels(Link* r) {
  DropSlots(r);
  while (!r->panelNames.empty()) {
    ReleaseStringId(&r->panelNames.back());
    r->panelNames.pop_back();
  }
  r->panelNames.shrink_to_fit();
  r->panelCursor = 0;
  ReleaseStringId(&r->currentPanel);
  ReleaseStringId(&r->statPanel);
}

void ClearStatPanels(uint16_t index) {
  if (Link* r = GetLink(index)) ReleaseStatPanels(r);
}

void SendStatUpdate(uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  uint32_t generation = r->generation;
  // Lowered first, or the second run below would be turned away by RunClientStat.
  r->inStat = 0;
  if (r->panelCursor < r->panelNames.size()) {
    r->panelsChanged = 1;
    while (r->panelNames.size() > r->panelCursor) {
      ReleaseStringId(&r->panelNames.back());
      r->panelNames.pop_back();
    }
  }
  // kPredefVerbs stands for a selection outside the list, so not finding it among the panels is no
  // reason to move the client.
  if (r->panelsChanged && r->statPanel != kPredefVerbs) {
    bool present = false;
    for (uint32_t p : r->panelNames) present = present || p == r->statPanel;
    if (!present) {
      ClearStatSlots(index);
      r->selectionChanged = 1;
      AssignStringId(&r->statPanel, r->panelNames.empty() ? 0xFFFF : r->panelNames[0]);
      // The lines collected were for the vanished panel, so Stat runs again for its replacement.
      // statRerun allows one such run: a Stat proc that names different panels each time would
      // otherwise never get an update out.
      if (!r->statRerun) {
        r->statRerun = 1;
        RunClientStat(index);
        return;
      }
    }
  }
  r->statRerun = 0;

  // The bits announce the optional parts, which follow in bit order: 1 stat object, 2 panel names,
  // 4 selection, 8 the object's location. A new object and new panel names give 3.
  uint8_t flags = 0;
  if (r->statObjChanged) flags |= 1;
  if (r->panelsChanged) flags |= 2;
  if (r->selectionChanged) {
    if (r->statObjChanged && r->statPanel == 0xFFFF) r->selectionChanged = 0;
    else flags |= 4;
  }
  Value loc = GetLoc(r->statObj);
  if (loc.type != r->statObjLoc.type || loc.data != r->statObjLoc.data) {
    AssignValue(&r->statObjLoc, loc);
    flags |= 8;
  }
  NetMsg m(kMsgStatPanel);
  m.PutByte(flags);
  m.PutByte(r->panelEcho);
  // The echo is the client's panel-selection serial: it stays what the last selection stored
  // (the first update echoes 0, later ones 1 until a selection).
  if (r->panelEcho == 0) r->panelEcho = 1;
  // The value references below may send appearances first, which can remove the record.
  auto still = [&]() { return (r = GetLinkOfGeneration(index, generation)) != nullptr; };
  if (flags & 1) {
    PutClientValueRef(&m, r->statObj, index);
    if (!still()) return;
    r->statObjChanged = 0;
  }
  if (flags & 2) {
    m.PutShort((uint16_t)r->panelNames.size());
    for (uint32_t p : r->panelNames) m.PutString(p == 0xFFFF ? "" : GetStringText(p));
    r->panelsChanged = 0;
  }
  if (flags & 4) {
    // A shown panel that is not listed gives the panel count, for example 3 with three panels;
    // HandleStatPanelSelect reads such a position as kPredefVerbs.
    uint16_t at = 0, n = (uint16_t)r->panelNames.size();
    while (at < n && r->panelNames[at] != r->statPanel) ++at;
    m.PutShort(at);
    r->selectionChanged = 0;
  }
  if (flags & 8) {
    PutClientValueRef(&m, r->statObjLoc, index);
    if (!still()) return;
  }
  // The count is known after the loop, so a zero holds its place and is overwritten at countAt.
  uint32_t countAt = m.length;
  m.PutShort(0);
  uint16_t changed = 0;
  for (size_t i = 0; i < r->statSlots.size(); ++i) {
    StatSlot* s = r->statSlots[i];
    if (!(s->flags & kStatSlotChanged)) continue;
    s->flags &= ~kStatSlotChanged;
    m.PutString(s->name == 0xFFFF ? "" : GetStringText(s->name));
    PutClientValueRef(&m, s->value, index);
    if (!still()) return;
    m.PutShort((uint16_t)i);
    ++changed;
  }
  m.PutShort(changed, countAt);
  countAt = m.length;
  m.PutShort(0);
  uint16_t removed = 0;
  // Walking downwards keeps each index valid at the moment it is applied: with slots 1 and 3
  // unseen, 3 goes first and then 1, whereas removing 1 first would move 3 to 2.
  for (size_t i = r->statSlots.size(); i-- > 0;) {
    StatSlot* s = r->statSlots[i];
    if (s->flags & kStatSlotSeen) {
      s->flags &= ~kStatSlotSeen;
      continue;
    }
    m.PutShort((uint16_t)i);
    RemoveStatSlot(index, (uint16_t)i);
    ++removed;
  }
  bool removalsSent = false;
  if (removed && (flags & 1)) {
    // A fresh stat object rebuilds the client's list: slots left unseen then are a fault.
    BugPrintf("Garbage in the server stat list (%hu)\n", (unsigned short)removed);
    // Cuts off the indexes just written and keeps the two bytes of the zero count.
    m.length = countAt + 2;
  } else if (removed) {
    m.PutShort(removed, countAt);
    removalsSent = true;
  }
  if (flags || changed || removalsSent) SendMsgToClient(&m, index);
}

void SetClientStatObject(NetMsg* msg, uint16_t index) {
  uint32_t cur = 0;
  uint8_t kind = 0;
  uint32_t id = 0xFFFF;
  if (!msg->GetByte(kind, cur) || !msg->GetLong(id, cur)) return;
  Value v = DecodeClientRef(index, kind, id);
  // Only a thing the player was shown can become its stat object: another player's inventory
  // stays hidden.
  if (!ClientWasShown(index, v)) return;
  SetClientStatObj(index, v);
}

void HandleStatPanelSelect(NetMsg* msg, uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  uint32_t cur = 0;
  uint16_t at = 0;
  if (!msg->GetShort(at, cur)) return;
  // The flag and the name are optional in the message; without the flag the stored echo stays as
  // it is.
  uint8_t flag = r->panelEcho;
  if (cur < msg->length) {
    msg->GetByte(flag, cur);
    if (cur < msg->length) {
      // The name decides (the list may have changed since the client counted): its position,
      // the panel count for "verbs" and for a name that is no panel.
      const char* name = msg->GetString(cur);
      uint16_t n = (uint16_t)r->panelNames.size();
      for (at = 0; at < n; ++at) {
        uint32_t p = r->panelNames[at];
        if (strcmp(p == 0xFFFF ? "" : GetStringText(p), name) == 0) break;
      }
    }
  }
  uint32_t panel = at < r->panelNames.size() ? r->panelNames[at] : (uint32_t)kPredefVerbs;
  // The old panel's lines go before the new pass, which would otherwise match its lines against
  // them.
  ClearStatSlots(index);
  AssignStringId(&r->statPanel, panel);
  r->panelEcho = flag;
  RunClientStat(index);
}

void MoveStatObjectUp(uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  Value loc = GetLoc(r->statObj);
  // Stops at the top, where the location is null, and at an object that is its own location.
  if (!ValueIsTrue(loc) || ValuesEqual(loc, r->statObj)) return;
  SetClientStatObj(index, loc);
}

bool StatSlotsHold(const Link* r, const Value& v) {
  for (const StatSlot* s : r->statSlots)
    if (ValuesEqual(s->value, v)) return true;
  return false;
}
