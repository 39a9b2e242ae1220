// Instructions that test what a value is, index into lists and savefiles and test membership:
// isnull, isnum, istext, istype, typesof, locate in a container, the in tests, the index read and
// store, the savefile index and read, the copy of a view-family list and the two-argument image.
#include "libvorn/builder/opcodes.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/operands.h"
#include "libvorn/server/interp/support.h"
#include "libvorn/server/savefile/sfile_value.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// Values that name an instance (things, lists and list views), as istype takes them.
bool IsInstanceCode(uint8_t code) {
  // Both ranges rest on the numeric order of the kVal codes: a code inserted between their ends
  // would count as an instance too.
  return (code >= kValTurf && code <= kValClient) || (code >= kValImage && code <= kValObjContents) ||
         code == kValDatum || code == kValSavefile || IsListViewType(code);
}

// Only the type code is looked at, so an empty text is still a text and 0 still a number. Any
// opcode other than the two named here is treated as the text test.
int OpValueTest(ExecContext* c) {
  uint16_t op = c->code[c->pc];
  uint8_t code = StackValue(c).type;
  bool r = op == qzop::kIsnull ? code == kValNull : op == qzop::kIsnum ? code == kValNumber : code == kValText;
  ReplaceTop(c, TruthValue(r));
  return kOpNext;
}

int OpIstype(ExecContext* c) {
  const Value& v = StackValue(c, 1);
  // The instance test comes first because IsOfType compares values that are no types by code and
  // data, so two equal values of that kind would otherwise pass.
  bool r = IsInstanceCode(v.type) && IsOfType(v, StackValue(c));
  ReplaceOperands(c, TruthValue(r));
  return kOpNext;
}

int OpTypesof(ExecContext* c) {
  uint16_t n = c->code[++c->pc];
  uint32_t list = AllocateList(0);
  // The operands are read directly from the stack and must stay there until the list is filled. A
  // failed allocation, 0xFFFF, skips the filling.
  if (list != 0xFFFF) TypesOf(&c->stack[c->stackTop - n], n, list);
  DropStack(c, n);
  PushContextValue(c, MakeValue(list, kValList));
  return kOpNext;
}

int OpLocateIn(ExecContext* c) {
  // The reference to the found value is taken before the operands are released.
  Value r = Counted(LocateInContainer(StackValue(c, 1), StackValue(c)));
  ReplaceOperands(c, r);
  return kOpNext;
}

// The owner a contents view stands for.
Value ContentsOwner(const Value& c) {
  switch (c.type) {
    case kValMobContents: return MakeValue(c.data, kValMob);
    case kValTurfContents: return MakeTurfValue(c.data);
    case kValObjContents: return MakeValue(c.data, kValObj);
    case kValAreaContents: return MakeValue(c.data, kValArea);
    default: return c;
  }
}

// Membership in a turf, obj or mob is decided by the location of x, not by walking the contents,
// so only things directly inside count: an obj within a mob on a turf is not in that turf.
bool InContainer(const Value& x, const Value& container) {
  Value owner = ContentsOwner(container);
  switch (owner.type) {
    case kValTurf: case kValObj: case kValMob:
      return ValuesEqual(GetLoc(x), owner);
    case kValArea: {
      Value loc = GetLoc(x);
      if (ValuesEqual(loc, owner)) return true;
      // An area also holds what stands on its turfs, one step further and no more. A mob on a turf
      // of the area is inside; an obj carried by that mob is not.
      return loc.type == kValTurf && ValuesEqual(GetLoc(loc), owner);
    }
    case kValWorld: case kValWorldContents:
      // For the world the type alone decides; no location is read.
      return x.type == kValTurf || x.type == kValObj || x.type == kValMob || x.type == kValArea;
    case kValImage: case kValImageContents:
      return false;
    default:
      return IsInContainer(x, container);
  }
}

// Each coordinate of x within corner .. corner + span (16-bit unsigned comparisons).
bool InBlock(const Value& x, const Value& p1, const Value& p2) {
  Value corner;
  uint16_t span[3];
  TurfRectangle(p1, p2, &corner, &span[0], &span[1], &span[2]);
  int cx[3], xx[3];
  // If either value has no turf coordinates, the answer is false.
  if (!TurfCoords(corner, &cx[0], &cx[1], &cx[2]) || !TurfCoords(x, &xx[0], &xx[1], &xx[2])) return false;
  for (int i = 0; i < 3; ++i) {
    uint16_t low = (uint16_t)cx[i], at = (uint16_t)xx[i];
    // Both ends belong to the block: a corner of 3 with a span of 4 takes 3 to 7, and a span of 0
    // leaves just the corner's coordinate.
    if (at < low || at > (uint16_t)(low + span[i])) return false;
  }
  return true;
}

// X is on top with the right-hand operands below it.
int OpInTest(ExecContext* c) {
  // The kind decides how many operands lie below X, and so how many are dropped. Each test is
  // finished before the drop, because x refers to a stack slot.
  uint16_t kind = c->code[++c->pc];
  const Value& x = StackValue(c);
  switch (kind) {
    case 5:
      c->testFlag = InContainer(x, StackValue(c, 1)) ? 1 : 0;
      DropStack(c, 2);
      break;
    case 6:
      c->testFlag = InBlock(x, StackValue(c, 2), StackValue(c, 1)) ? 1 : 0;
      DropStack(c, 3);
      break;
    case 11: {
      float f = ValueNumber(x), high = ValueNumber(StackValue(c, 1)), low = ValueNumber(StackValue(c, 2));
      // Both bounds are included, the higher one lying directly below X: for 1 and 5 both 1 and 5
      // pass. A NaN fails.
      c->testFlag = high >= f && low <= f ? 1 : 0;
      DropStack(c, 3);
      break;
    }
    default:
      // Other kinds drop X alone and leave testFlag as it was.
      DropStack(c, 1);
      break;
  }
  return kOpNext;
}

int OpIndex(ExecContext* c) {
  Value r = ListReadIndexed(StackValue(c, 1), StackValue(c));
  ReplaceOperands(c, r);
  return kOpNext;
}

int OpStoreIndex(ExecContext* c) {
  // The index is on top, the container below it and the value to store below both. Nothing is
  // pushed in their place.
  StoreIndexed(StackValue(c, 1), StackValue(c), StackValue(c, 2));
  DropStack(c, 3);
  return kOpNext;
}

// A text index on a savefile only makes a value naming that savefile and path; the contents are
// loaded when OpSavefileRead gets it. Any other index is taken as an item number.
int OpSavefileIndex(ExecContext* c) {
  const Value& a = StackValue(c, 1);
  const Value& b = StackValue(c);
  Value r;
  if (b.type == kValText) {
    if (a.type != kValSavefile) {
      // Both operands are still on the stack when this path returns.
      RuntimeError("bad savefile or list");
      return kOpNext;
    }
    r = Counted(NewSavefileBufValue((uint16_t)a.data, b.data));
  } else {
    r = Counted(ListGetItem(a, ClampToUInt(ValueNumber(b))));
  }
  ReplaceOperands(c, r);
  return kOpNext;
}

int OpSavefileRead(ExecContext* c) {
  const Value& f = StackValue(c);
  Value r;
  if (f.type == kValSavefile) {
    // A savefile given directly is read with the path id 0xFFFF, while a buffer value brings its
    // own path.
    r = LoadSavefileValue(f.data, 0xFFFF);
  } else if (f.type == kValSavefileBuffer) {
    uint16_t savefile = 0xFFFF;
    uint32_t path = 0xFFFF;
    GetSavefileBufInfo(f, &savefile, &path);
    r = LoadSavefileValue(savefile, path);
  } else {
    RuntimeError("bad input src");
    return kOpNext;
  }
  ReplaceTop(c, r);
  return kOpNext;
}

int OpListCopy(ExecContext* c) {
  ReplaceTop(c, ListCopy(StackValue(c), 0, 0));
  return kOpNext;
}

int OpImage2(ExecContext* c) {
  WorldResources* world = EnsureWorldResources();
  uint16_t imageType = world ? world->imageType : 0xFFFF;
  // The two operands are passed as an array lying in the stack: the icon in the lower slot, the
  // location in the top one. They are only borrowed, so they are released after the image is made.
  Value r = ConstructImage(&StackValue(c, 1), 2, 2, imageType);
  ReplaceOperands(c, r);
  return kOpNext;
}

const bool kTypeTestHandlersSet = [] {
  for (uint16_t op : {qzop::kIsnull, qzop::kIsnum, qzop::kIstext}) OpHandlers[op] = OpValueTest;
  OpHandlers[qzop::kIstype] = OpIstype;
  OpHandlers[qzop::kTypesof] = OpTypesof;
  OpHandlers[qzop::kLocateIn] = OpLocateIn;
  OpHandlers[qzop::kInTest] = OpInTest;
  OpHandlers[qzop::kIndex] = OpIndex;
  OpHandlers[qzop::kStoreIndex] = OpStoreIndex;
  OpHandlers[qzop::kSavefileIndex] = OpSavefileIndex;
  OpHandlers[qzop::kSavefileRead] = OpSavefileRead;
  OpHandlers[qzop::kListCopy] = OpListCopy;
  OpHandlers[qzop::kImage2] = OpImage2;
  return true;
}();

}  // namespace
