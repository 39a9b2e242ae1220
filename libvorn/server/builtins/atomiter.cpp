/*
 * Walks the contents of a container, the world, a client's sets or a list one value per call, and
 * builds name matching, name completion and containment tests on that walk. AtomIterInit fixes the
 * set and the starting point; AtomIterNext resumes from the state, which carries all progress
 * between calls, until it marks the walk done. The matcher and the completion lister filter
 * candidates by the same visibility test, but the first returns one counted value and the second
 * an array of copied names. The client entry points choose the viewer and the candidates, send the
 * answer, then hand over the reference or free the names.
 */
#include "libvorn/server/builtins/atomiter.h"

#include <cstdlib>
#include <cstring>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/support.h"
#include "libvorn/server/interp/valuetext.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/verbcommands.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/valuetree.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/cmdwords.h"
#include "libvorn/utils/debugio.h"

namespace {

// The numbers only tell the stages apart and do not give the visiting order, which AtomIterNext
// sets by the stage it assigns next.
enum Stage : uint8_t { kStageExtras = 0, kStageTurfs = 1, kStageObjs = 2, kStageMobs = 3, kStageAreas = 4 };

bool IsContainerSet(uint8_t t) {
  return t == kValTurf || t == kValTurfContents || t == kValObj || t == kValMob || t == kValMobContents ||
         t == kValObjContents;
}

// The owner kind and id of a container set (list views stand for their owner).
uint8_t ContainerCode(uint8_t t) {
  switch (t) {
    case kValTurfContents: return kValTurf;
    case kValMobContents: return kValMob;
    case kValObjContents: return kValObj;
    default: return t;
  }
}

// Looks the client up afresh, so the result is null once the link is gone. Any code other than
// kValClientImages yields the screen set.
ValueSet* ClientBag(uint8_t t, uint32_t client) {
  Link* link = GetLink((uint16_t)client);
  if (!link) return nullptr;
  return t == kValClientImages ? &link->images : &link->screen;
}

// Whether a non-zero mask without the anything bit admits v.
bool Admits(uint32_t mask, const Value& v) {
  // With a mask of kKindMob | kKindObj (0x0003) a mob passes and a text does not. A type without a
  // case below passes only through this line.
  if (!mask || (mask & kKindAnything)) return true;
  switch (v.type) {
    case kValNull: return mask & kKindNull;
    case kValTurf: return mask & kKindTurf;
    case kValObj: return mask & kKindObj;
    case kValMob: return mask & kKindMob;
    case kValArea: return mask & kKindArea;
    case kValText: return mask & kKindText;
    case kValResource: return mask & kKindResource;
    case kValNumber: return mask & kKindNumber;
    default: return false;
  }
}

// Asked once per stage, before the stage is walked, so a kind the mask leaves out is skipped whole
// instead of being tested item by item.
bool Wants(uint32_t mask, uint32_t bit) { return !mask || (mask & bit); }

}  // namespace

// Clears the whole state first, so a used state can be started again. That also clears the flags:
// kIterSkipExtras has to be set after this call to have an effect.
void AtomIterInit(AtomIterState* s, uint8_t setType, uint32_t setData) {
  *s = AtomIterState{};
  s->setType = setType;
  s->setData = setData;
  if (IsContainerSet(setType)) {
    uint8_t code = ContainerCode(setType);
    s->nextObj = FirstObjInside(code, setData);
    s->nextMob = FirstMobInside(code, setData);
    s->stage = kStageObjs;
  } else if (setType == kValWorld || setType == kValWorldContents) {
    s->stage = kStageMobs;
  } else if (setType == kValClientImages || setType == kValClientScreen) {
    ValueSet* bag = ClientBag(setType, setData);
    if (!bag) {
      s->done = true;
      return;
    }
    // Compacting comes before the count is read, because end is compared with slot positions and
    // not with a number of live items.
    if (bag->changed) bag->entries.Compact();
    s->end = bag->entries.count;
  } else {
    s->end = ListValueLength(MakeValue(setData, setType));
  }
}

// Advances the state before it returns a value, so the next call starts behind that value whatever
// the caller does with it. Once done is set, further calls give false even if the set has grown.
bool AtomIterNext(AtomIterState* s, Value* out, uint32_t mask) {
  if (s->done) return false;
  const uint8_t t = s->setType;
  if (IsContainerSet(t)) {
    if (s->stage == kStageObjs) {
      if (Wants(mask, kKindObj))
        while (s->nextObj != 0xFFFF) {
          uint32_t id = s->nextObj;
          // The successor is read before the object is handed out, so the walk does not depend on
          // the returned object surviving until the next call.
          s->nextObj = NextObj(id);
          if (GetObj(id)) {
            *out = MakeValue(id, kValObj);
            return true;
          }
        }
      s->stage = kStageMobs;
    }
    if (s->stage == kStageMobs) {
      if (Wants(mask, kKindMob))
        while (s->nextMob != 0xFFFF) {
          uint32_t id = s->nextMob;
          s->nextMob = NextMob(id);
          if (GetMob(id)) {
            *out = MakeValue(id, kValMob);
            return true;
          }
        }
      s->stage = kStageExtras;
    }
    if (ContainerCode(t) == kValTurf && !(s->flags & kIterSkipExtras)) {
      Value* items = nullptr;
      uint32_t n = 0;
      // The array is fetched again on each call, since world code may have changed it between two
      // steps; only the index in counter is kept.
      if (GetTurfExtraContents(s->setData, &items, &n))
        while (s->counter < n) {
          Value v = items[s->counter++];
          bool kind = (v.type == kValMob && Wants(mask, kKindMob)) || (v.type == kValObj && Wants(mask, kKindObj)) ||
                      (v.type == kValTurf && Wants(mask, kKindTurf));
          // An entry may name something that no longer exists, so it is checked before it is
          // handed out.
          if (kind && IsValidRef(v)) {
            *out = v;
            return true;
          }
        }
    }
    s->done = true;
    return false;
  }
  // World tables are scanned by id. The post-increment in each return makes the next call resume
  // at the following id, and an empty table slot is passed over.
  if (t == kValWorld || t == kValWorldContents) {
    WorldTables& w = World();
    if (s->stage == kStageMobs) {
      if (Wants(mask, kKindMob))
        for (; s->counter < w.mobs.Count(); ++s->counter)
          if (w.mobs.Get(s->counter)) {
            *out = MakeValue(s->counter++, kValMob);
            return true;
          }
      s->stage = kStageObjs;
      // The stages share one counter, so it must return to 0 here; otherwise the objs would start
      // at the id where the mobs ended.
      s->counter = 0;
    }
    if (s->stage == kStageObjs) {
      if (Wants(mask, kKindObj))
        for (; s->counter < w.objs.Count(); ++s->counter)
          if (w.objs.Get(s->counter)) {
            *out = MakeValue(s->counter++, kValObj);
            return true;
          }
      s->stage = kStageTurfs;
      s->counter = 0;
    }
    if (s->stage == kStageTurfs) {
      // Each cell number below w.cells is a turf, so unlike the other stages this one has no empty
      // slots to skip.
      if (Wants(mask, kKindTurf) && s->counter < w.cells) {
        *out = MakeTurfValue(s->counter++);
        return true;
      }
      s->stage = kStageAreas;
      s->counter = 0;
    }
    if (Wants(mask, kKindArea))
      for (; s->counter < w.areas.Count(); ++s->counter)
        if (w.areas.Get(s->counter)) {
          *out = MakeValue(s->counter++, kValArea);
          return true;
        }
    s->done = true;
    return false;
  }
  if (t == kValClientImages || t == kValClientScreen) {
    ValueSet* bag = ClientBag(t, s->setData);
    // The set is looked up again because the client may have left since the last step. Both bounds
    // count: the starting one leaves out later additions, the current one stops at a set that has
    // shrunk.
    while (bag && s->position <= s->end && s->position <= bag->entries.count) {
      // Positions count from 1 and slots from 0, so position 1 reads slot 0. The position moves on
      // even when the slot is empty or its item is refused, which keeps the loop going forward.
      auto* item = static_cast<QZListItem*>(bag->entries.ItemAtSlot(s->position++ - 1));
      if (item && Admits(mask, item->key)) {
        *out = item->key;
        return true;
      }
    }
    s->done = true;
    return false;
  }
  // Any other list: by index, up to the length read at the start or the current one if shorter.
  Value list = MakeValue(s->setData, t);
  // With 5 items at the start, a list grown to 8 still ends after item 5, and one cut to 3 ends
  // after item 3.
  while (s->position <= s->end && s->position <= ListValueLength(list)) {
    Value v = ListGetItem(list, s->position++);
    if (Admits(mask, v)) {
      *out = v;
      return true;
    }
  }
  s->done = true;
  return false;
}

// ---- matching typed verb arguments ----

namespace {

// Ordinals below this are answered from the ranking; higher ones are counted off in walk order.
constexpr int kRankSize = 15;

// A viewer that is not a live mob counts as level 0.
uint8_t SeeInvisibleOf(const Value& usr) {
  const MobRecord* m = usr.type == kValMob ? GetMob(usr.data) : nullptr;
  return m ? m->seeInvisible : 0;
}

// Whether usr cannot see the candidate: an invisibility above 100 and above usr's level.
bool HiddenFrom(const Value& candidate, const Value& usr, uint8_t seeInvisible) {
  // A mob can always pick itself, however invisible it is. For others, invisibility 101 is hidden
  // from level 100, while invisibility 100 is hidden from nobody.
  if (ValuesEqual(candidate, usr)) return false;
  const Appearance* a = GetAppearanceById(GetAppearance(candidate));
  return a && a->invisibility > 100 && a->invisibility > seeInvisible;
}

// The text a candidate is matched by: a number's display text, else its name.
const char* CandidateText(const Value& v, uint32_t* nameId) {
  *nameId = 0xFFFF;
  if (v.type == kValNumber) return ValueToText(v);
  *nameId = GetNameString(v);
  return *nameId != 0xFFFF && IsLiveString(*nameId) ? GetStringText(*nameId) : nullptr;
}

}  // namespace

// Walks the candidates once and picks by the number n parsed from the text: a direct reference,
// the nth best of a ranking, or the nth match in walk order. The result carries a reference for
// the caller. On failure it is null, *found is 0 and *remaining tells how far the ordinal was from
// being reached; on success *remaining is -1.
Value MatchVerbArgument(Value usr, const char* typed, uint32_t mask, Value candidates, uint8_t* found,
                        int32_t* remaining) {
  if (!typed) typed = "";
  const uint8_t seeInvisible = SeeInvisibleOf(usr);
  if (found) *found = 1;
  if (remaining) *remaining = -1;
  const int64_t n = ParseDotIndex(typed);
  const bool direct = n > 0xFFFF;
  // A number above 0xFFFF packs a value: 0x01000005 becomes type 1 with data 5.
  Value referenced = direct ? Value{(uint8_t)((uint32_t)n >> 24), {0, 0, 0}, (uint32_t)n & 0xFFFFFF} : kNullValue;
  int64_t counter = n;
  // The ranking holds string ids of names (no references: the candidates hold them while the
  // set is walked, and nothing here runs world code).
  Value ranked[kRankSize];
  uint32_t rankedName[kRankSize];
  int rankCount = 0;
  Value chosen = kNullValue;
  bool have = false;

  AtomIterState it;
  AtomIterInit(&it, candidates.type, candidates.data);
  Value c;
  while (!have && AtomIterNext(&it, &c, mask)) {
    if (HiddenFrom(c, usr, seeInvisible)) continue;
    if (c.type == kValNumber) {
      // A matching number ends the search at once, without regard to the ordinal or the ranking.
      if (MatchCommandPatternTail(typed, ValueToText(c))) chosen = c, have = true;
      continue;
    }
    uint32_t nameId;
    const char* name = CandidateText(c, &nameId);
    if (!name || !MatchCommandPatternTail(typed, name)) continue;
    if (direct) {
      // The name has to match as well, so a reference alone does not select a candidate.
      if (ValuesEqual(c, referenced)) chosen = c, have = true;
      continue;
    }
    if (n >= kRankSize) {
      // For n = 20 the first 20 matches each lower the counter and the 21st is taken.
      if (counter == 0) chosen = c, have = true;
      else --counter;
      continue;
    }
    // Without an ordinal an exactly equal name wins immediately, ahead of better-placed partial
    // matches found earlier.
    if (n == 0 && strcmp(typed, name) == 0) {
      chosen = c, have = true;
      continue;
    }
    // Insertion sort, best first. A result of 0 moves past the entry, so equally good names stay
    // in walk order.
    int at = 0;
    while (at < rankCount && CompareCommandPatterns(typed, name, GetStringText(rankedName[at])) >= 0) ++at;
    if (at < kRankSize) {
      // When the ranking is full the shift overwrites its last entry. With 15 entries and at = 3,
      // entries 3 to 13 move up one and the old entry 14 drops out.
      int last = rankCount < kRankSize ? rankCount : kRankSize - 1;
      for (int k = last; k > at; --k) ranked[k] = ranked[k - 1], rankedName[k] = rankedName[k - 1];
      ranked[at] = c;
      rankedName[at] = nameId;
      if (rankCount < kRankSize) ++rankCount;
    }
    --counter;
  }
  if (!have) {
    // n counts from 0 here, so n = 0 takes the best match and n = 2 needs at least three.
    if (!direct && n < kRankSize && rankCount > n) {
      chosen = ranked[n];
      have = true;
    } else {
      if (found) *found = 0;
      // With n = 3 and two matches this reports 1. A direct reference leaves the counter at its
      // full value, which can exceed 32 signed bits, hence the clamp.
      if (remaining) *remaining = (int32_t)(counter > INT32_MAX ? INT32_MAX : counter);
      return kNullValue;
    }
  }
  // The iterator takes no references, so the caller's one is added here.
  IncRefCount(chosen);
  return chosen;
}

// A null array with count 0 is accepted, which is what an empty or failed completion gives.
void FreeCompletionNames(char** names, uint32_t count) {
  for (uint32_t i = count; i-- > 0;) free(names[i]);
  free(names);
}

// Returns copies in walk order, one per distinct name, to be released with FreeCompletionNames.
// When memory for the arrays runs out the result is null and *count stays 0.
char** ListVerbArgumentCompletions(uint16_t client, const char* typed, uint32_t mask, Value candidates,
                                   uint32_t* count) {
  *count = 0;
  if (!typed) typed = "";
  if (ParseDotIndex(typed) != 0) return nullptr;
  Link* link = GetLink(client);
  Value mob = link ? link->mob : kNullValue;
  const uint8_t seeInvisible = SeeInvisibleOf(mob);
  char** out = nullptr;
  uint32_t* ids = nullptr;
  uint32_t n = 0, capacity = 0;
  AtomIterState it;
  AtomIterInit(&it, candidates.type, candidates.data);
  Value c;
  while (AtomIterNext(&it, &c, mask)) {
    if (HiddenFrom(c, mob, seeInvisible)) continue;
    uint32_t nameId;
    const char* name = CandidateText(c, &nameId);
    if (!name || !FindCommandPattern(typed, name)) continue;
    // Duplicates are found by string id, so many things sharing one name give a single entry.
    uint32_t key = c.type == kValNumber ? ValueToTextString(c) : nameId;
    bool seen = false;
    for (uint32_t i = 0; i < n && !seen; ++i) seen = ids[i] == key;
    if (seen) continue;
    if (n == capacity) {
      char** grownNames = (char**)realloc(out, (capacity + 10) * sizeof(char*));
      // Each pointer is stored as soon as its realloc succeeds. If only the second one fails, the
      // cleanup then frees the moved names array and the old ids array, not a stale pointer.
      if (grownNames) out = grownNames;
      uint32_t* grownIds = grownNames ? (uint32_t*)realloc(ids, (capacity + 10) * sizeof(uint32_t)) : nullptr;
      if (grownIds) ids = grownIds;
      if (!grownNames || !grownIds) {
        DebugPrintf("Out of memory!\n");
        FreeCompletionNames(out, n);
        free(ids);
        return nullptr;
      }
      capacity += 10;
    }
    char* copy = strdup(name);
    // A name that cannot be copied is left out before either array is written, so ids and out stay
    // in step.
    if (!copy) continue;
    ids[n] = key;
    out[n++] = copy;
  }
  free(ids);
  *count = n;
  return out;
}

// ---- locate and in ----

Value LocateInContainer(const Value& sought, const Value& container) {
  uint32_t mask = 0;
  switch (sought.type) {
    case kValMobType: mask = kKindMob; break;
    case kValObjType: {
      const char* path = GetStringText(kPredefAtomMovablePath);
      uint32_t typePath = GetTypePath(sought);
      // The movable path is a parent of both objs and mobs, so a search for exactly that type must
      // visit both kinds; any other obj type visits objs only.
      mask = typePath != 0xFFFF && IsLiveString(typePath) && strcmp(GetStringText(typePath), path) == 0
                 ? kKindObj | kKindMob
                 : kKindObj;
      break;
    }
    case kValTurfType: mask = kKindTurf; break;
    case kValAreaType: mask = kKindArea; break;
    default: break;
  }
  AtomIterState it;
  Value c;
  if (sought.type == kValText) {
    // The text is resolved without regard to the container first; the walk then only confirms that
    // the container holds that one thing.
    Value named = LocateByText(sought);
    if (IsNullValue(named)) return kNullValue;
    AtomIterInit(&it, container.type, container.data);
    while (AtomIterNext(&it, &c, 0))
      if (ValuesEqual(c, named)) return c;
    return kNullValue;
  }
  AtomIterInit(&it, container.type, container.data);
  while (AtomIterNext(&it, &c, mask))
    if (IsOfType(TypeOfValue(c), sought)) return c;
  return kNullValue;
}

bool IsInContainer(const Value& v, const Value& container) {
  if (container.type == kValList)
    if (ValueTreeNode* root = GetListValues(kValList, container.data); root && ValueTreeFind(root, v)) return true;
  AtomIterState it;
  AtomIterInit(&it, container.type, container.data);
  Value c;
  while (AtomIterNext(&it, &c, 0))
    if (ValuesEqual(c, v)) return true;
  return false;
}

// ---- the client entry points ----

void MatchArgumentForClient(uint16_t client, const char* typed, uint32_t mask) {
  Link* link = GetLink(client);
  if (!link) return;
  int32_t remaining = -1;
  Value match = MatchVerbArgument(link->mob, typed, mask, MakeValue(0, kValWorldContents), nullptr, &remaining);
  // On a match the number sent is -1 cast to unsigned, 0xFFFFFFFF; on a miss it is the remaining
  // ordinal.
  SendRefToClient(client, match, (uint32_t)remaining);
  if (!IsNullValue(match)) HoldValueForClient(client, match);   // its reference passes to the client
}

void CompleteArgumentForClient(uint16_t client, const char* typed, uint32_t mask) {
  uint32_t count = 0;
  char** names = ListVerbArgumentCompletions(client, typed, mask, MakeValue(0, kValWorldContents), &count);
  SendCompletionList(client, names, count);
  FreeCompletionNames(names, count);
}

// The result is counted, so the caller has a reference to release.
Value MatchCommandArgument(const Value& usr, const char* typed, uint32_t mask, uint8_t* found, int32_t* remaining) {
  return MatchVerbArgument(usr, typed, mask, MakeValue(0, kValWorldContents), found, remaining);
}

void MatchPendingInputArgument(uint16_t client, int32_t key, const char* typed, uint32_t mask) {
  Value candidates;
  // Another player's prompt is not this client's to read.
  if (!PendingInputCandidates(client, key, &candidates)) return;
  Link* link = GetLink(client);
  int32_t remaining = -1;
  // A client without a link still gets an answer here, matched for a null viewer with
  // see-invisible level 0.
  Value match = MatchVerbArgument(link ? link->mob : kNullValue, typed, mask, candidates, nullptr, &remaining);
  SendRefToClient(client, match, (uint32_t)remaining);
  if (!IsNullValue(match)) HoldValueForClient(client, match);   // its reference passes to the client
}

void CompletePendingInputArgument(uint16_t client, int32_t key, const char* typed, uint32_t mask) {
  Value candidates;
  // When the request is not this client's, nothing is sent at all, not even an empty list.
  if (!PendingInputCandidates(client, key, &candidates)) return;
  uint32_t count = 0;
  char** names = ListVerbArgumentCompletions(client, typed, mask, candidates, &count);
  SendCompletionList(client, names, count);
  FreeCompletionNames(names, count);
}
