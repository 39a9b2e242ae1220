/*
 * Stores each distinct look once in the world's bag and hands out its slot as the id, with 0xFFFF
 * for none. InternAppearance only finds or adds an entry; the first IncAppearanceRef then takes
 * references on everything the entry names and computes its reach and size bits, and the last
 * DeallocateAppearance gives all of it back and removes the entry. Both walk nested overlays on
 * explicit stacks, so sub-appearances are finished before the appearance that holds them. The
 * world's extent tables count the reaches and icon sizes of referenced entries, and
 * ComputeAppearanceBounds works out a drawing box on demand without changing any state.
 */
#include "libvorn/server/world/appearance.h"

#include <cmath>
#include <unordered_map>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/icons/icon.h"
#include "libvorn/server/icons/iconcache.h"
#include "libvorn/server/world/sessioncalls.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/limitreport.h"

namespace {

// On failure both sizes are 0 and the result is false, so a caller can tell an unknown icon from
// an empty one.
bool DefaultIconSize(uint32_t icon, uint16_t* width, uint16_t* height) {
  *width = *height = 0;
  WorldContext* ctx = WorldCtx();
  int w = 0, h = 0;
  if (!ctx || !GetCachedIconSize(ctx->icons, icon, &w, &h)) return false;
  // The extent tables hold signed 16-bit values: larger sizes count as 32767.
  *width = (uint16_t)(w < 0 ? 0 : w > 32767 ? 32767 : w);
  *height = (uint16_t)(h < 0 ? 0 : h > 32767 ? 32767 : h);
  return true;
}

template <class T>
int Order(T a, T b) {
  // Comparing instead of subtracting keeps the sign right for unsigned ids, where 1 - 2 would wrap
  // to a large number.
  return a < b ? -1 : a > b ? 1 : 0;
}

void CopyFields(Appearance* to, const Appearance* from) {
  int32_t refs = to->refs;
  to->name = from->name;
  to->desc = from->desc;
  to->suffix = from->suffix;
  to->screenLoc = from->screenLoc;
  to->text = from->text;
  to->icon = from->icon;
  to->iconState = from->iconState;
  to->overlays = from->overlays;
  to->underlays = from->underlays;
  to->verbs = from->verbs;
  to->spare = from->spare;
  to->flags = from->flags;
  to->dir = from->dir;
  to->invisibility = from->invisibility;
  to->infraLuminosity = from->infraLuminosity;
  to->luminosity = from->luminosity;
  to->pixelX = from->pixelX;
  to->pixelY = from->pixelY;
  to->pixelZ = from->pixelZ;
  to->pixelStepSize = from->pixelStepSize;
  to->layer = from->layer;
  for (int i = 0; i < 3; ++i) {
    to->pointers[i] = from->pointers[i];
    to->pointerAppearances[i] = from->pointerAppearances[i];
  }
  for (int i = 0; i < 6; ++i) to->reach[i] = from->reach[i];
  to->iconWidth = from->iconWidth;
  to->iconHeight = from->iconHeight;
  // Bit 1 says some reach is not zero, 2 that the drawing goes beyond the limit for the map
  // format, 4 and 8 that the icon exceeds one or four default icons, and 0x10 that its size is
  // counted in the extent tables.
  to->extents = from->extents & 0x1F;
  to->refs = refs;
}

// The elements of an id array as appearance ids (none for a dead array).
const uint32_t* Elements(uint32_t array, uint32_t* n) {
  IdArrayRecord* r = GetIdArray(array);
  *n = r ? r->count : 0;
  return r ? r->elements : nullptr;
}

// An array of tables: indexes 0 to 5 match reach[0] to reach[5], and kIconWidths and kIconHeights
// hold the icon sizes. Null without a world.
IdRefTable* Extents() { return WorldCtx() ? WorldCtx()->extents : nullptr; }

}  // namespace

// Size queries in this code go through this pointer, so replacing it changes the source of the
// sizes everywhere here.
IconSizeQuery AppearanceIconSize = DefaultIconSize;

Appearance::Appearance(const Appearance* source) {
  if (source) CopyFields(this, source);
}

int Appearance::Compare(BagItem* other) { return CompareAppearances(this, Of(other)); }

void Appearance::Copy(BagItem* other) { CopyFields(this, Of(other)); }

// This order decides which appearances share an id. Reach, extents, icon size and reference count
// are left out because they are derived or belong to the entry; a new field that changes the look
// must be added here and in CopyFields, or different looks would merge.
int CompareAppearances(const Appearance* a, const Appearance* b) {
  int c;
  if ((c = Order(a->name, b->name)) || (c = Order(a->icon, b->icon)) || (c = Order(a->iconState, b->iconState)) ||
      (c = Order(a->overlays, b->overlays)) || (c = Order(a->underlays, b->underlays)) ||
      (c = Order(a->text, b->text)) || (c = Order(a->suffix, b->suffix)) || (c = Order(a->screenLoc, b->screenLoc)) ||
      (c = Order(a->flags, b->flags)) || (c = Order(a->desc, b->desc)) || (c = Order(a->dir, b->dir)) ||
      (c = Order(a->verbs, b->verbs)) || (c = Order(a->pixelX, b->pixelX)) || (c = Order(a->pixelY, b->pixelY)) ||
      (c = Order(a->pixelZ, b->pixelZ)) || (c = Order(a->pixelStepSize, b->pixelStepSize)))
    return c;
  // Unordered layers (a NaN) count as equal.
  if (a->layer > b->layer) return 1;
  if (a->layer < b->layer) return -1;
  if ((c = Order(a->invisibility, b->invisibility)) || (c = Order(a->infraLuminosity, b->infraLuminosity)) ||
      (c = Order(a->luminosity, b->luminosity)))
    return c;
  for (int i = 0; i < 3; ++i)
    if ((c = CompareValues(a->pointers[i], b->pointers[i]))) return c;
  for (int i = 0; i < 3; ++i)
    if ((c = Order(a->pointerAppearances[i], b->pointerAppearances[i]))) return c;
  return Order(a->spare, b->spare);
}

// The returned id carries no reference: the caller takes one with IncAppearanceRef.
uint32_t InternAppearance(const Appearance* candidate) {
  WorldContext* ctx = WorldCtx();
  if (!ctx || !candidate) return 0xFFFF;
  Bag& bag = ctx->appearances;
  Appearance key(candidate);
  if (BagItem* found = bag.Find(&key)) return found->slot;
  BagItem* item = bag.Insert(&key);
  if (!item) {
    ServerPrintf("Out of memory!\n");
    return 0xFFFF;
  }
  // Slot 0xFFFF cannot be used, as that id means none. The entry is taken out, a placeholder is
  // inserted to occupy the freed slot for good, and the key is inserted again to get a different
  // one.
  if (item->slot == 0xFFFF) {
    bag.RemoveSlot(item);
    // No appearance of the world can equal it: nothing sets the spare id.
    Appearance placeholder;
    placeholder.dir = 255;
    placeholder.spare = 0xFFFFFFFE;
    bag.Insert(&placeholder);
    item = bag.Insert(&key);
    if (!item) {
      ServerPrintf("Out of memory!\n");
      return 0xFFFF;
    }
  }
  // The highest id handed out is 0xFFFFFE; anything above is removed again, reported and answered
  // with none.
  if (item->slot >= 0xFFFFFF) {
    bag.RemoveSlot(item);
    ReportLimitOnce("unique atomic images", kLimitAtomicImages, 16777215);
    return 0xFFFF;
  }
  return item->slot;
}

Appearance* GetAppearanceById(uint32_t id) {
  WorldContext* ctx = WorldCtx();
  if (!ctx || id == 0xFFFF) return nullptr;
  BagItem* item = ctx->appearances.ItemAtSlot(id);
  return item ? Appearance::Of(item) : nullptr;
}

// Reach comes in pairs of opposite directions, each starting at 0 and raised to the largest value
// of the sub-appearances before the own offset is applied. With pixelX 4 and one overlay of reach
// 8 and -8, the first pair becomes 8 + 4 = 12 and 0 - 4 = -4. The subs' reach must already be
// computed.
void ComputeAppearanceOffsets(Appearance* a) {
  for (auto& r : a->reach) r = 0;
  for (uint32_t array : {a->overlays, a->underlays}) {
    uint32_t n;
    const uint32_t* e = Elements(array, &n);
    for (uint32_t i = 0; i < n; ++i)
      if (Appearance* sub = GetAppearanceById(e[i]))
        for (int k = 0; k < 6; ++k)
          if (sub->reach[k] > a->reach[k]) a->reach[k] = sub->reach[k];
  }
  a->reach[0] = (int16_t)(a->reach[0] + a->pixelX);
  a->reach[1] = (int16_t)(a->reach[1] - a->pixelX);
  a->reach[2] = (int16_t)(a->reach[2] + a->pixelY);
  a->reach[3] = (int16_t)(a->reach[3] - a->pixelY);
  a->reach[4] = (int16_t)(a->reach[4] + a->pixelZ);
  a->reach[5] = (int16_t)(a->reach[5] - a->pixelZ);
  bool any = false;
  for (auto r : a->reach) any |= r != 0;
  // Bit 2 is dropped too: it depends on the new reach and is decided again by
  // ComputeAppearanceExtents.
  a->extents = (a->extents & ~3u) | (any ? 1u : 0u);
}

// Must run after ComputeAppearanceOffsets, since it reads reach and bit 1.
void ComputeAppearanceExtents(Appearance* a) {
  uint16_t w = 0, h = 0;
  for (uint32_t array : {a->overlays, a->underlays}) {
    uint32_t n;
    const uint32_t* e = Elements(array, &n);
    for (uint32_t i = 0; i < n; ++i)
      if (Appearance* sub = GetAppearanceById(e[i])) {
        if (sub->iconWidth > w) w = sub->iconWidth;
        if (sub->iconHeight > h) h = sub->iconHeight;
      }
  }
  if (a->icon != 0xFFFF) {
    uint16_t iw, ih;
    if (!AppearanceIconSize(a->icon, &iw, &ih)) iw = ih = 0;
    if (iw > w) w = iw;
    if (ih > h) h = ih;
  }
  uint16_t tw, th;
  GetDefaultIconSize(&tw, &th);
  a->extents &= ~0xCu;
  // With a 32x32 default icon, a width of 33 sets bit 4 and a width of 129 sets bit 8 as well;
  // exactly 128 sets only bit 4.
  if (w > tw || h > th) a->extents |= 4;
  if (w > 4 * tw || h > 4 * th) a->extents |= 8;
  if (!(a->extents & 1)) {
    a->extents &= ~2u;
    return;
  }
  int m = w > h ? w : h;
  int z = a->reach[4] > a->reach[5] ? a->reach[4] : a->reach[5];
  int format = (uint16_t)(WorldCtx() ? WorldCtx()->mapFormat : 0) & 0x7FFF;
  int s, limit;
  if (format == 1) {
    // Counts how much taller the icon is than its width calls for, compared with the default icon.
    // A 64x64 icon on a 64x32 default gives (64 - 32) - (32 - 32) = 32; a shorter icon counts as
    // 0.
    int d = (h - w / 2) - (th - tw / 2);
    d = d > 0 ? d : 0;
    s = d + 2 * z;
    limit = 4 * (tw > th ? tw : th);
  } else if (format == 2) {
    int d = (h - w) - (th - tw);
    d = d > 0 ? d : 0;
    s = d + z;
    limit = 4 * (tw < th ? tw : th);
  } else {
    s = z;
    limit = 4 * (tw > th ? tw : th);
  }
  if (s < 0) s = 0;
  // The largest extension over the four sides, where the icon's longer side m counts only in the
  // two positive directions. In the last format case, a 32x32 icon and default with pixelX 100
  // gives 32 + 100 = 132, over the limit of 128; pixelX 96 gives 128 and is still within it.
  int r = (int16_t)(m + a->reach[0] + s);
  int cands[3] = {(int16_t)(a->reach[1] + s), (int16_t)(m + a->reach[2] + s), (int16_t)(a->reach[3] + s)};
  for (int c : cands)
    if (c > r) r = c;
  a->iconWidth = w;
  a->iconHeight = h;
  if (r > limit) a->extents |= 2;
  else a->extents &= ~2u;
}

// Supplies the size of an icon that could not be measured at the first reference. Bit 0x10
// prevents a second count in the tables, and an appearance without references is not counted,
// because FinishFirstRef will do that.
bool LoadAppearanceIconSize(Appearance* a) {
  if (!a || a->icon == 0xFFFF || (a->extents & 0x10)) return false;
  uint16_t w, h;
  if (!AppearanceIconSize(a->icon, &w, &h)) return false;
  if (a->refs > 0 && Extents()) {
    Extents()[kIconWidths].AddRef((int16_t)w);
    Extents()[kIconHeights].AddRef((int16_t)h);
    a->extents |= 0x10;
  }
  ComputeAppearanceExtents(a);
  return true;
}

// ---- first reference and last release, on explicit work stacks ----

namespace {

struct RefFrame {
  Appearance* a;
  int stage;        // 0 overlays, 1 underlays, 2 pointer Values, 3 pointer appearances
  uint32_t index;   // elements still to do (stages 0-1, counting down) or done (2-3)
  // Kept in the frame because DeallocateAppearance resets the appearance's own two fields before
  // the walk starts.
  uint32_t overlays, underlays;
};

// Non-null while an outermost call runs its loop. Nested calls then only push a frame and return,
// so deeply nested overlays do not deepen the call stack.
std::vector<RefFrame>* incFrames = nullptr;
std::vector<RefFrame>* decFrames = nullptr;

void FinishFirstRef(Appearance* a) {
  // Reach values derive from the overlays as they are now (an id array may have been freed and
  // its id reused since the appearance was interned).
  ComputeAppearanceOffsets(a);
  if (IdRefTable* t = Extents())
    for (int k = 0; k < 6; ++k) t[k].AddRef(a->reach[k]);
  ComputeAppearanceExtents(a);
  // The bit may have been copied from the candidate, while this entry has not counted anything
  // yet.
  a->extents &= ~0x10u;
  if (a->icon != 0xFFFF) {
    uint16_t w, h;
    if (AppearanceIconSize(a->icon, &w, &h) && Extents()) {
      Extents()[kIconWidths].AddRef((int16_t)w);
      Extents()[kIconHeights].AddRef((int16_t)h);
      a->extents |= 0x10;
    }
  }
  MarkClientsForAppearances();
}

void FinishLastRelease(Appearance* a, uint32_t id) {
  // Gives back the reach values that FinishFirstRef added, so they must not have changed while the
  // appearance was referenced.
  if (IdRefTable* t = Extents())
    for (int k = 0; k < 6; ++k) t[k].Release(a->reach[k]);
  if (a->icon != 0xFFFF && (a->extents & 0x10)) {
    uint16_t w, h;
    if (AppearanceIconSize(a->icon, &w, &h) && Extents()) {
      Extents()[kIconWidths].Release((int16_t)w);
      Extents()[kIconHeights].Release((int16_t)h);
    }
  }
  MarkClientsForAppearances();
  if (!WorldCtx() || !WorldCtx()->appearances.RemoveSlot(a))
    BugPrintf("Invalid call to DeallocateAppearance(%u).\n", (unsigned)id);
}

}  // namespace

void IncAppearanceRef(uint32_t id) {
  Appearance* a = GetAppearanceById(id);
  // Only the step from 0 to 1 takes references on the contents; later ones just raise the count.
  if (!a || a->refs++ != 0) return;
  for (uint32_t s : {a->name, a->desc, a->suffix, a->screenLoc, a->text, a->iconState}) IncStringRef(s);
  AddIdArrayRef(a->verbs);
  AddIdArrayRef(a->overlays);
  uint32_t n;
  Elements(a->overlays, &n);
  bool outermost = incFrames == nullptr;
  std::vector<RefFrame> frames;
  if (outermost) incFrames = &frames;
  incFrames->push_back({a, 0, n, a->overlays, a->underlays});
  if (!outermost) return;
  while (!frames.empty()) {
    RefFrame& f = frames.back();
    Appearance* cur = f.a;
    if (f.stage < 2) {
      uint32_t count;
      const uint32_t* e = Elements(f.stage == 0 ? f.overlays : f.underlays, &count);
      // The index is lowered before the nested call because a push may move the vector's storage
      // and leave f dangling; after the call the loop fetches the frame afresh. Elements go from
      // last to first, and the check against count ends the walk if the array is now shorter.
      if (f.index > 0 && f.index <= count) {
        uint32_t sub = e[--f.index];
        IncAppearanceRef(sub);   // may push a frame: it is finished first
        continue;
      }
      if (f.stage == 0) {
        AddIdArrayRef(f.underlays);
        Elements(f.underlays, &f.index);
        f.stage = 1;
      } else {
        f.stage = 2;
        f.index = 0;
      }
      continue;
    }
    if (f.index < 3) {
      uint32_t i = f.index++;
      if (f.stage == 2)
        IncRefCount(cur->pointers[i]);
      else
        IncAppearanceRef(cur->pointerAppearances[i]);
      continue;
    }
    if (f.stage == 2) {
      f.stage = 3;
      f.index = 0;
      continue;
    }
    // The sub-appearances pushed above this frame are done, so their reach is ready for
    // FinishFirstRef. The frame goes first; cur was copied out of it.
    frames.pop_back();
    FinishFirstRef(cur);
  }
  incFrames = nullptr;
}

void DeallocateAppearance(uint32_t id) {
  Appearance* a = GetAppearanceById(id);
  if (!a) return;
  if (--a->refs > 0) return;
  // Saved before the fields are set to none; the walk below still needs both arrays to release
  // their elements.
  uint32_t overlays = a->overlays, underlays = a->underlays;
  for (uint32_t* s : {&a->name, &a->desc, &a->suffix, &a->screenLoc, &a->text, &a->iconState}) ReleaseStringId(s);
  ReleaseIdArray(a->verbs);
  a->verbs = a->overlays = a->underlays = 0xFFFF;
  uint32_t n;
  Elements(overlays, &n);
  bool outermost = decFrames == nullptr;
  std::vector<RefFrame> frames;
  if (outermost) decFrames = &frames;
  decFrames->push_back({a, 0, n, overlays, underlays});
  if (!outermost) return;
  while (!frames.empty()) {
    RefFrame& f = frames.back();
    Appearance* cur = f.a;
    if (f.stage < 2) {
      uint32_t array = f.stage == 0 ? f.overlays : f.underlays;
      uint32_t count;
      const uint32_t* e = Elements(array, &count);
      if (f.index > 0 && f.index <= count) {
        uint32_t sub = e[--f.index];
        DeallocateAppearance(sub);
        continue;
      }
      // The array itself is released only after its last element, because the elements are read
      // from it.
      ReleaseIdArray(array);
      if (f.stage == 0) {
        Elements(f.underlays, &f.index);
        f.stage = 1;
      } else {
        f.stage = 2;
        f.index = 0;
      }
      continue;
    }
    if (f.index < 3) {
      uint32_t i = f.index++;
      if (f.stage == 2) {
        ClearValue(&cur->pointers[i]);
      } else {
        uint32_t old = cur->pointerAppearances[i];
        // The field is emptied before the release, so the dying entry no longer names an
        // appearance that may be gone.
        cur->pointerAppearances[i] = 0xFFFF;
        DeallocateAppearance(old);
      }
      continue;
    }
    if (f.stage == 2) {
      f.stage = 3;
      f.index = 0;
      continue;
    }
    uint32_t slot = cur->slot;
    frames.pop_back();
    FinishLastRelease(cur, slot);
  }
  decFrames = nullptr;
}

void AssignAppearanceId(uint32_t* field, uint32_t id) {
  uint32_t old = *field;
  *field = id;
  // The new id is referenced before the old one is released. Assigning the same id again takes its
  // count from 1 to 2 and back to 1; the other order would reach 0 and tear the appearance down.
  IncAppearanceRef(id);
  DeallocateAppearance(old);
}

void ReleaseAppearanceId(uint32_t* field) {
  uint32_t old = *field;
  *field = 0xFFFF;
  DeallocateAppearance(old);
}

// ---- drawing bounds ----

AppearanceBounds ComputeAppearanceBounds(uint32_t id, const uint32_t* extra, uint32_t count) {
  // Shared by the root and the extras for this one call, so a sub-appearance used in several
  // places is computed once.
  std::unordered_map<uint32_t, AppearanceBounds> memo;
  // Post-order over the sub-appearances of id (without extras), each computed once.
  auto boundsOf = [&memo](uint32_t root) -> AppearanceBounds {
    struct Item {
      uint32_t id;
      bool expanded;
    };
    std::vector<Item> stack{{root, false}};
    while (!stack.empty()) {
      Item it = stack.back();
      // An id can be pushed twice before it is computed, when two parents share it; the later copy
      // is dropped here.
      if (memo.count(it.id)) {
        stack.pop_back();
        continue;
      }
      Appearance* a = GetAppearanceById(it.id);
      if (!a) {
        memo[it.id] = AppearanceBounds{};
        stack.pop_back();
        continue;
      }
      if (!it.expanded) {
        // The flag is set on the stack's own entry, since it is only a copy, and before the
        // pushes, which may move the storage. When the entry comes up again, its subs are in memo.
        stack.back().expanded = true;
        for (uint32_t array : {a->overlays, a->underlays}) {
          uint32_t n;
          const uint32_t* e = Elements(array, &n);
          for (uint32_t i = 0; i < n; ++i)
            if (!memo.count(e[i])) stack.push_back({e[i], false});
        }
        continue;
      }
      stack.pop_back();
      AppearanceBounds b{};
      if (a->icon != 0xFFFF) {
        uint16_t w, h;
        if (AppearanceIconSize(a->icon, &w, &h)) {
          b.width = w;
          b.height = h;
        }
      }
      for (uint32_t array : {a->overlays, a->underlays}) {
        uint32_t n;
        const uint32_t* e = Elements(array, &n);
        for (uint32_t i = 0; i < n; ++i) {
          const AppearanceBounds& s = memo[e[i]];
          // The loop reads eight int32_t fields in a row starting at up, so AppearanceBounds must
          // keep them adjacent and in one order.
          int32_t* dst = &b.up;
          const int32_t* src = &s.up;
          for (int k = 0; k < 8; ++k)
            if (src[k] > dst[k]) dst[k] = src[k];
        }
      }
      // The offset shifts the merged box: with pixelY 5 and an overlay of up 10 and down -10, up
      // is 10 + 5 = 15 and down is 0 - 5 = -5.
      b.up += a->pixelY;
      b.down -= a->pixelY;
      b.right += a->pixelX;
      b.left -= a->pixelX;
      b.zUp += a->pixelZ;
      b.zDown -= a->pixelZ;
      memo[it.id] = b;
    }
    return memo[root];
  };
  Appearance* a = GetAppearanceById(id);
  AppearanceBounds b = a ? boundsOf(id) : AppearanceBounds{};
  if (a && count) {
    // The extras are merged before the root's own offsets, which are additive: take them off first.
    b.up -= a->pixelY;
    b.down += a->pixelY;
    b.right -= a->pixelX;
    b.left += a->pixelX;
    b.zUp -= a->pixelZ;
    b.zDown += a->pixelZ;
  }
  for (uint32_t i = 0; i < count; ++i) {
    AppearanceBounds s = boundsOf(extra[i]);
    int32_t* dst = &b.up;
    const int32_t* src = &s.up;
    for (int k = 0; k < 8; ++k)
      if (src[k] > dst[k]) dst[k] = src[k];
  }
  // Puts the root's offsets back, so extras move with it like overlays. For pixelY 5 and an extra
  // of up 10, up goes 5, 0, 10 and ends at 15. For an unknown id the extras are merged without any
  // offset.
  if (a && count) {
    b.up += a->pixelY;
    b.down -= a->pixelY;
    b.right += a->pixelX;
    b.left -= a->pixelX;
    b.zUp += a->pixelZ;
    b.zDown -= a->pixelZ;
  }
  return b;
}
