// The instructions that test a value (hascall, isfile, ispath, fexists), select from a set
// (min, max and pick of a list) and query pixel boxes (bounds, obounds, bounds_dist).
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/atomiter.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/proclookup.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/stackops.h"
#include "libvorn/server/interp/support.h"
#include "libvorn/server/world/pixelbox.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"

using namespace interp;

namespace {

// Decides what ispath accepts: the type codes listed here and no others, so a proc value
// (kValProc) answers 0.
bool IsTypePathCode(uint8_t code) {
  switch (code) {
    case kValMobType: case kValObjType: case kValTurfType: case kValAreaType: case kValDatumType:
    case kValSavefileType: case kValListType: case kValClientType: case kValImageType:
      return true;
    default:
      return false;
  }
}

bool IsListLike(const Value& v) { return v.type == kValList || v.type == kValArgs || IsListViewType(v.type); }

// Tells whether the value under the name has a proc of that name. A name operand that isn't text
// becomes 0xFFFF, which skips the look-up and answers 0.
int OpHascall(ExecContext* c) {
  Value n = Pop(c);
  uint32_t name = n.type == kValText ? n.data : 0xFFFF;
  bool has = name != 0xFFFF && HasProc(Top(c), name);
  // Released only after the look-up, because name is the id of this text.
  DecRefCount(n);
  ReplaceTop(c, MakeFloatValue(has ? 1.0f : 0.0f));
  return kOpNext;
}

int OpIsfile(ExecContext* c) {
  uint8_t t = Top(c).type;
  ReplaceTop(c, MakeFloatValue(t == kValResource || t == kValFile ? 1.0f : 0.0f));
  return kOpNext;
}

int OpIspath(ExecContext* c) {
  ReplaceTop(c, MakeFloatValue(IsTypePathCode(Top(c).type) ? 1.0f : 0.0f));
  return kOpNext;
}

int OpIspathOfType(ExecContext* c) {
  Value t = Pop(c);
  // IsOfType is asked only about a type path; any other value answers 0 at once.
  bool is = IsTypePathCode(Top(c).type) && IsOfType(Top(c), t);
  DecRefCount(t);
  ReplaceTop(c, MakeFloatValue(is ? 1.0f : 0.0f));
  return kOpNext;
}

// Answers 1 or 0 for a path that may be read, and null when the operand is neither text nor file,
// no full path can be made or access is refused.
int OpFexists(ExecContext* c) {
  const Value& p = Top(c);
  Value r = kNullValue;
  if (p.type == kValText || p.type == kValFile) {
    const char* full = MakeFullPath(GetStringText(p.data));
    std::string path = full ? full : "";
    if (full && CheckFileAccess(path.c_str(), 0)) r = MakeFloatValue(FileExists(path.c_str()) ? 1.0f : 0.0f);
  }
  ReplaceTop(c, r);
  return kOpNext;
}

// Never returns, which is why Replaces can end in a call to it without a return value.
[[noreturn]] void CannotCompare(const Value& a, const Value& b) {
  RuntimeError(MismatchErrorText("type mismatch: cannot compare", a, "to", b));
  abort();   // RuntimeError throws while a proc runs
}

// Whether e replaces the candidate of min (max when most): the null and type rules of the set
// selections.
bool Replaces(const Value& cand, const Value& e, bool most) {
  if (cand.type == kValText) {
    // Null sorts below every text, the empty one included: it wins min and loses max.
    if (e.type == kValNull) return !most;
    if (e.type != kValText) CannotCompare(cand, e);
    int cmp = strcmp(TextOf(e), TextOf(cand));
    return most ? cmp > 0 : cmp < 0;
  }
  if (cand.type == kValNumber) {
    if (e.type != kValNumber && e.type != kValNull) CannotCompare(cand, e);
    float x = ValueNumber(e), y = ValueNumber(cand);
    return most ? x > y : x < y;
  }
  // A null candidate counts as 0 against numbers, and a tie goes to the number: max of null and -3
  // stays null, max of null and 0 gives 0. Against text, max takes the text and min keeps the
  // null.
  if (cand.type == kValNull) {
    if (e.type != kValNumber) return most;
    return most ? ValueNumber(e) >= 0 : ValueNumber(e) <= 0;
  }
  CannotCompare(cand, e);
}

// Serves both opcodes. The first element becomes the candidate uncompared, so a set of one never
// raises a type error and an empty set gives null.
int OpMinMax(ExecContext* c) {
  bool most = c->code[c->pc] == qzop::kMaxOfList;
  const Value& s = Top(c);
  AtomIterState it;
  AtomIterInit(&it, s.type, s.data);
  Value cand = kNullValue, e;
  for (bool first = true; AtomIterNext(&it, &e, 0); first = false)
    if (first || Replaces(cand, e, most)) cand = e;
  // The candidate is only borrowed from the set, so it needs its own reference before the set's
  // operand is replaced.
  IncRefCount(cand);
  ReplaceTop(c, cand);
  return kOpNext;
}

int OpPick(ExecContext* c) {
  const Value& l = Top(c);
  // A value that isn't a list stays on the stack as the result.
  if (!IsListLike(l)) return kOpNext;
  uint32_t n = ListValueLength(l);
  if (n == 0) RuntimeError("pick() from empty list");
  // Positions count from 1: with 4 items a fraction of 0.5 gives 0.5 * 4 + 1 = 3. Rounding to
  // float can reach n + 1, which the next line brings back to n.
  uint32_t index = ClampToUInt((float)(RandomFraction() * n + 1));
  Value e = ListGetItem(l, index > n ? n : index);
  IncRefCount(e);
  ReplaceTop(c, e);
  return kOpNext;
}

// The turf at the end of v's chain of containers; null when it reaches none.
Value TurfOfChain(const Value& v) {
  // A turf whose index isn't valid counts as none, so callers need to test only the type of the
  // result.
  Value t = GetContainingTurf(v);
  return t.type == kValTurf && TurfIndexValid(t) ? t : kNullValue;
}

bool IsBoxAtom(const Value& v) { return v.type == kValTurf || v.type == kValObj || v.type == kValMob; }

// The atoms of the box that bounds' arguments describe, and the reference atom (null when the
// absolute form gave none); false for arguments that describe no box.
bool BoundsBox(ExecContext* c, const Value* a, uint16_t n, Value* ref, int box[4], int* z, bool* onMap) {
  int atomAt = -1;
  int16_t nums[5] = {0, 0, 0, 0, 0};
  int m = 0;
  for (uint16_t i = 0; i < n; ++i) {
    if (a[i].type == kValNumber) {
      // Numbers past the fifth are counted but not stored.
      if (m < 5) nums[m] = ClampToShort(ValueNumber(a[i]));
      ++m;
    } else if (IsBoxAtom(a[i]) && atomAt < 0 && (i == 0 || (i == 1 && n <= 2))) {
      atomAt = i;
    } else {
      return false;
    }
  }
  *onMap = true;
  // Absolute form: no atom and at least two numbers. Positions and z go from 1-based to 0-based,
  // so 33, 1, 32, 32 gives the box 32, 0, 32, 32 on z 0.
  if (atomAt < 0 && m >= 2) {
    *ref = kNullValue;
    box[0] = nums[0] - 1, box[1] = nums[1] - 1, box[2] = nums[2], box[3] = nums[3];
    *z = m >= 5 ? nums[4] - 1 : 0;
    return true;
  }
  *ref = atomAt >= 0 ? a[atomAt] : c->proc->src;
  // A single number grows the box on all sides: 8 around a 32 by 32 atom at 64, 64 gives -8, -8,
  // 16, 16 here and 56, 56, 48, 48 once the atom's bounds are added. Otherwise the numbers are
  // offsets and size changes, zero where not given.
  if (m == 1) box[0] = box[1] = -nums[0], box[2] = box[3] = 2 * nums[0];
  else for (int k = 0; k < 4; ++k) box[k] = nums[k];
  Value turf = TurfOfChain(*ref);
  if (turf.type != kValTurf) {
    *onMap = false;
    // A reference atom that is on no turf is still a valid request: the caller returns an empty
    // list instead of an error.
    return true;
  }
  int tx, ty, tz, x, y, w, h, step;
  TurfCoords(turf, &tx, &ty, &tz);
  *z = tz;
  GetPixelBounds(*ref, &x, &y, &w, &h, &step);
  box[0] += x, box[1] += y, box[2] += w, box[3] += h;
  return true;
}

int OpBounds(ExecContext* c) {
  // The opcode must be read before pc moves on to the argument count.
  bool others = c->code[c->pc] == qzop::kOBounds;
  uint16_t n = c->code[++c->pc];
  Value* args = c->stack + c->stackTop - n;
  Value ref = kNullValue;
  int box[4] = {0, 0, 0, 0}, z = 0;
  bool onMap = false;
  bool ok = BoundsBox(c, args, n, &ref, box, &z, &onMap);
  uint32_t listId = 0xFFFF;
  if (ok) {
    Value* found = nullptr;
    uint32_t count = 0;
    if (onMap) AtomsInPixelRect(box[0], box[1], box[0] + box[2], box[1] + box[3], z, &found, &count);
    // Filters in place: kept never passes i, so no entry is overwritten before it is read. Only
    // obounds with a reference atom drops anything.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i)
      if (!(others && ref.type != kValNull && ValuesEqual(found[i], ref))) found[kept++] = found[i];
    listId = AllocateList(kept);
    ListRecord* list = GetList(listId);
    for (uint32_t i = 0; list && i < kept; ++i) AssignValue(&list->items[i], found[i]);
    free(found);
  }
  // The arguments go only now, since ref may be a borrowed copy of one of them. They are popped
  // before the error below as well.
  for (uint16_t i = 0; i < n; ++i) DecRefCount(Pop(c));
  if (!ok) RuntimeError("Invalid bounds");
  PushContextValue(c, MakeValue(listId, kValList));
  return kOpNext;
}

// The gap between [a, a + aw) and [b, b + bw): positive apart, 0 touching, negative overlapping.
int Gap(int a, int aw, int b, int bw) {
  if (b >= a + aw) return b - (a + aw);
  if (a >= b + bw) return a - (b + bw);
  // In an overlap both differences are negative and the larger is the shallower one: [0, 32) and
  // [24, 56) give max(-8, -56) = -8.
  return std::max(b - (a + aw), a - (b + bw));
}

int OpBoundsDist(ExecContext* c) {
  Value b = Pop(c);
  const Value& a = Top(c);
  // Stays the answer when either value is on no turf.
  float r = 1e25f;
  if (TurfOfChain(a).type == kValTurf && TurfOfChain(b).type == kValTurf) {
    int ax, ay, aw, ah, bx, by, bw, bh, step;
    GetPixelBounds(a, &ax, &ay, &aw, &ah, &step);
    GetPixelBounds(b, &bx, &by, &bw, &bh, &step);
    // The wider axis decides: gaps of 8 and -32 give 8, so the result is negative only when the
    // boxes overlap on both axes.
    r = (float)std::max(Gap(ax, aw, bx, bw), Gap(ay, ah, by, bh));
  }
  DecRefCount(b);
  ReplaceTop(c, MakeFloatValue(r));
  return kOpNext;
}

// Fills the handler table during static initialization. Opcodes that share a handler are told
// apart by the code word at pc.
const bool kSelectionHandlersSet = [] {
  OpHandlers[qzop::kHascall] = OpHascall;
  OpHandlers[qzop::kIsfile] = OpIsfile;
  OpHandlers[qzop::kIspath] = OpIspath;
  OpHandlers[qzop::kIspathOfType] = OpIspathOfType;
  OpHandlers[qzop::kFexists] = OpFexists;
  OpHandlers[qzop::kMinOfList] = OpMinMax;
  OpHandlers[qzop::kMaxOfList] = OpMinMax;
  OpHandlers[qzop::kPick] = OpPick;
  OpHandlers[qzop::kBounds] = OpBounds;
  OpHandlers[qzop::kOBounds] = OpBounds;
  OpHandlers[qzop::kBoundsDist] = OpBoundsDist;
  return true;
}();

}  // namespace
