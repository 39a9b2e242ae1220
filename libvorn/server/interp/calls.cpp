// Proc calls by id and by name, and the call instructions outside variable references.
#include "libvorn/server/interp/calls.h"

#include <algorithm>
#include <vector>

#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/records.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/builtins/proclookup.h"
#include "libvorn/server/interp/interp_versions.h"
#include "libvorn/server/interp/support.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typepaths.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/arena.h"
#include "libvorn/utils/debugio.h"

// Starts procs and prepares their arguments. A call by name looks up a proc and goes on to
// CallProcById, which fills a ProcInstance and hands it to ExecuteProc; a name without a proc is
// offered to the installed hooks, then to the built-ins. Argument references move along this path
// and end in the instance, or are released where the path stops. The call instructions take their
// arguments off the context's stack, make the call and finish in Pushed. ExpandArgumentList and
// BindProcArgs turn a list into parameters through the shared BindListItems.
InterpHooks* InstalledInterpHooks = nullptr;

namespace {

// The copied argument blocks of CallProcByName; calls end in reverse order of their start, so
// each block is the arena's newest when it is given back.
Arena ArgArena;

// Answers an empty text for 0xFFFF or an id that is not live, so the result can go straight to a
// %s.
const char* NameText(uint32_t name) {
  const char* s = name != 0xFFFF && IsLiveString(name) ? GetStringText(name) : nullptr;
  return s ? s : "";
}

// Settles who owns a finished result: without a callback the reference passes to *out; with one
// the callback only borrows it, the reference is dropped here and *out becomes null. out may point
// at the variable passed as result, since result is a copy.
void GiveResult(Value result, ProcResultCallback callback, void* data, Value* out) {
  if (callback) {
    callback(result, data);
    DecRefCount(result);
    *out = kNullValue;
    return;
  }
  *out = result;
}

}  // namespace

Value CallProcById(Value usr, uint8_t flags, uint16_t proc, uint8_t superLevel, Value src, Value* args,
                   uint32_t argc, ProcResultCallback callback, void* data) {
  if (proc == 0xFFFF) {
    DecRefValues(args, argc);
    if (callback) callback(kNullValue, data);
    return kNullValue;
  }
  ProcInstance inst;
  inst.procId = proc;
  inst.flags = flags;
  inst.superLevel = superLevel;
  inst.usr = usr;
  inst.src = src;
  // The instance holds references of its own to usr and src; the arguments' references are moved
  // instead, so they are not counted again.
  TakeValueRef(usr);
  TakeValueRef(src);
  inst.serial = ++Interp.instanceSerial;
  inst.callback = callback;
  inst.callbackData = data;
  // The arguments' references move into the instance's pool (its inline places when they fit).
  if (argc && argc <= ValueSmallArray::kInlinePlaces) {
    inst.args = inst.pool.inlinePlaces;
    inst.pool.inlineUsed = (uint16_t)argc;
    for (uint32_t i = 0; i < argc; ++i) inst.args[i] = args[i];
  } else {
    inst.args = argc ? inst.pool.ReserveCopy(args, argc) : nullptr;
  }
  // Without a block (no arguments, or ReserveCopy gave null) argCount is left alone and the
  // references are released here, because the instance did not take them.
  if (inst.args) inst.argCount = argc;
  else DecRefValues(args, argc);
  return ExecuteProc(&inst);
}

Value CallByNameWithCallback(Value usr, uint8_t flags, uint32_t name, Value src, Value* args, uint32_t argc,
                             ProcResultCallback callback, void* data) {
  uint8_t depth = 0;
  bool notOwner = false;
  // Only the two search bits of flags steer the lookup; the full flags go on to the call.
  uint16_t found = FindProcForValue(flags & (kSearchIdArrays | kSearchMethodTable), name, &depth, src, &notOwner, false);
  if (!flags) BugPrintf("Missing proc type in CallByNameWithCallback()\n");
  if (found != 0xFFFF) return CallProcById(usr, flags, found, 0, src, args, argc, callback, data);
  Value result = kNullValue;
  if (InstalledInterpHooks) {
    // A test seam: the hooks see every call the world does not define and may stand for it.
    ProcCall call{usr, flags, true, name, src, args, (uint16_t)argc};
    // CallProc runs before HandlesProc is asked, so the hooks see even the calls they decline; the
    // result of a declined call is dropped below and the lookup goes on.
    result = InstalledInterpHooks->CallProc(call);
    if (InstalledInterpHooks->HandlesProc(call)) {
      // The hooks were only lent the arguments, so the references this function took over are
      // released here.
      DecRefValues(args, argc);
      if (flags & kCallNoResult) ClearValue(&result);
      GiveResult(result, callback, data, &result);
      return result;
    }
    ClearValue(&result);
  }
  if ((flags & kCallAsProc) && !IsNullValue(src)) {
    // The built-in releases the arguments and gives the result to the callback itself.
    uint8_t handled = 0;
    result = CallBuiltinProc(usr, flags, name, src, args, argc, callback, data, &handled);
    // Cleared after the call, since the built-in has run for its effects whether or not a result
    // is wanted.
    if (flags & kCallNoResult) ClearValue(&result);
    if (!handled && WorldAtLeast(qzver::kUndefinedProcError)) {
      uint32_t path = GetTypePath(src);
      RuntimeErrorF("undefined proc or verb %s/%s().\n", NameText(path), NameText(name));
    }
    // Only the answer 2 in handled lets an argument-list call through without this error.
    if ((flags & kCallArgList) && handled != 2) RuntimeError("illegal use of list2args() or named parameters");
    return result;
  }
  // Nothing ran, so the arguments are still owned here. With a callback the answer is a quiet
  // null; without one, a null src is reported, while a non-null src without kCallAsProc just gives
  // null.
  DecRefValues(args, argc);
  if (callback) {
    callback(kNullValue, data);
    return kNullValue;
  }
  if (IsNullValue(src)) RuntimeErrorF("Cannot execute null.%s().", NameText(name));
  return kNullValue;
}

Value CallProcByName(Value usr, uint8_t flags, uint32_t nameId, Value src, const Value* args, uint16_t argc,
                     ProcResultCallback callback, void* data) {
  CountedArgCopy copy(ArgArena, args, argc);
  // From here the references in the copy belong to the call; the destructor gives back only the
  // block.
  if (!copy.ok) return kNullValue;
  return CallByNameWithCallback(usr, flags, nameId, src, copy.values, argc, callback, data);
}

// ---- argument lists ----

namespace {

uint32_t ArgListLength(Value list) {
  if (list.type == kValList) {
    ListRecord* rec = GetList(list.data);
    return rec ? rec->count : 0;
  }
  return ListValueLength(list);
}

Value ArgListItem(Value list, uint32_t i) {
  if (list.type == kValList) {
    ListRecord* rec = GetList(list.data);
    return rec && i < rec->count ? rec->items[i] : kNullValue;
  }
  // i counts from 0 but ListGetItem from 1, so item 0 is asked for as 1.
  return ListGetItem(list, i + 1);
}

// The binding of both forms: each bound value goes through store(slot, value); the first error
// ends it and is answered (null when none). names may be null (no parameter has a name).
template <typename Store>
const char* BindListItems(Value list, const uint32_t* names, uint32_t n, uint32_t* firstNamed, Store store,
                          std::string* error) {
  *firstNamed = n;
  // The length is read once; ArgListItem answers null for an ordinary list's index that is no
  // longer in range.
  uint32_t count = ArgListLength(list);
  bool named = false;
  for (uint32_t i = 0, at = 0; i < count; ++i) {
    Value item = ArgListItem(list, i);
    bool found = false;
    // A text counts as named only if the list associates a value with it; a plain text is
    // positional.
    Value value = item.type == kValText ? ListAssocFind(list, item, &found) : kNullValue;
    if (found) {
      named = true;
      uint32_t j = 0;
      while (names && j < n && names[j] != item.data) ++j;
      // Names are matched by string id, not by text. With parameters x, y, z the list (5, "z" = 7)
      // puts 5 in slot 0 and 7 in slot 2, leaves slot 1 untouched and sets *firstNamed to 2.
      if (!names || j >= n) {
        const char* name = IsLiveString(item.data) ? GetStringText(item.data) : "";
        *error = std::string("bad arg name '") + (name ? name : "") + "'";
        // This message lives in *error, while the other two are literals; a caller must keep
        // *error alive as long as it uses the answer.
        return error->c_str();
      }
      store(j, value);
      if (j < *firstNamed) *firstNamed = j;
    } else if (named) {
      return "positional parameters must precede all named args";
    } else {
      if (at == n) return "too many args";
      store(at++, item);
    }
  }
  return nullptr;
}

// The names of a proc's parameters; empty when its world has none (before 306).
std::vector<uint32_t> ParamNames(const ProcRecord* rec, uint32_t n) {
  std::vector<uint32_t> names;
  uint32_t words = ProcArgWordsForWorld();
  IdArrayRecord* ids = rec && rec->arguments != 0xFFFF ? GetIdArrayIds(rec->arguments) : nullptr;
  if (words < 3 || !ids) return names;
  // Each parameter takes a group of words with its name id third: with 4 words per parameter,
  // parameter 1 has its name at 1 * 4 + 2 = 6. A short array ends the names early.
  for (uint32_t i = 0; i < n && i * words + 2 < ids->count; ++i) names.push_back(ids->ids[i * words + 2]);
  return names;
}

}  // namespace

void BindProcArgs(Value list, Value* out, const uint32_t* names, uint32_t n, uint32_t* firstNamed) {
  for (uint32_t i = 0; i < n; ++i) out[i] = kNullValue;
  std::string text;
  const char* error = BindListItems(list, names, n, firstNamed, [out](uint32_t j, Value v) { out[j] = v; }, &text);
  if (error) RuntimeError(error);
}

void ExpandArgumentList(ProcInstance* inst, const ProcRecord* rec, std::string* error) {
  inst->flags &= (uint8_t)~kCallArgList;
  Value list = kNullValue;
  if (inst->argCount) {
    list = inst->args[0];
    // The list's reference moves to the local, so binding a value into slot 0 does not release the
    // list while it is still being read.
    inst->args[0] = kNullValue;
  }
  uint32_t n = ProcParamCount(rec);
  std::vector<uint32_t> names = ParamNames(rec, n);
  // A proc that declares no parameters gets one slot per list item; it has no names, so a named
  // item is then a binding error.
  if (!n) n = ArgListLength(list);
  Value* slots = inst->pool.Grow(inst->args, std::max(n, inst->argCount));
  if (slots) {
    // The added places must be null before binding, because the store below releases whatever a
    // slot held. With 3 parameters and 1 argument, slots 1 and 2 are cleared.
    for (uint32_t i = inst->argCount; i < n; ++i) slots[i] = kNullValue;
    inst->args = slots;
    inst->argCount = std::max(n, inst->argCount);
    uint32_t firstNamed;
    const char* e = BindListItems(list, names.empty() ? nullptr : names.data(), n, &firstNamed,
                                  [slots](uint32_t j, Value v) {
                                    // The new value is counted before the old one is released, and
                                    // a named item may replace one already bound by position.
                                    IncRefCount(v);
                                    Value old = slots[j];
                                    slots[j] = v;
                                    DecRefCount(old);
                                  }, error);
    // The bad-name message is already in *error; only the literal messages need copying.
    if (e && e != error->c_str()) *error = e;
  }
  // Released last: the bound values now have references of their own.
  DecRefCount(list);
}

// ---- the call instructions ----

namespace {

constexpr uint32_t kInlineArgs = 16;

// The n entries at the stack's top leave it (their references move into args); pc is on the
// last operand.
struct TakenArgs {
  Value inlineArgs[kInlineArgs];
  std::vector<Value> more;
  // Points into the struct itself for up to 16 arguments, so a TakenArgs must be filled in place
  // and not copied.
  Value* values = inlineArgs;
  uint32_t count = 0;
};

// Checks the depth before popping, so on failure the stack is unchanged. With stackTop 5 and n 2,
// entries 3 and 4 become arguments 0 and 1, keeping push order. TakenArgs releases nothing itself:
// the caller must hand the references on or release them.
bool TakeArgs(ExecContext* c, uint32_t n, TakenArgs* out) {
  if (n > c->stackTop) {
    RuntimeErrorF("QORVA Error: bad instruction: %hu", (unsigned short)c->code[c->pc]);
    return false;
  }
  if (n > kInlineArgs) {
    out->more.resize(n);
    out->values = out->more.data();
  }
  c->stackTop = (uint16_t)(c->stackTop - n);
  for (uint32_t i = 0; i < n; ++i) {
    out->values[i] = c->stack[c->stackTop + i];
    c->stack[c->stackTop + i] = kNullValue;
  }
  out->count = n;
  return true;
}

// After a call made by an instruction: the result is pushed unless the run left the C stack.
int Pushed(ExecContext* c, Value r) {
  // Once another context is current, c is not touched again and the result has no stack to go to,
  // so it is released.
  if (Interp.currentContext != c) {
    DecRefCount(r);
    return kOpLeft;
  }
  PushContextValue(c, r);
  return AfterCall(c) ? kOpEnds : kOpNext;
}

// The proc value lies below its arguments, so they come off first. It may be a proc or a text
// naming one. Until CallProcById takes the arguments over, every early exit after TakeArgs has to
// release them.
int OpCallProcValue(ExecContext* c) {
  uint16_t n = c->code[++c->pc];
  TakenArgs args;
  if (!TakeArgs(c, n, &args)) return kOpNext;
  if (!c->stackTop) {
    DecRefValues(args.values, args.count);
    RuntimeErrorF("QORVA Error: bad instruction: %hu", (unsigned short)n);
    return kOpNext;
  }
  Value p = c->stack[--c->stackTop];
  c->stack[c->stackTop] = kNullValue;
  uint16_t proc = 0xFFFF;
  if (p.type == kValText) {
    Value named = TextToPath(p.data);
    if (named.type == kValProc) proc = TypeIdOfData(named.data);
  } else if (p.type == kValProc) {
    proc = TypeIdOfData(p.data);
  }
  DecRefCount(p);
  if (proc == 0xFFFF || !GetProc(proc)) {
    DecRefValues(args.values, args.count);
    RuntimeError("bad proc");
    return kOpNext;
  }
  c->inCall = kBracketResult;
  Value r = CallProcById(c->proc->usr, kCallAsProc, proc, 0, kNullValue, args.values, args.count, nullptr, nullptr);
  return Pushed(c, r);
}

int OpCallGlobalProc(ExecContext* c) {
  uint16_t n = c->code[++c->pc];
  uint16_t proc = c->code[++c->pc];
  TakenArgs args;
  if (!TakeArgs(c, n, &args)) return kOpNext;
  c->inCall = kBracketResult;
  // An id of 0xFFFF runs nothing: CallProcById releases the arguments and answers null.
  Value r = CallProcById(c->proc->usr, kCallAsProc, proc, 0, kNullValue, args.values, args.count, nullptr, nullptr);
  return Pushed(c, r);
}

// The parent proc with the running proc's arguments copied, or with n arguments.
int OpCallParent(ExecContext* c) {
  uint16_t op = c->code[c->pc];
  ProcInstance* inst = c->proc;
  uint8_t flags = inst->flags & kCallPassOnMask;
  c->inCall = kBracketResult;
  Value r;
  if (op == qzop::kCallParentSame) {
    r = CallMethod(inst, flags, inst->args, inst->argCount);
  } else {
    TakenArgs args;
    if (!TakeArgs(c, c->code[++c->pc], &args)) return kOpNext;
    r = CallMethod(inst, flags, args.values, args.count);
    // CallMethod leaves the caller's references alone, so the taken arguments are released here.
    DecRefValues(args.values, args.count);
  }
  return Pushed(c, r);
}

// The running proc again with its own arguments copied, or with n arguments.
int OpCallSelf(ExecContext* c) {
  uint16_t op = c->code[c->pc];
  ProcInstance* inst = c->proc;
  uint8_t flags = inst->flags & kCallPassOnMask;
  c->inCall = kBracketResult;
  Value r;
  if (op == qzop::kCallSelfSame) {
    // The running instance still owns its arguments, so this form must pass copies.
    r = CallProcByNameCopied(inst->usr, flags, inst->procId, inst->src, inst->args, (uint16_t)inst->argCount,
                             nullptr, nullptr);
  } else {
    TakenArgs args;
    if (!TakeArgs(c, c->code[++c->pc], &args)) return kOpNext;
    // CallProcById takes these references over, so unlike in OpCallParent no release follows.
    r = CallProcById(inst->usr, flags, inst->procId, 0, inst->src, args.values, args.count, nullptr, nullptr);
  }
  return Pushed(c, r);
}

// The table is zero until filled, so the entries can be set while the library's statics start.
const bool kCallHandlersSet = [] {
  OpHandlers[qzop::kCallValue] = OpCallProcValue;
  OpHandlers[qzop::kCallGlobal] = OpCallGlobalProc;
  // Both forms share a handler, which tells them apart by the opcode word at pc.
  OpHandlers[qzop::kCallParentSame] = OpCallParent;
  OpHandlers[qzop::kCallParent] = OpCallParent;
  OpHandlers[qzop::kCallSelfSame] = OpCallSelf;
  OpHandlers[qzop::kCallSelf] = OpCallSelf;
  return true;
}();

}  // namespace

CountedArgCopy::CountedArgCopy(Arena& arena, const Value* args, uint16_t argc)
    : arena_(arena), bytes_((int)(argc * sizeof(Value))) {
  // No arguments means no block: values stays null, ok stays true and the destructor has nothing
  // to free.
  if (!argc) return;
  values = (Value*)arena_.Alloc(bytes_);
  if (!values) {
    RuntimeError("Out of memory!");
    ok = false;
    return;
  }
  for (int i = (int)argc - 1; i >= 0; --i) {
    values[i] = args[i];
    IncRefCount(values[i]);
  }
}

CountedArgCopy::~CountedArgCopy() {
  // Frees the block with the size it was allocated with and leaves the references alone, as the
  // call has taken them over.
  if (values) arena_.Free(bytes_, values);
}

