/*
 * Decodes what a player's messages name, tests it against that player's link record, and calls
 * world procs with what passes. A command is read front to back into an argument array, dispatched
 * by its kind, and a verb call also has to pass its source and argument settings. Reading
 * arguments and calling procs can run world code that erases things or ends the connection, so
 * argument arrays are watched for erasures and links are looked up again by index where it
 * matters. Matches found for a typed text are held for the client before they are sent, which lets
 * a later message name them.
 */
#include "libvorn/server/session/verbcommands.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/directions.h"
#include "libvorn/server/builtins/verbargs.h"
#include "libvorn/server/builtins/proclookup.h"
#include "libvorn/server/world/valuetree.h"
#include "libvorn/server/interp/interp_versions.h"
#include "libvorn/server/interp/procstate.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/slink.h"
#include "libvorn/server/session/statpanels.h"
#include "libvorn/server/session/viewgeometry.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/appearancelookup.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/smallarray.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paramlist.h"

namespace {

// Sight bits of a mob's sight word.
constexpr uint32_t kBlind = 0x1, kSeeMobs = 0x4, kSeeObjs = 0x8, kSeeTurfs = 0x10, kSeeSelf = 0x20;

// Source setting kinds of verbs and their arguments.
enum SettingKind : uint16_t {
  // These numbers are compared with a proc's srcKind and with the low byte of an argument
  // descriptor's second word, so they cannot be renumbered here alone.
  kSetNone = 0, kSetView = 1, kSetOView = 2, kSetUsrLoc = 3, kSetUsrGroup = 4, kSetRange = 5, kSetORange = 6,
  kSetUsrContents = 8, kSetWorld = 16, kSetUsr = 32, kSetAlways = 64, kSetClient = 128, kSetScreen = 130,
};

// The arguments of a running command: erasing a thing nulls it here, so the call after an erasure
// sees null instead of a dead id.
class CommandArgsState : public HardCodedProcState {
public:
  // The array is borrowed and must outlive this state, so callers declare the array first and the
  // state after it.
  explicit CommandArgsState(ValueSmallArray* args) : args_(args) {}
  void EraseRef(Value erased) override {
    // The count is read at the time of the erasure, so arguments pushed after this state was built
    // are covered too. Slots are nulled and not removed, which keeps later arguments in their
    // positions.
    for (uint32_t i = 0; i < args_->count; ++i)
      if (ValuesEqual(args_->values[i], erased)) args_->values[i] = kNullValue;
    HardCodedProcState::EraseRef(erased);
  }

private:
  ValueSmallArray* args_;
};

bool IsHeldForClient(const Link* r, const Value& v) {
  for (const HeldValue* h = r->heldValues; h; h = h->next)
    if (ValuesEqual(h->value, v)) return true;
  return false;
}

bool ListHolds(const std::vector<ListEntry>& list, uint32_t id) {
  for (const ListEntry& e : list)
    if (e.id == id) return true;
  return false;
}

// The Values of a view or range list, found by type and data.
bool ListContains(int kind, const Value& centre, int size, const Value& v, bool rangeFamily) {
  // The list function allocates and fills the array through these three pointers. The entries are
  // released first and the array itself freed after that.
  Value* items = nullptr;
  uint32_t capacity = 0, count = 0;
  // Two choices pick one of four list functions: the kind decides between the plain and the O
  // variant, and rangeFamily between range and view. An oview setting with rangeFamily set
  // therefore searches ORangeList.
  bool excluded = kind == kSetOView || kind == kSetORange;
  LocList list{&items, &capacity, &count};
  if (rangeFamily) (excluded ? ORangeList : RangeList)(centre, list, size, size, 0);
  else (excluded ? OViewList : ViewList)(centre, list, size, size, 0);
  bool found = false;
  for (uint32_t i = 0; i < count; ++i) found = found || ValuesEqual(items[i], v);
  ReleaseValues(items, count);
  free(items);
  return found;
}

// The candidate list of an argument-list proc entry, counted; none for 0xFFFF.
Value ArgumentCandidates(uint16_t listIndex, const char* typed, const Value& usr, const Value& source,
                         const Value* soFar, uint32_t count, bool* hasProc) {
  // There is no bounds check here: both callers compare listIndex with argProcs.size() first.
  // hasProc tells an entry without a proc from a proc that returned null, and only the first case
  // falls back to the world's contents.
  uint16_t proc = World().argProcs[listIndex];
  *hasProc = proc != 0xFFFF;
  if (!*hasProc) return kNullValue;
  return CallArgumentProc(typed, usr, proc, source, soFar, count);
}

// Reads the filter, the list index and the typed text before testing any of them, so cur stands at
// the next argument even when the index is out of range and the result is null.
Value ReadTypedMatch(uint16_t index, const Value& source, const Value* soFar, uint32_t position, NetMsg* msg,
                     uint32_t& cur) {
  uint16_t filter = 0, listIndex = 0;
  msg->GetShort(filter, cur);
  msg->GetShort(listIndex, cur);
  char* typed = nullptr;
  msg->GetStringCopy(typed, cur);
  Value result = kNullValue;
  Link* r = GetLink(index);
  if (r && listIndex < World().argProcs.size()) {
    // Copied because the list proc may run world code; the link is not read again after that call.
    Value usr = r->mob;
    bool hasProc = false;
    Value list = ArgumentCandidates(listIndex, typed ? typed : "", usr, source, soFar, position, &hasProc);
    Value candidates = hasProc ? list : MakeValue(0, kValWorldContents);
    result = MatchVerbArgument(usr, typed ? typed : "", filter, candidates, nullptr, nullptr);
    ClearValue(&list);
  }
  free(typed);
  return result;
}

// The id arrays of the verbs a source offers: its appearance's, the client's own for a client.
uint32_t SourceVerbArray(uint16_t index, const Value& source) {
  uint32_t appearance = 0xFFFF;
  if (source.type == kValClient) {
    Link* r = GetLink((uint16_t)source.data);
    // A client source counts only when it is the sender itself. For another client the id stays
    // 0xFFFF.
    if (r && source.data == index) appearance = r->appearance;
  } else {
    appearance = GetAppearance(source);
  }
  Appearance* a = GetAppearanceById(appearance);
  return a ? a->verbs : 0xFFFF;
}

// A verb id names the proc that a call of its name on the source runs: the first verb of that
// name among the source's verbs.
bool SourceOffersVerb(uint16_t index, const Value& source, uint16_t proc, const ProcRecord* p) {
  // When two verbs of the source share a name, only the id of the one the lookup finds first is
  // accepted; sending the id of the other gives false.
  uint32_t verbs = SourceVerbArray(index, source);
  if (verbs == 0xFFFF) return false;
  uint8_t depth = 0;
  return FindProcInIdArray(verbs, p->name, &depth, false) == proc;
}

void CallClientProc(uint32_t name, const Value& mob, uint16_t index, const Value* args, uint32_t argc) {
  Value client = MakeValue(index, kValClient);
  Value r = CallProcByName(mob, 22, name, client, args, (uint16_t)argc, nullptr, nullptr);
  ClearValue(&r);
}

// Checks run from cheap to specific: the proc exists, the source offers it, the source setting
// holds, each declared argument holds. The first failure ends the command silently, and nothing is
// sent back to the player.
void RunVerb(uint16_t index, Link* r, const CommandHeader& h, const Value* args, uint32_t argc) {
  ProcRecord* p = GetProc(h.id);
  if (!p) return;
  // The reference is decoded again from the header, because reading the arguments may have run
  // world code since RunClientCommand decoded it.
  Value source = DecodeClientRef(index, h.sourceKind, h.sourceId);
  if (!SourceOffersVerb(index, source, h.id, p)) return;
  // The range is a signed byte: 0xFF becomes -1, which the usr.loc setting treats specially, while
  // 125 and 126 stay positive.
  int range = (int8_t)p->srcRange;
  if (!VerbCandidateAllowed(index, source, p->srcKind, range, 0, true)) return;
  IdArrayRecord* desc = p->arguments != 0xFFFF ? GetIdArray(p->arguments) : nullptr;
  uint32_t words = ProcArgWordsForWorld();
  // The descriptor is a flat array of words, so a count of 8 with 4 words per argument describes 2
  // arguments.
  uint32_t n = desc && desc->elements ? desc->count / words : 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t* d = desc->elements + i * words;
    uint32_t mask = d[0];
    // With four or more words the upper half of the mask comes from the fourth word: d[0] = 0x0844
    // and d[3] = 0x3 give 0x30844. With fewer words d[0] is the whole mask.
    if (words >= 4) mask = (mask & 0xFFFF) | (d[3] & 0xFFFF) << 16;
    // The low byte is the setting kind and the next byte its signed range: 0x7E01 gives kind 1
    // (view) and range 126, which is centred on the eye.
    uint16_t kind = (uint16_t)(d[1] & 0xFF);
    int argRange = (int8_t)((d[1] >> 8) & 0xFF);
    // An argument the client left out is tested as null, so under a nonzero mask it passes only
    // with bit 0x80.
    Value a = i < argc ? args[i] : kNullValue;
    if (!VerbCandidateAllowed(index, a, kind, argRange, mask, false)) return;
  }
  if (!ValueIsTrue(source)) return;
  Value result = CallProcByName(r->mob, 21, p->name, source, args, (uint16_t)argc, nullptr, nullptr);
  ClearValue(&result);
}

void RunMouseCommand(uint16_t index, const CommandHeader& h, const Value* args, uint32_t argc) {
  // Indexed by kind - 3, so kind 3 is Click and kind 8 MouseEntered. The 0 fills the place of kind
  // 7, which ExecuteClientCommand handles itself.
  static const uint16_t kProcs[] = {kPredefClick, kPredefDblClick, kPredefMouseUp, kPredefMouseDown, 0,
                                    kPredefMouseEntered};
  uint16_t name = kProcs[h.kind - 3];
  Value source = DecodeClientRef(index, h.sourceKind, h.sourceId);
  // A thing the player was not shown becomes null and does not end the command yet, since a mouse
  // up still goes through without a source.
  if (!ClientWasShown(index, source)) source = kNullValue;
  Value list[6] = {source};
  uint32_t n = 1;
  // The source and at most five arguments fit, the same six slots that mouseOver has; further
  // arguments are dropped.
  for (uint32_t i = 0; i < argc && n < 6; ++i) list[n++] = args[i];
  Link* r = GetLink(index);
  // Noted before world code runs, since the index may belong to a different connection afterwards.
  uint32_t generation = r->generation;
  if (h.kind == 8 && !ValuesEqual(source, r->mouseOver[0])) {
    if (ValueIsTrue(r->mouseOver[0])) {
      // The exit call gets a counted copy, because the world code it runs may change the link's
      // mouseOver or end the link while these arguments are in use.
      Value old[6];
      uint32_t oldCount = r->mouseOverCount;
      for (uint32_t i = 0; i < oldCount; ++i) {
        old[i] = r->mouseOver[i];
        IncRefCount(old[i]);
      }
      CallClientProc(kPredefMouseExited, r->mob, index, old, oldCount);
      DecRefValues(old, oldCount);
      r = GetLinkOfGeneration(index, generation);
      if (!r) return;
    }
    // The new values are counted before the old ones are released, so a value present in both
    // lists does not lose its last reference in between.
    for (uint32_t i = 0; i < n; ++i) IncRefCount(list[i]);
    Value dropped[6];
    uint32_t droppedCount = r->mouseOverCount;
    // Slots past n are set to null, so the next exchange can release all six without looking at
    // the count.
    for (uint32_t i = 0; i < 6; ++i) dropped[i] = r->mouseOver[i], r->mouseOver[i] = i < n ? list[i] : kNullValue;
    r->mouseOverCount = (uint8_t)n;
    (void)droppedCount;
    DecRefValues(dropped, 6);
  }
  // Kind 5 is mouse up: a button may be released over nothing, and the call is then made with a
  // null source.
  if (!ValueIsTrue(source) && h.kind != 5) return;
  CallClientProc(name, r->mob, index, list, n);
}

}  // namespace

// ---- references ----

Value DecodeClientRef(uint16_t index, uint8_t kind, uint32_t id) {
  Link* r = GetLink(index);
  // The id 0xFFFF means null for every kind, before the kind is looked at.
  if (!r || id == 0xFFFF) return kNullValue;
  Value v = kNullValue;
  switch (kind) {
    case kRefObj: v = MakeValue(id, kValObj); break;
    case kRefMob: v = MakeValue(id, kValMob); break;
    case kRefTurfXY: {
      // Only x and y travel in the id, and z comes from the turf the eye is on: 0x00050003 is x 3,
      // y 5 on that level. An eye without a turf gives z 0.
      int x, y, z;
      if (!TurfCoords(GetContainingTurf(r->eye), &x, &y, &z)) z = 0;
      v = TurfAt((uint16_t)(id & 0xFFFF), (uint16_t)(id >> 16), (uint16_t)z);
      break;
    }
    case kRefArea: v = MakeValue(id, kValArea); break;
    case kRefResource: v = MakeValue(id, kValResource); break;
    case kRefText: v = MakeValue(id, kValText); break;
    case kRefTurf: v = MakeTurfValue(id); break;
    // The id is not used, so through this kind a client can name only itself.
    case kRefClient: v = MakeValue(index, kValClient); break;
    // 0x2100000A is type 0x21 with id 10.
    case kRefOther: v = MakeValue(id & 0xFFFFFF, (uint8_t)(id >> 24)); break;
    case kRefNumber: v = MakeNumberValue(id); break;
    default: return kNullValue;
  }
  // Texts and things of other kinds reach a client only through a held reference; anything else
  // the client names would let it pick any string or datum of the world.
  if ((kind == kRefText || kind == kRefOther) && !IsHeldForClient(r, v)) return kNullValue;
  return IsValidRef(v) ? v : kNullValue;
}

// Not an exact mirror of DecodeClientRef: turfs always go out by cell index and never as x and y,
// and a client value has no case of its own, so it goes out as kRefOther.
void EncodeClientRef(const Value& v, uint8_t* kind, uint32_t* id) {
  *id = v.data;
  switch (v.type) {
    case kValNull: *kind = kRefNull, *id = 0xFFFF; return;
    case kValTurf: *kind = kRefTurf; return;
    case kValObj: *kind = kRefObj; return;
    case kValMob: *kind = kRefMob; return;
    case kValArea: *kind = kRefArea; return;
    case kValText: *kind = kRefText; return;
    case kValResource: *kind = kRefResource; return;
    case kValNumber: *kind = kRefNumber; return;
    default:
      // The type takes the top 8 bits, which leaves 24 for the id: type 0x21 with data 5 becomes
      // 0x21000005. Larger data is logged and sent with its upper bits cut.
      if (v.data > 0xFFFFFF) BugPrintf("Ref_comid overflow: %hu,%lu\n", (unsigned short)v.type, (unsigned long)v.data);
      *kind = kRefOther;
      *id = (uint32_t)v.type << 24 | (v.data & 0xFFFFFF);
  }
}

bool ClientWasShown(uint16_t index, const Value& v) {
  Link* r = GetLink(index);
  if (!r) return false;
  if (IsNullValue(v)) return true;
  // Every client value is settled here: it passes only if it is this client's own index. The
  // player's mob and eye pass without a search.
  if (ValuesEqual(v, r->mob) || ValuesEqual(v, r->eye) || v.type == kValClient) return v.type != kValClient || v.data == index;
  switch (v.type) {
    case kValObj:
      if (ListHolds(r->containerObjs, v.data) || ListHolds(r->inventoryObjs, v.data)) return true;
      break;
    case kValMob:
      if (ListHolds(r->containerMobs, v.data) || ListHolds(r->inventoryMobs, v.data)) return true;
      break;
    case kValTurf: case kValArea: break;
    // Types with no place on the map, such as texts, pass only as held values.
    default: return IsHeldForClient(r, v);
  }
  if (ValueSetContains(&r->screen, v) || ValueSetContains(&r->images, v) || IsHeldForClient(r, v) ||
      ValuesEqual(v, r->statObj) || StatSlotsHold(r, v))
    return true;
  // Of the areas that none of the lists above hold, only the one around the eye counts.
  if (v.type == kValArea) return ValuesEqual(v, GetContainingArea(r->eye));
  int x, y, z;
  // A turf, or an obj or mob not found so far, is judged by the turf that contains it. Something
  // in no turf, such as an obj inside an unplaced container, is refused.
  if (!TurfCoords(GetContainingTurf(v), &x, &y, &z)) return false;
  return ClientScanContains(r, x, y, z);
}

// ---- commands ----

Value ReadCommandArgument(uint16_t index, const Value& source, const Value* soFar, uint32_t position, NetMsg* msg,
                          uint32_t& cur) {
  uint8_t kind = 0xFF;
  msg->GetByte(kind, cur);
  switch (kind) {
    case 0: {
      uint8_t refKind = 0;
      uint32_t id = 0xFFFF;
      msg->GetByte(refKind, cur);
      msg->GetLong(id, cur);
      Value v = DecodeClientRef(index, refKind, id);
      // DecodeClientRef returns an uncounted value while callers clear what they get from here, so
      // the reference is added now.
      IncRefCount(v);
      return v;
    }
    case 1: {
      uint32_t bits = 0;
      msg->GetLong(bits, cur);
      return MakeNumberValue(bits);
    }
    case 2: case 4: {
      const char* text = msg->GetString(cur);
      Value v = MakeValue(kind == 2 ? AddMacroString(text) : AddString(text), kValText);
      IncRefCount(v);
      return v;
    }
    case 3: return ReadTypedMatch(index, source, soFar, position, msg, cur);
    // An unknown kind consumes nothing beyond its kind byte and gives null.
    default: return kNullValue;
  }
}

// The message is a u16 kind, a u16 id, a byte and a u32 for the source, a byte count, then that
// many arguments, each with its own kind byte. They must be read in this order because one cursor
// runs through all of them.
void RunClientCommand(NetMsg* msg, uint16_t index) {
  if (!GetLink(index)) return;
  uint32_t cur = 0;
  CommandHeader h;
  msg->GetShort(h.kind, cur);
  msg->GetShort(h.id, cur);
  msg->GetByte(h.sourceKind, cur);
  msg->GetLong(h.sourceId, cur);
  Value source = DecodeClientRef(index, h.sourceKind, h.sourceId);
  uint8_t n = 0;
  msg->GetByte(n, cur);
  ValueSmallArray args;
  CommandArgsState state(&args);
  state.held[0] = source;
  for (uint32_t i = 0; i < n; ++i) {
    // The source is taken from the state and not from the local copy, so a change made to held[0]
    // while an argument proc ran reaches the next argument. The arguments read so far are passed
    // along for the same procs.
    Value a = ReadCommandArgument(index, state.held[0], args.values, args.count, msg, cur);
    args.Push(a);
    ClearValue(&a);
  }
  ExecuteClientCommand(index, h, args.values, args.count);
  args.Free();
}

// Does nothing for a link without a mob, since every call below uses the mob as usr. Kinds outside
// 0 to 8 are ignored.
void ExecuteClientCommand(uint16_t index, const CommandHeader& h, const Value* args, uint32_t argc) {
  Link* r = GetLink(index);
  if (!r || !ValueIsTrue(r->mob)) return;
  switch (h.kind) {
    case 0: case 1: CallClientProc(DirectionProcId(h.id), r->mob, index, nullptr, 0); return;
    case 2: RunVerb(index, r, h, args, argc); return;
    case 3: case 4: case 5: case 6: case 8: RunMouseCommand(index, h, args, argc); return;
    case 7: {
      uint16_t id = h.id;
      // The proc id comes straight from the message, so it is limited to Click, DblClick and the
      // ids from MouseUp to MouseDrag. The range test depends on those predefined ids staying
      // consecutive.
      if (id != kPredefClick && id != kPredefDblClick && (id < kPredefMouseUp || id > kPredefMouseDrag)) return;
      // The mouse procs' arguments name things the client points at: only what it was shown.
      ValueSmallArray checked;
      // Things not shown are replaced by null and not skipped, so the remaining arguments keep
      // their positions.
      for (uint32_t i = 0; i < argc; ++i) checked.Push(ClientWasShown(index, args[i]) ? args[i] : kNullValue);
      CallClientProc(id, r->mob, index, checked.values, checked.count);
      checked.Free();
      return;
    }
    default: return;
  }
}

// Works in two stages. The type mask, for arguments only, can settle null, texts, files and
// numbers at once; things with a place in the world go on to the invisibility test and then to the
// setting kind. A mask of 0 skips the first stage.
bool VerbCandidateAllowed(uint16_t index, const Value& v, uint16_t kind, int range, uint32_t mask, bool isSource) {
  Link* r = GetLink(index);
  if (!r) return false;
  if (!isSource && mask) {
    // Null is decided by bit 0x80 alone, without a look at kind or range.
    if (IsNullValue(v)) return mask & 0x80;
    // Bit 0x1000 turns the type tests off, but the value still has to meet the setting below.
    // Without it, an obj under mask 0x1 is refused here, and under mask 0x2 it goes on.
    if (!(mask & 0x1000)) {
      switch (v.type) {
        case kValText: return mask & 0x38844;
        case kValResource: case kValFile: return mask & 0x610;
        case kValNumber: return mask & 0x8;
        case kValTurf: if (!(mask & 0x20)) return false; break;
        case kValObj: if (!(mask & 0x2)) return false; break;
        case kValMob: case kValClient: if (!(mask & 0x1)) return false; break;
        case kValArea: if (!(mask & 0x100)) return false; break;
        default: break;
      }
    }
  }
  Value mob = r->mob;
  // Range 126 measures from the eye, all others from the mob. Ranges 125 and 126 pass a fixed size
  // in place of a computed one; otherwise the size is the full width, so range 3 gives 7 and range
  // 0 gives 1.
  Value centre = range == 126 ? r->eye : mob;
  int size = range == 125 || range == 126 ? -12345 : 2 * range + 1;
  Appearance* a = GetAppearanceById(GetAppearance(v));
  // Both conditions must hold: invisibility 101 is hidden from a player whose level is 100 but not
  // from one at 101, and 100 or less never hides anything here. A value without an appearance is
  // not hidden.
  bool hidden = a && a->invisibility > 100 && a->invisibility > r->seeInvisibleSent;
  if ((r->sightSent & kSeeSelf) && ValuesEqual(v, mob)) hidden = false;
  // An argument without a setting only has to be visible. A source without one gets a default by
  // its type: turfs and areas within view at size 1, objs the player carries, and for mobs the
  // player's own.
  if (kind == kSetNone) {
    if (!isSource) return !hidden;
    switch (v.type) {
      case kValTurf: case kValArea: kind = kSetView, size = 1; break;
      case kValObj: kind = kSetUsrContents; break;
      case kValMob: kind = kSetUsr; break;
      case kValClient: return true;
      default: return false;
    }
  }
  // A usr source is exempt, so an invisible player can still use the verbs of their own mob; the
  // kSetUsr case below then admits nothing but that mob or its client.
  if (hidden && !(kind == kSetUsr && isSource)) return false;
  switch (kind) {
    case kSetView: case kSetOView: {
      bool rangeFamily;
      uint32_t sight = r->sightSent;
      // Tested before blindness, so a blind player with the self bit can still reach their own
      // mob.
      if ((sight & kSeeSelf) && ValuesEqual(v, mob)) rangeFamily = true;
      else if (sight & kBlind) return false;
      else {
        uint32_t bit = v.type == kValObj ? kSeeObjs : v.type == kValMob ? kSeeMobs
                       : v.type == kValTurf || v.type == kValArea ? kSeeTurfs : 0;
        // With the sight bit for the value's type set, the range list replaces the view list. A
        // mob with kSeeObjs thus reaches objs that the view list would leave out, but not turfs.
        rangeFamily = (sight & bit) != 0;
      }
      return ListContains(kind, centre, size, v, rangeFamily);
    }
    case kSetRange: case kSetORange: return ListContains(kind, centre, size, v, true);
    case kSetUsrLoc: {
      Value loc = GetLoc(mob);
      // Range -1 accepts the location itself. Any other range accepts its contents instead: objs
      // and mobs in the container lists, or ones whose own location has the same x, y and z.
      if (range == -1) return ValuesEqual(v, loc);
      if (v.type == kValObj && ListHolds(r->containerObjs, v.data)) return true;
      if (v.type == kValMob && ListHolds(r->containerMobs, v.data)) return true;
      if (v.type != kValObj && v.type != kValMob) return false;
      int x, y, z, mx, my, mz;
      return TurfCoords(GetLoc(v), &x, &y, &z) && TurfCoords(loc, &mx, &my, &mz) && x == mx && y == my && z == mz;
    }
    case kSetUsrGroup: return v.type == kValMob && mob.type == kValMob && MobInGroup(v, mob.data);
    case kSetUsrContents:
      if (v.type == kValObj) return ListHolds(r->inventoryObjs, v.data);
      if (v.type == kValMob) return ListHolds(r->inventoryMobs, v.data);
      return false;
    // No test of place, but a hidden value has already been refused above.
    case kSetWorld: case kSetAlways: case kSetClient: return true;
    case kSetUsr: return ValuesEqual(v, mob) || (v.type == kValClient && v.data == index);
    case kSetScreen: return ValueSetContains(&r->screen, v);
    default: return false;
  }
}

// ---- topics ----

Value ParamsToList(const char* text) {
  uint32_t id = AllocateList(0);
  // No list could be allocated; the caller gets null in its place.
  if (id == 0xFFFF) return kNullValue;
  Value list = MakeValue(id, kValList);
  ParamList params;
  params.ParseUrlParams(text);
  for (int32_t i = 0; i < params.count; ++i) {
    Value key = MakeValue(AddString(params.names[i]), kValText);
    // A name without a value stays in the list with null as its value.
    Value value = params.values[i] ? MakeValue(AddString(params.values[i]), kValText) : kNullValue;
    IncRefCount(value);   // passes to the list
    ListSetAssoc(list, key, value);
  }
  return list;
}

void HandleClientTopic(uint32_t topic, uint16_t index, ProcResultCallback callback, void* data) {
  Link* r = GetLink(index);
  if (!r) {
    // The callback still runs, so a caller waiting for the result is not left without one.
    if (callback) callback(kNullValue, data);
    return;
  }
  CountedProcState state;
  state.held[0] = MakeValue(topic, kValText);   // href, released when the state ends
  IncRefCount(state.held[0]);
  const char* text = GetStringText(topic);
  Value hsrc = kNullValue, rest = kNullValue;
  // A leading tag in brackets names the target: for "[t]a=1" the tag looked up is "[t]", and if it
  // is found the text becomes "a=1" and is also kept as the fourth argument. If it is not found,
  // the whole text, tag included, is parsed as parameters.
  const char* close = text[0] == '[' ? strchr(text, ']') : nullptr;
  if (close) {
    std::string tag(text, close - text + 1);
    Value found = LocateByTagText(tag.c_str());
    if (ValueIsTrue(found)) {
      hsrc = found;
      text = close + 1;
      if (*text) rest = MakeValue(AddString(text), kValText);
    }
  }
  // A path is cut away up to the first ? or #: "/page?a=1" leaves "a=1", and "/page" leaves an
  // empty text. The fourth argument was taken earlier and keeps the path.
  if (*text == '/') {
    const char* q = strpbrk(text, "?#");
    text = q ? q + 1 : text + strlen(text);
  }
  Value receiver = MakeValue(index, kValClient);
  Value params = kNullValue;
  // With a cgi object the call goes to that object and not to the client, and its own params are
  // preferred. If they are not true they are dropped, and the text is parsed below as for any
  // other link.
  if (ValueIsTrue(r->cgi)) {
    receiver = r->cgi;
    if (Life().cgi) {
      params = ReadBuiltinVar(r->cgi, kPredefParams);
      IncRefCount(params);
      if (!ValueIsTrue(params)) ClearValue(&params);
    }
  }
  if (IsNullValue(params)) params = ParamsToList(text);
  // A tag found at the front wins over a src parameter. Only for world file versions above 288
  // does the parameter supply the target.
  if (IsNullValue(hsrc) && WorldFileVersion() > 288 && params.type == kValList) {
    ValueTreeNode* node = ValueTreeFind(GetListValues(kValList, params.data), MakeValue(kPredefSrc, kValText));
    Value src = node ? node->value : kNullValue;
    if (src.type == kValText) {
      Value found = LocateByTagText(GetStringText(src.data));
      if (ValueIsTrue(found)) hsrc = found;
    } else if (!IsNullValue(src)) {
      // Parsed parameters hold texts or nulls only, so any other value here came from the cgi
      // object's params and is used directly.
      hsrc = src;
    }
  }
  Value args[4] = {state.held[0], params, hsrc, rest};
  // The target and the remaining text are passed only when present: 2 arguments without a target,
  // 3 with one, 4 when text followed its tag. The remaining text is set only together with a
  // target, so there is never a gap.
  uint16_t argc = !IsNullValue(hsrc) ? (IsNullValue(rest) ? 3 : 4) : 2;
  IncRefCount(rest);
  Value result = CallProcByName(r->mob, 2, kPredefTopic, receiver, args, argc, callback, data);
  ClearValue(&result);
  ClearValue(&rest);
  ClearValue(&params);
}

// ---- prompt answers and typed arguments ----

void HandleArgumentMatch(NetMsg* msg, uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  uint32_t cur = 0, key = 0, filter = 0;
  const char* text = msg->GetString(cur);
  std::string typed(text);
  msg->GetLong(key, cur);
  msg->GetLong(filter, cur);
  // The prompt is looked up by key, index and generation together, so an answer must fit this very
  // connection. An answer that fits no prompt is ignored.
  Value candidates = ClientPromptCandidates(key, index, r->generation);
  if (IsNullValue(candidates)) return;
  uint8_t found = 0;
  // Sent as 0xFFFFFFFF if the match leaves it unchanged.
  int32_t remaining = -1;
  Value match = MatchVerbArgument(r->mob, typed.c_str(), filter, candidates, &found, &remaining);
  // Held before it is sent: a telnet link answers the reference at once, inside the send.
  HoldValueForClient(index, match);
  SendRefToClient(index, match, (uint32_t)remaining);
}

void HandleArgumentCompletion(NetMsg* msg, uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  uint32_t cur = 0, key = 0, filter = 0;
  std::string typed(msg->GetString(cur));
  msg->GetLong(key, cur);
  msg->GetLong(filter, cur);
  Value candidates = ClientPromptCandidates(key, index, r->generation);
  if (IsNullValue(candidates)) return;
  uint32_t count = 0;
  char** names = ListVerbArgumentCompletions(index, typed.c_str(), filter, candidates, &count);
  SendCompletionList(index, names, count);
  // The names and the array that holds them belong to this function and are freed once the message
  // has gone out.
  for (uint32_t i = 0; i < count; ++i) free(names[i]);
  free(names);
}

void HandleWaitKind7Reply(NetMsg* msg, uint16_t index) {
  Link* r = GetLink(index);
  if (!r) return;
  uint32_t cur = 0, key = 0;
  Value text = MakeValue(AddMacroString(msg->GetString(cur)), kValText);
  // Counted for the length of the delivery and released after it.
  IncRefCount(text);
  msg->GetLong(key, cur);
  DeliverWaitKind7(text, key, index, r->generation);
  ClearValue(&text);
}

namespace {

// Messages 57 and 63: list index, type filter, source, the arguments so far, the typed text; the
// candidates of the entry's list proc (or of the world), counted.
bool ReadTypedArgument(NetMsg* msg, uint16_t index, uint32_t* filter, std::string* typed, Value* candidates) {
  // Returns false when the list index is out of range, which also kicks the client, or when the
  // link is gone at the end. In the second case candidates may already be set, so callers clear it
  // on both outcomes.
  uint32_t cur = 0;
  uint16_t listIndex = 0;
  uint8_t sourceKind = 0, n = 0;
  uint32_t sourceId = 0xFFFF;
  msg->GetShort(listIndex, cur);
  msg->GetLong(*filter, cur);
  msg->GetByte(sourceKind, cur);
  msg->GetLong(sourceId, cur);
  if (listIndex >= World().argProcs.size()) {
    KickClient(index, 2);
    return false;
  }
  ValueSmallArray args;
  CommandArgsState state(&args);
  state.held[0] = DecodeClientRef(index, sourceKind, sourceId);
  msg->GetByte(n, cur);
  for (uint32_t i = 0; i < n; ++i) {
    Value a = ReadCommandArgument(index, state.held[0], args.values, args.count, msg, cur);
    args.Push(a);
    ClearValue(&a);
  }
  *typed = msg->GetString(cur);
  // Looked up only now, because reading the arguments may have run world code that ended the link.
  Link* r = GetLink(index);
  bool hasProc = false;
  *candidates = r ? ArgumentCandidates(listIndex, typed->c_str(), r->mob, state.held[0], args.values, args.count,
                                       &hasProc)
                  : kNullValue;
  if (r && !hasProc) *candidates = MakeValue(0, kValWorldContents);
  args.Free();
  // The list proc may have ended the link too. The match handler reads the link's mob without a
  // test of its own and depends on this result.
  return GetLink(index) != nullptr;
}

}  // namespace

void HandleTypedArgumentMatch(NetMsg* msg, uint16_t index) {
  if (!GetLink(index)) return;
  uint32_t filter = 0;
  std::string typed;
  Value candidates = kNullValue;
  if (!ReadTypedArgument(msg, index, &filter, &typed, &candidates)) {
    ClearValue(&candidates);
    return;
  }
  int32_t remaining = -1;
  Value match = MatchVerbArgument(GetLink(index)->mob, typed.c_str(), filter, candidates, nullptr, &remaining);
  // DecodeClientRef accepts texts and values of other kinds only while they are held, so without
  // this the client could not send such a match back as an argument.
  HoldValueForClient(index, match);
  SendRefToClient(index, match, (uint32_t)remaining);
  ClearValue(&candidates);
}

void HandleTypedArgumentCompletion(NetMsg* msg, uint16_t index) {
  if (!GetLink(index)) return;
  uint32_t filter = 0;
  std::string typed;
  Value candidates = kNullValue;
  if (!ReadTypedArgument(msg, index, &filter, &typed, &candidates)) {
    ClearValue(&candidates);
    return;
  }
  uint32_t count = 0;
  char** names = ListVerbArgumentCompletions(index, typed.c_str(), filter, candidates, &count);
  SendCompletionList(index, names, count);
  for (uint32_t i = 0; i < count; ++i) free(names[i]);
  free(names);
  // Released on the success path as well, since a list returned by the entry's proc is counted.
  ClearValue(&candidates);
}

// ---- replies ----

void SendRefToClient(uint16_t index, const Value& v, uint32_t extra) {
  if (!GetLink(index)) return;
  uint8_t kind;
  uint32_t id;
  // The body is one byte of kind, the u32 id and the u32 extra word. A null match still goes out,
  // as kRefNull with id 0xFFFF, so the client gets an answer either way.
  EncodeClientRef(v, &kind, &id);
  NetMsg msg(kMsgRefReply);
  msg.PutByte(kind);
  msg.PutLong(id);
  msg.PutLong(extra);
  SendMsgToClient(&msg, index);
}

void SendCompletionList(uint16_t index, char** names, uint32_t count) {
  if (!GetLink(index)) return;
  NetMsg msg(kMsgCompletions);
  // The count goes first, so an empty result is still a complete answer of zero names.
  msg.PutShort((uint16_t)count);
  for (uint32_t i = 0; i < count; ++i) msg.PutString(names[i]);
  SendMsgToClient(&msg, index);
}
