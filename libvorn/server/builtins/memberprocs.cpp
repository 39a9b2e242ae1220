/*
 * Runs the built-in side of member procs. CallBuiltinProc switches on the predefined name and then
 * on the type of src, and tells its caller through *handled whether that pair has a default.
 * CallMethod reaches it from a running proc when no further world definition is found. The default
 * Login offers turfs through the mob's own Move and keeps one memory, Filled, of cells already
 * known to refuse. The verb argument routines at the end go through CallArgumentProc and then
 * match or list what it returned. Arguments handed over are released by the callee, so borrowed
 * ones are counted again before they are passed on.
 */
#include "libvorn/server/builtins/memberprocs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/records.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/atomiter.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/directions.h"
#include "libvorn/server/builtins/movement.h"
#include "libvorn/server/builtins/proclookup.h"
#include "libvorn/server/interp/calls.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/interp_versions.h"
#include "libvorn/server/interp/procstate.h"
#include "libvorn/server/interp/sleepqueue.h"
#include "libvorn/server/interp/waits.h"
#include "libvorn/server/session/clients.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/session/viewgeometry.h"
#include "libvorn/server/session/verbcommands.h"
#include "libvorn/server/world/changestamp.h"
#include "libvorn/server/world/deletion.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/density.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/server/world/zipobject.h"
#include "libvorn/utils/arena.h"

uint8_t verbArgCompletionMode = 0;

namespace {

// The version gates of some built-in procs.
constexpr uint32_t kMouseProcsFrom = 305;
// MouseEntered and MouseExited have a higher gate than the other mouse procs; Click and DblClick
// have none.
constexpr uint32_t kMouseEnterProcsFrom = 311;
constexpr uint32_t kIsBannedFrom = 310;
constexpr uint32_t kScoreProcsFrom = 437;

// Bits of the byte that DatumFlagsByte returns for src. They are tested only once the type is
// known to be kValDatum.
constexpr uint8_t kDatumCgi = 0x08, kDatumZip = 0x80;

// The copied arguments of CallProcByNameCopied; calls end in reverse order of their start, so each
// block is the arena's newest when it is given back.
Arena CopiedArgs;

// The atom types are tested as one range, so the codes from kValTurf to kValArea must stay
// together.
bool IsAtom(uint8_t code) { return code >= kValTurf && code <= kValArea; }
bool IsMover(uint8_t code) { return code == kValObj || code == kValMob; }

// A match only admits src to CallListProc, which still decides whether it answers the name.
bool IsListLike(uint8_t code) {
  return (code >= 15 && code <= 28) || (code >= 44 && code <= 57) || (code >= 64 && code <= 68) ||
         (code >= 70 && code <= 73);
}

// Gives an empty text for 0xFFFF or a string that is no longer live, never null, so the result can
// go straight into a %s.
const char* NameText(uint32_t name) {
  const char* s = name != 0xFFFF && IsLiveString(name) ? GetStringText(name) : nullptr;
  return s ? s : "";
}

Value Number(float f) { return MakeFloatValue(f); }
Value Truth(bool b) { return Number(b ? 1.0f : 0.0f); }

// Argument i, or null when the call passed no more.
Value Arg(const Value* args, uint32_t argc, uint32_t i) { return i < argc ? args[i] : kNullValue; }

}  // namespace

// ---- the dispatcher ----

Value CallBuiltinProc(Value usr, uint8_t flags, uint32_t name, Value src, Value* args, uint32_t argc,
                      ProcResultCallback callback, void* data, uint8_t* handled) {
  (void)flags;
  // From here on the arguments are read and released through state, not through the raw args.
  HardCodedProcWithArgs state(usr, src, args, argc);
  Value result = kNullValue;
  // Set by a branch that hands callback to another call; the tail must then not run it a second
  // time.
  bool callbackTaken = false;
  const uint8_t kind = DatumFlagsByte(src.type, src.data);
  const uint8_t t = src.type;
  // 1 says the built-in answered. 2 is kept for New on atoms and images, and it is the one answer
  // CallMethod accepts together with kCallArgList. An unhandled name leaves *handled untouched, so
  // the caller must start it at 0.
  auto handle = [&](uint8_t how = 1) { *handled = how; };
  auto a = [&](uint32_t i) { return Arg(state.args, state.argCount, i); };
  // What the operations that reach outside the world answer (world, savefiles, special objects).
  auto outside = [&] {
    handle();
    result = CallOutsideBuiltinProc(usr, name, src, state.args, state.argCount, callback, data, &callbackTaken);
  };

  switch (name) {
    case kPredefExit:
    case kPredefUncross:
      // Leaving is allowed by default: the answer is 1 for every atom.
      if (IsAtom(t)) handle(), result = Number(1);
      break;
    case kPredefEnter:
      if (t == kValTurf) {
        handle();
        result = Truth(TurfEnterDefault(usr, src, a(0)));
      } else if (IsMover(t)) {
        handle();
        result = Number(1);
      } else if (t == kValArea) {
        handle();
        // A mover that is neither obj nor mob leaves the result null, which reads as a refusal.
        Value mover = a(0);
        if (mover.type == kValObj) result = Truth(ObjCanEnterTurf(src, mover.data, true));
        else if (mover.type == kValMob) result = Truth(MobCanEnterTurf(src, mover.data, true));
      }
      break;
    case kPredefNew:
      if (IsAtom(t) || t == kValImage) {
        handle(2);
      } else if (t == kValClient) {
        handle();
        // Without a text argument the id 0xFFFF is passed in its place.
        Value text = a(0);
        result = CallClientNew((uint16_t)src.data, text.type == kValText ? text.data : 0xFFFF, callback, data);
        callbackTaken = true;
      } else if (t == kValSavefile) {
        outside();
      } else {
        handle();
      }
      break;
    case kPredefDel:
      handle();
      if (t == kValWorld) {
        // Deleting the world schedules a shutdown instead of going through HardCodedDel.
        Life().delCalled = true;
        ScheduleShutdown();
      } else {
        HardCodedDel(src);
      }
      break;
    case kPredefLogin:
      if (t == kValMob) {
        handle();
        result = DefaultMobLogin(usr, src);
      } else if (t == kValDatum && (kind & kDatumCgi)) {
        outside();
      }
      break;
    case kPredefLogout:
      if (t == kValMob) {
        handle();
        DefaultMobLogout(src);
      } else if (t == kValDatum && (kind & kDatumCgi)) {
        outside();
      }
      break;
    case kPredefStat:
      handle();
      if (t == kValClient) {
        Link* link = GetLink((uint16_t)src.data);
        if (link && ValueIsTrue(link->statObj)) {
          // A local copy, so that the call does not depend on link->statObj staying the same while
          // the object's Stat runs.
          Value statObj = link->statObj;
          result = CallProcByName(usr, kCallAsProc, kPredefStat, statObj, nullptr, 0, callback, data);
          callbackTaken = true;
        }
      }
      break;
    case kPredefMove:
      if (IsMover(t)) {
        handle();
        // A mob moves as its own usr, while an obj keeps the usr of the call. Arguments that were
        // not passed read as null through a().
        result = MoveProc(t == kValMob ? src : usr, src, a(0), (uint8_t)ClampToSByte(ValueNumber(a(1))),
                          ClampToShort(ValueNumber(a(2))), ClampToShort(ValueNumber(a(3))));
      } else if (t == kValClient) {
        handle();
        result = ClientMoveDefault((uint16_t)src.data, a(0), (uint8_t)ClampToSByte(ValueNumber(a(1))));
      } else if (t == kValImage) {
        handle();
        MoveImage(src.data, a(0));
      }
      break;
    case kPredefMouseUp:
    case kPredefMouseDown:
    case kPredefMouseDrop:
    case kPredefMouseDrag:
      if (!WorldAtLeast(kMouseProcsFrom)) break;
      [[fallthrough]];
    case kPredefMouseEntered:
    case kPredefMouseExited:
      // The four procs above fall through to this test, so it has to name the two it applies to. A
      // world at 308 runs MouseDown but not MouseEntered.
      if ((name == kPredefMouseEntered || name == kPredefMouseExited) && !WorldAtLeast(kMouseEnterProcsFrom)) break;
      [[fallthrough]];
    case kPredefClick:
    case kPredefDblClick:
      if (IsAtom(t)) {
        handle();
      } else if (t == kValClient) {
        handle();
        // The client passes its mouse procs on to the atom, with the rest of the arguments.
        Value atom = a(0);
        // The atom itself is argument 0 and is dropped: of three arguments the last two go on, and
        // of one argument none.
        if (IsAtom(atom.type))
          result = CallProcByName(usr, kCallAsProc | kCallDetached, name, atom, state.argCount > 1 ? state.args + 1 : nullptr,
                                  (uint16_t)(state.argCount > 1 ? state.argCount - 1 : 0), nullptr, nullptr);
      }
      break;
    case kPredefBump:
      // For an obj the default does nothing but still counts as handled; a mob may change places
      // with a member of its group.
      if (t == kValObj) handle();
      else if (t == kValMob) handle(), BumpSwap(src, a(0));
      break;
    case kPredefNorth:
    case kPredefSouth:
    case kPredefEast:
    case kPredefWest:
    case kPredefNortheast:
    case kPredefNorthwest:
    case kPredefSoutheast:
    case kPredefSouthwest:
      if (t == kValClient) {
        // Indexed by name - kPredefNorth, so this order must follow the eight consecutive
        // predefined names.
        static constexpr uint8_t kDirs[8] = {NORTH, SOUTH, EAST, WEST, NORTHEAST, NORTHWEST, SOUTHEAST, SOUTHWEST};
        handle();
        result = ClientDirectionDefault((uint16_t)src.data, kDirs[name - kPredefNorth]);
      }
      break;
    case kPredefCenter:
      if (t == kValClient) handle(), StopWalking(usr);
      break;
    case kPredefRemove:
    case kPredefOpen:
    case kPredefClose:
    case kPredefImport:
    case kPredefExport:
    case kPredefClearContents:
      // A zip datum answers all six names itself. This has to come before the tests below, which
      // deal with the same names for the world, clients and lists.
      if (t == kValDatum && (kind & kDatumZip)) {
        handle();
        switch (name) {
          case kPredefRemove: result = ZipObjectRemove(src); break;
          case kPredefOpen: result = ZipObjectOpen(src); break;
          case kPredefClose: result = ZipObjectClose(src); break;
          case kPredefImport: result = ZipObjectImport(src, a(0), a(1)); break;
          case kPredefExport: result = ZipObjectExport(src, a(0), a(1)); break;
          default: result = ZipObjectClearContents(src); break;
        }
        break;
      }
      if ((name == kPredefImport || name == kPredefExport) && (t == kValWorld || t == kValClient)) {
        outside();
        break;
      }
      // Of the six names only Remove is also a list proc; the other five end here.
      if (name != kPredefRemove) break;
      [[fallthrough]];
    case kPredefAdd:
    case kPredefFind:
    case kPredefCopy:
    case kPredefCut:
    case kPredefSwap:
    case kPredefInsert:
      // Handled only when CallListProc answers, so a list type without this proc is reported as
      // having no default.
      if (IsListLike(t) && CallListProc(name, src, state.args, state.argCount, &result)) handle();
      break;
    case kPredefRepop:
      if (t == kValWorld) handle(), RepopInstances();
      break;
    case kPredefWrite:
    case kPredefRead:
      // Every datum-like src saves and loads itself by default; savefiles have their own.
      if (IsAtom(t) || t == kValImage || t == kValDatum || t == kValSavefile) outside();
      break;
    case kPredefTopic:
      if (t == kValWorld) {
        outside();
      } else {
        handle();
        result = DefaultTopic(usr, state.args, state.argCount);
      }
      break;
    case kPredefReboot:
    case kPredefOpenPort:
    case kPredefGetConfig:
    case kPredefSetConfig:
      if (t == kValWorld) outside();
      break;
    case kPredefIsBanned:
      if (t == kValWorld && WorldAtLeast(kIsBannedFrom)) outside();
      break;
    case kPredefGetScores:
    case kPredefSetScores:
    case kPredefGetMedal:
    case kPredefSetMedal:
    case kPredefClearMedal:
      if (t == kValWorld && WorldAtLeast(kScoreProcsFrom)) outside();
      break;
    case kPredefSendPage:
      if (t == kValClient) outside();
      break;
    case kPredefPayGlims:
    case kPredefCommand:
      if (t == kValClient) handle();
      break;
    case kPredefEntered:
    case kPredefExited:
    case kPredefCrossed:
    case kPredefUncrossed:
      // These four announce something that has already happened; their default is to do nothing
      // and answer null.
      if (IsAtom(t)) handle();
      break;
    case kPredefExportText:
    case kPredefImportText:
    case kPredefLock:
    case kPredefUnlock:
      if (t == kValSavefile) outside();
      break;
    case kPredefIconPath:
      // The view-size setter of a client (predefined name 171).
      if (t == kValClient) {
        handle();
        result = Truth(SetClientView((uint16_t)src.data, ClampToInt(ValueNumber(a(0))),
                                     ClampToInt(ValueNumber(a(1))), kNullValue));
      }
      break;
    case kPredefAllowUpload:
      if (t == kValClient) handle(), result = Number(1);
      break;
    case kPredefCross:
      if (IsMover(t)) handle(), result = Truth(CanCross(src, a(0)));
      break;
    default:
      break;
  }

  // The references were handed over with the call, so they are given back whether or not the name
  // was handled. No branch above returns early, and a new one must not either.
  ReleaseValues(state.args, state.argCount);
  // The callback borrows the result, which is dropped afterwards; null is returned so that the
  // caller has nothing to release.
  if (callback && !callbackTaken) {
    callback(result, data);
    DecRefCount(result);
    result = kNullValue;
  }
  return result;
}

// Runs the next definition of the running proc's name on the same src: a proc at superLevel 0
// looks for level 1. A world proc is preferred, then the built-in. The args stay the caller's, and
// the result is counted.
Value CallMethod(ProcInstance* running, uint8_t flags, const Value* args, uint32_t argc) {
  const ProcRecord* rec = GetProc(running->procId);
  uint32_t name = rec ? rec->name : 0xFFFF;
  uint8_t depth = (uint8_t)(running->superLevel + 1);
  bool notOwner = false;
  uint16_t found = FindProcForValue(flags & (kSearchIdArrays | kSearchMethodTable), name, &depth, running->src,
                                    &notOwner, true);
  // The built-in is tried only for a call flagged kCallAsProc on a src that can own procs.
  if (found != 0xFFFF || ((flags & kCallAsProc) && !notOwner)) {
    // The callee takes over references of its own.
    Value inlineCopy[16];
    // Up to 16 arguments need no allocation; with 17 the array comes from the heap and has to be
    // freed on both ways out below.
    Value* copy = argc <= 16 ? inlineCopy : (Value*)malloc(argc * sizeof(Value));
    if (argc && !copy) {
      RuntimeError("Out of memory!");
      return kNullValue;
    }
    for (uint32_t i = argc; i-- > 0;) {
      copy[i] = args[i];
      IncRefCount(copy[i]);
    }
    Value r;
    if (found != 0xFFFF) {
      r = CallProcById(running->usr, flags & kCallPassOnMask, found, (uint8_t)(running->superLevel + 1), running->src,
                       copy, argc, nullptr, nullptr);
    } else {
      uint8_t handled = 0;
      r = CallBuiltinProc(running->usr, flags, name, running->src, copy, argc, nullptr, nullptr, &handled);
      // Named or list arguments make sense only where the answer was 2. The built-in has already
      // released the values in copy, so only the array and the result remain to be given back.
      if ((flags & kCallArgList) && handled != 2) {
        if (copy != inlineCopy) free(copy);
        DecRefCount(r);
        RuntimeError("illegal use of list2args() or named parameters");
        return kNullValue;
      }
    }
    if (copy != inlineCopy) free(copy);
    return r;
  }
  // With no definition and no built-in to try, a src that cannot own procs is an error, while any
  // other src quietly yields null.
  if (notOwner) RuntimeErrorF("Cannot execute null.%s().", NameText(name));
  return kNullValue;
}

Value CallProcByNameCopied(Value usr, uint8_t flags, uint16_t proc, Value src, const Value* args, uint16_t argc,
                           ProcResultCallback callback, void* data) {
  // The copies carry references of their own, so args remain the caller's. The called proc takes
  // the copies over; in the hook branch they are released here.
  CountedArgCopy copied(CopiedArgs, args, argc);
  if (!copied.ok) return kNullValue;
  Value* copy = copied.values;
  if (InstalledInterpHooks) {
    // A test seam, as for calls by name: the hooks see every call and may stand for it.
    ProcCall call{usr, flags, false, proc, src, copy, argc};
    // The hook is called before it is asked whether it stands for the call. When it does not, its
    // result is dropped and the real proc runs with the same copies.
    Value r = InstalledInterpHooks->CallProc(call);
    if (InstalledInterpHooks->HandlesProc(call)) {
      ReleaseValues(copy, argc);
      if (callback) {
        callback(r, data);
        DecRefCount(r);
        return kNullValue;
      }
      return r;
    }
    DecRefCount(r);
  }
  return CallProcById(usr, flags, proc, 0, src, copy, argc, callback, data);
}

// ---- default Login, Logout and Topic ----

namespace {

bool MobHasTrueLoc(uint32_t mob) {
  const MobRecord* m = GetMob(mob);
  return m && ValueIsTrue(m->loc);
}

// What the login placement learnt: every cell before start refused a dense mover with the tile's
// own box while the freed-cell stamp stood at stamp. Only the built-in move protocol is learnt
// from (builtIn: no world proc answers a move's questions, as of that stamp).
struct FilledCells {
  uint64_t stamp = 0;
  uint32_t start = 0;
  bool builtIn = false;
};
// Shared by all logins, so one player's search shortens the next one's.
FilledCells Filled;

// The first cell a search for this mover need try: past those known to refuse when the mover is
// one the memory speaks for (learnable), else 0.
uint32_t FirstCellToTry(const Value& mob, bool* learnable) {
  // Once the stamp has moved, a cell that refused may now accept, so the search goes back to cell
  // 0 and the world's procs are looked up afresh.
  if (Filled.stamp != CellsFreedStamp()) {
    Filled.stamp = CellsFreedStamp();
    Filled.start = 0;
    Filled.builtIn = true;
    for (uint32_t name : {kPredefMove, kPredefEnter, kPredefExit, kPredefCross, kPredefUncross})
      if (WorldDefinesProcNamed(name)) Filled.builtIn = false;
  }
  // The remembered refusals hold for a dense mob with no step offset and no bounds of its own. Any
  // other mob searches from cell 0 and teaches nothing.
  const MobRecord* m = GetMob(mob.data);
  const Appearance* a = GetAppearanceById(GetAppearance(mob));
  bool plain = m && a && (a->flags & 0x2) && !m->stepX && !m->stepY && !AtomHasCustomBounds(kValMob, mob.data);
  *learnable = Filled.builtIn && plain;
  // If the map now has fewer cells than the remembered start, the start is cut to the cell count
  // and no cell is tried.
  return *learnable ? std::min(Filled.start, World().cells) : 0;
}

}  // namespace

Value DefaultMobLogin(const Value& usr, const Value& mob) {
  (void)usr;
  const MobRecord* m = mob.type == kValMob ? GetMob(mob.data) : nullptr;
  if (!m || m->clientIndex == 0xFFFF) return Number(1);
  if (!ValueIsTrue(m->loc)) {
    // The mob is held twice, as usr and as src of the moves below. An erasure nulls held[1], which
    // is how the loop learns that world code deleted the mob.
    HardCodedProcState held;
    held.held[0] = held.held[1] = mob;
    const uint32_t cells = World().cells;
    // Cells known to refuse are passed over; the first that takes the mob is where the next
    // search may start, as long as nothing has freed a cell meanwhile.
    bool learn = false;
    const uint32_t first = FirstCellToTry(mob, &learn);
    // Taken before the first move, so that a cell freed by world code during the search shows up
    // as a changed stamp.
    const uint64_t stamp = CellsFreedStamp();
    uint32_t cell = first;
    for (; cell < cells; ++cell) {
      // World code run by an earlier try may have deleted the mob or placed it itself; either ends
      // the search.
      if (!ValueIsTrue(held.held[1]) || !GetMob(mob.data) || MobHasTrueLoc(mob.data)) break;
      Value turf = MakeTurfValue(cell);
      const Appearance* a = GetAppearanceById(TurfAppearance(turf));
      // A dense turf is passed over without asking its Enter.
      if (!a || (a->flags & 0x2)) continue;
      if (TryMove(mob, mob, turf)) break;
    }
    // If cells 0 to 4 refuse and 5 accepts, start becomes 5, not 6: cell 5 is tried again next
    // time, since it has not refused yet. When no cell accepts, start is the cell count. A stamp
    // that moved meanwhile, here or in a nested login, voids the lesson.
    if (learn && CellsFreedStamp() == stamp && Filled.stamp == stamp) Filled.start = cell;
    if (!ValueIsTrue(held.held[1])) return Number(1);
  }
  // The client is read afresh because the mob may have lost it while its moves ran world code.
  if (const MobRecord* now = GetMob(mob.data); now && now->clientIndex != 0xFFFF)
    SetClientStatObj(now->clientIndex, mob);
  return Number(1);
}

void DefaultMobLogout(const Value& mob) {
  MobRecord* m = mob.type == kValMob ? GetMob(mob.data) : nullptr;
  if (!m || m->clientIndex == 0xFFFF) return;
  // Kept in a local, since the mob's own field is reset before the client reference is dropped and
  // the client is kicked.
  uint16_t client = m->clientIndex;
  if (Link* link = GetLink(client)) ClearValue(&link->mob);
  // The mob is looked up again, as clearing the link's reference may have ended it.
  if ((m = GetMob(mob.data))) m->clientIndex = 0xFFFF;
  DecClientRef(client);
  KickClient(client, 0);
}

bool SuspendRunningProc(SuspendForm form, uint8_t kind, uint32_t key, uint16_t reserved, Value heldA, Value heldB) {
  ExecContext* c = Interp.currentContext;
  // Only a frame whose own instruction made the call can be ended by that call's bracket.
  if (!c || c->inCall != kBracketResult || c->proc->src.type == kValErased) {
    CancelWaitReservation(reserved);
    return false;
  }
  // Detaching may raise this count before it fails. Restoring it keeps frames that stay on the C
  // stack from being unwound.
  int32_t unwinds = Interp.pendingUnwinds;
  ProcInstance* chain = form == SuspendForm::kFrameFirst ? DetachSuspendedRun(c) : DetachWaitingCallers(c, nullptr);
  if (!chain) {
    Interp.pendingUnwinds = unwinds;
    CancelWaitReservation(reserved);
    return false;
  }
  // The running frame itself ends when the built-in returns, as its detached callers do.
  ++Interp.pendingUnwinds;
  // The reservation is used up here; the two failure paths above cancel it instead, so it is
  // settled exactly once.
  AddWaitEntry(chain, kind, key, heldA, heldB, 0, reserved);
  return true;
}

Value DefaultTopic(const Value& usr, const Value* args, uint32_t argc) {
  Value href = Arg(args, argc, 0), hrefList = Arg(args, argc, 1), hsrc = Arg(args, argc, 2), given = Arg(args, argc, 3);
  if (ValueIsTrue(hsrc)) {
    // The debug links keep their access check inside the server's handler.
    if (IsInContainer(MakeValue(kPredefDebug, kValText), hrefList)) {
      HandleDebugTopic(usr, hsrc);
      return kNullValue;
    }
    // Only two arguments go on. If hsrc has no Topic of its own, this default runs again with a
    // null hsrc and does not forward a second time.
    const Value forwarded[2] = {IsNullValue(given) ? href : given, hrefList};
    return CallProcByName(usr, kCallAsProc, kPredefTopic, hsrc, forwarded, 2, nullptr, nullptr);
  }
  // Only the six characters of the prefix are compared; the handler gets the whole text.
  if (href.type == kValText && IsLiveString(href.data) && strncmp(GetStringText(href.data), "debug=", 6) == 0)
    HandleDebugCommand(usr, GetStringText(href.data));
  return kNullValue;
}

// ---- verb arguments whose candidates come from a proc ----

Value CallArgumentProc(const char* typed, Value usr, uint16_t proc, Value src, const Value* args, uint32_t argc) {
  Value inlineArgs[8];
  uint32_t n = argc;
  const ProcRecord* rec = GetProc(proc);
  // The typed text is added only when the proc declares exactly one parameter more than it is
  // given: with one argument, a proc of two parameters receives the text second, while a proc of
  // three does not receive it.
  bool addText = rec && ProcParamCount(rec) == argc + 1;
  uint32_t total = n + (addText ? 1 : 0);
  Value* array = total <= 8 ? inlineArgs : (Value*)malloc(total * sizeof(Value));
  if (total && !array) {
    ReportOutOfMemory();
    return kNullValue;
  }
  for (uint32_t i = 0; i < n; ++i) {
    array[i] = args[i];
    IncRefCount(array[i]);
  }
  if (addText) {
    // A null typed text is passed as an empty string, not as null.
    uint32_t id = AddMacroString(typed ? typed : "");
    array[n] = MakeValue(id, kValText);
    IncRefCount(array[n]);
  }
  // The callee counts copies of its own, so the references taken above are still ours to release
  // afterwards.
  Value r = CallProcByNameCopied(usr, kCallAsProc | kCallDetached, proc, src, array, (uint16_t)total, nullptr, nullptr);
  ReleaseValues(array, total);
  if (array != inlineArgs) free(array);
  return r;
}

void AnswerVerbArgument(uint16_t client, const char* typed, const Value& usr, uint32_t kinds, uint16_t proc,
                        const Value& src, const Value* args, uint32_t argc) {
  verbArgCompletionMode = 0;
  Value candidates = CallArgumentProc(typed, usr, proc, src, args, argc);
  // Stays -1, sent as the largest 32-bit number, unless the match sets it.
  int32_t remaining = -1;
  Value match = MatchVerbArgument(usr, typed, kinds, candidates, nullptr, &remaining);
  DecRefCount(candidates);
  SendRefToClient(client, match, (uint32_t)remaining);
  if (!IsNullValue(match)) HoldValueForClient(client, match);   // its reference passes to the client
}

Value MatchVerbArgumentByProc(const char* typed, const Value& usr, uint32_t kinds, uint16_t proc, const Value& src,
                              const Value* args, uint32_t argc) {
  Value candidates = CallArgumentProc(typed, usr, proc, src, args, argc);
  verbArgCompletionMode = 0;
  Value match = MatchVerbArgument(usr, typed, kinds, candidates, nullptr, nullptr);
  // The match has its own reference and outlives the candidates it was found among.
  DecRefCount(candidates);
  return match;
}

void ListVerbArgumentCompletionsByProc(uint16_t client, const char* typed, const Value& usr, uint32_t kinds,
                                       uint16_t proc, const Value& src, const Value* args, uint32_t argc,
                                       char*** names, uint32_t* count) {
  Value candidates = CallArgumentProc(typed, usr, proc, src, args, argc);
  verbArgCompletionMode = 1;
  *names = ListVerbArgumentCompletions(client, typed, kinds, candidates, count);
  DecRefCount(candidates);
}

void SendVerbArgumentCompletions(uint16_t client, const char* typed, const Value& usr, uint32_t kinds, uint16_t proc,
                                 const Value& src, const Value* args, uint32_t argc) {
  // Starts as an empty list; after sending, the names are freed here because the listing hands
  // their ownership over.
  char** names = nullptr;
  uint32_t count = 0;
  ListVerbArgumentCompletionsByProc(client, typed, usr, kinds, proc, src, args, argc, &names, &count);
  SendCompletionList(client, names, count);
  FreeCompletionNames(names, count);
}
