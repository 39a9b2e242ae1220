// Creation and deletion by world code: new (CreateObject, which also makes files, lists and
// verbs), del, the list constructors (plain, sized and the shared temporary list 0), locate by
// coordinates and by type or tag, and isicon.
#include "libvorn/server/interp/create.h"

#include <algorithm>
#include <vector>

#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/predef.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/calls.h"
#include "libvorn/server/interp/operands.h"
#include "libvorn/server/interp/support.h"
#include "libvorn/server/savefile/sfile.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/creation.h"
#include "libvorn/server/world/deletion.h"
#include "libvorn/server/world/images.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typepaths.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// The New call of a made thing: a proc call whose result is not wanted, the list expanded into
// arguments at entry in the argument-list form.
constexpr uint8_t kNewFlags = kCallAsProc | kCallNoResult;

Value RunningUsr() {
  ExecContext* c = Interp.currentContext;
  return c && c->proc ? c->proc->usr : kNullValue;
}

// The location of a new thing: the first argument, or in the argument-list form item 1 of the
// list, unless that is a text with an association, when it is the value of "loc".
Value CreationLoc(const Value* args, uint32_t argc, bool argList) {
  if (!argc) return kNullValue;
  if (!argList) return args[0];
  if (ListValueLength(args[0]) == 0) return kNullValue;
  Value first = ListGetItem(args[0], 1);
  bool keyed = false;
  if (first.type == kValText) ListAssocFind(args[0], first, &keyed);
  if (!keyed) return first;
  uint32_t loc = FindString("loc");
  bool found = false;
  Value v = loc == 0xFFFF ? kNullValue : ListAssocFind(args[0], MakeValue(loc, kValText), &found);
  return found ? v : kNullValue;
}

// The new thing of a type code, or null; *callNew tells whether New runs on it.
Value MakeThing(const Value& type, const Value& usr, const Value& loc, const Value* args, uint32_t argc,
                bool argList, bool* callNew) {
  uint16_t id = TypeIdOfData(type.data);
  *callNew = true;
  switch (type.type) {
    case kValMobType: return MakeValue(NewMob(usr, id, 0xFFFF, loc), kValMob);
    case kValObjType: return MakeValue(NewObj(usr, id, 0xFFFF, loc), kValObj);
    case kValTurfType: NewTurf(usr, id, loc); return loc;
    case kValAreaType:
      if (!ValueIsTrue(loc)) return MakeValue(NewArea(usr, id, 0xFFFF), kValArea);
      // An area of the type that exists already only takes the location: no New.
      if (!AddTurfToAreaOfType(usr, id, loc)) {
        *callNew = false;
        return type;
      }
      return GetLoc(loc);
    case kValDatumType: return MakeValue(NewDatum(usr, id, 0xFFFF), kValDatum);
    case kValSavefileType: return MakeValue(AllocateSavefile(), kValSavefile);
    case kValImageType: return argList ? ConstructImageFromList(args[0], id) : ConstructImage(args, argc, argc, id);
    case kValMapInstance: return NewFromMapPop(usr, id, 0xFFFF, loc);
    default: break;
  }
  *callNew = false;
  switch (type.type) {
    case kValProc:
      if (loc.type >= kValText) {
        RuntimeError("Invalid location in new/verb(location).");
        return kNullValue;
      }
      return type;
    case kValFile:
      if (loc.type == kValResource || loc.type == kValSavefile) return Counted(loc);
      if (loc.type == kValText) return Counted(MakeValue(loc.data, kValFile));
      RuntimeError("invalid filename");
      return kNullValue;
    case kValListType: {
      if (!argList) return NewNestedList(args, argc);
      // The sizes are the items of the argument list.
      std::vector<Value> sizes;
      for (uint32_t i = 1, n = ListValueLength(args[0]); i <= n; ++i) sizes.push_back(ListGetItem(args[0], i));
      return NewNestedList(sizes.data(), (uint32_t)sizes.size());
    }
    default: {
      uint32_t path = GetTypePath(type);
      RuntimeErrorF("Cannot create objects of type %s.", path != 0xFFFF ? GetStringText(path) : "null");
      return kNullValue;
    }
  }
}

}  // namespace

Value ConstructImageFromList(const Value& list, uint16_t imageType) {
  static const uint32_t kNames[8] = {kPredefIcon, kPredefLoc,    kPredefIconState, kPredefLayer,
                                     kPredefDir,  kPredefPixelX, kPredefPixelY,    kPredefPixelZ};
  Value bound[8];
  uint32_t firstNamed = 8;
  BindProcArgs(list, bound, kNames, 8, &firstNamed);
  uint32_t given = firstNamed < 8 ? 8 : std::min<uint32_t>(ListValueLength(list), 8);
  return ConstructImage(bound, given, 8, imageType);
}

Value CreateObject(Value* slot, Value* args, uint32_t argc, bool argList) {
  Value usr = RunningUsr();
  Value loc = CreationLoc(args, argc, argList);
  Value type = *slot;
  if (type.type == kValText) type = TextToPath(type.data);
  bool callNew = false;
  Value made = MakeThing(type, usr, loc, args, argc, argList, &callNew);
  // The slot takes the thing before New runs: a proc that leaves the C stack during New keeps
  // it there as the value of the new.
  Value old = *slot;
  *slot = made;
  DecRefCount(old);
  if (!callNew || !ValueIsTrue(made)) {
    DecRefValues(args, argc);
    return made;
  }
  HardCodedNewProc state;
  state.held[0] = usr;
  state.held[1] = made;
  Value r = CallByNameWithCallback(usr, argList ? (uint8_t)(kNewFlags | kCallArgList) : kNewFlags, kPredefNew, made,
                                   args, argc, nullptr, nullptr);
  DecRefCount(r);
  return state.held[1];
}

namespace {

int OpNew(ExecContext* c) {
  uint16_t n = c->code[++c->pc];
  Value args[kMaxCreateArgs];
  if (n > kMaxCreateArgs || n >= c->stackTop) {
    RuntimeErrorF("QORVA Error: bad instruction: %hu", (unsigned short)n);
    return kOpNext;
  }
  for (uint16_t i = n; i-- > 0;) args[i] = PopStack(c);
  c->inCall = 1;
  Value made = CreateObject(&StackValue(c), args, n, false);
  if (Interp.currentContext != c) return kOpLeft;
  // A thing deleted during its New is gone from the slot as well (its reference was erased).
  if (!ValuesEqual(made, StackValue(c))) StackValue(c) = made;
  return AfterCall(c) ? kOpEnds : kOpNext;
}

// The popped reference is dropped first: deleting erases the references that remain.
int OpDel(ExecContext* c) {
  Value a = PopStack(c);
  Value usr = c->proc->usr;
  bool last = !NeedsExplicitDelete(a.type, a.data) && GetRefCount(a.type, a.data) == 1;
  DecRefCount(a);
  if (!last) {
    switch (a.type) {
      case kValNull: break;
      case kValTurf: {
        WorldResources* world = EnsureWorldResources();
        NewTurf(usr, world ? world->turf : 0xFFFF, a);
        break;
      }
      // A datum's Del runs as an atom's does; its parent call deletes it.
      case kValObj: case kValMob: case kValArea: case kValDatum: DeleteAtom(usr, a); break;
      case kValClient:
        KickClient((uint16_t)a.data, 1);
        RemoveClient((uint16_t)a.data);
        break;
      case kValImage: DeleteImage(a.data); break;
      case kValWorld: ScheduleShutdown(); break;
      case kValList: DeleteList(a.data); break;
      case kValSavefile: FreeSavefile(a.data); break;
      default:
        BugPrintf("Del(ref type=%hu)\n", (unsigned short)a.type);
        RuntimeError("bad del");
        return kOpNext;
    }
  }
  return c->proc->src.type == kValErased ? kOpEnds : kOpNext;
}

// Their references move into the list.
int OpList(ExecContext* c) {
  uint16_t n = c->code[++c->pc];
  uint32_t id = AllocateList(n);
  if (id == 0xFFFF) {
    RuntimeError("Out of memory!");
    return kOpNext;
  }
  ListRecord* list = GetList(id);
  for (uint16_t i = n; i-- > 0;) list->items[i] = PopStack(c);
  PushContextValue(c, MakeValue(id, kValList));
  return kOpNext;
}

// None for N <= 0, "Out of memory!" above kMaxListItems.
int OpSizedList(ExecContext* c) {
  int32_t n = ClampToInt(ValueNumber(StackValue(c)));
  if (n > (int32_t)kMaxListItems) {
    RuntimeError("Out of memory!");
    return kOpNext;
  }
  uint32_t id = AllocateList(n > 0 ? (uint32_t)n : 0);
  if (id == 0xFFFF) {
    RuntimeError("Out of memory!");
    return kOpNext;
  }
  ReplaceTop(c, MakeValue(id, kValList));
  return kOpNext;
}

// The temporary list is list 0; it is pushed counted.
int OpTempList(ExecContext* c) {
  uint16_t n = c->code[++c->pc];
  ListRecord* list = TemporaryList();
  if (!list) {
    RuntimeError("Out of memory!");
    return kOpNext;
  }
  ReleaseValues(list->items, list->count);
  ResizeList(list, n);
  if (list->count != n) {
    RuntimeError("Out of memory!");
    return kOpNext;
  }
  for (uint16_t i = n; i-- > 0;) list->items[i] = PopStack(c);
  PushContextValue(c, Counted(MakeValue(0, kValList)));
  return kOpNext;
}

int OpLocateXYZ(ExecContext* c) {
  int x = ClampToShort(ValueNumber(StackValue(c, 2))) - 1;
  int y = ClampToShort(ValueNumber(StackValue(c, 1))) - 1;
  int z = ClampToShort(ValueNumber(StackValue(c))) - 1;
  Value r = kNullValue;
  if (x >= 0 && y >= 0 && z >= 0) r = TurfAt((uint16_t)x, (uint16_t)y, (uint16_t)z);
  DropStack(c, 2);
  ReplaceTop(c, r);
  return kOpNext;
}

int OpLocateInWorld(ExecContext* c) {
  ReplaceTop(c, Counted(LocateInWorld(StackValue(c))));
  return kOpNext;
}

int OpIsIcon(ExecContext* c) {
  ReplaceTop(c, TruthValue(IsIconValue(StackValue(c))));
  return kOpNext;
}

const bool kCreateHandlersSet = [] {
  OpHandlers[qzop::kNew] = OpNew;
  OpHandlers[qzop::kDelete] = OpDel;
  OpHandlers[qzop::kList] = OpList;
  OpHandlers[qzop::kNewSizedList] = OpSizedList;
  OpHandlers[qzop::kTempList] = OpTempList;
  OpHandlers[qzop::kLocateXYZ] = OpLocateXYZ;
  OpHandlers[qzop::kLocate] = OpLocateInWorld;
  OpHandlers[qzop::kIsIcon] = OpIsIcon;
  return true;
}();

}  // namespace
