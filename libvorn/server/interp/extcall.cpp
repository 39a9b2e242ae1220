#include "libvorn/server/interp/extcall.h"

#include <dlfcn.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/atomiter.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/icons/iconcache.h"
#include "libvorn/server/interp/calls.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/fileaccess.h"
#include "libvorn/server/interp/stackops.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/world/loader.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/worldrsc.h"

using namespace interp;

void* (*OpenSharedLibrary)(const char* path) = DlOpen;

namespace {

// One load attempt: the library text world code gave, the path that was opened and the handle
// (null when the load failed, so that it is not tried again).
struct LoadedLibrary {
  std::string name;
  std::string path;
  void* handle;
};
std::vector<LoadedLibrary> Libraries;

using ExternalFunction = const char* (*)(int argc, char** argv);

const LoadedLibrary* FindLibrary(const std::string& name) {
  for (const LoadedLibrary& l : Libraries)
    if (strcasecmp(l.name.c_str(), name.c_str()) == 0) return &l;
  return nullptr;
}

bool WorldTrusted() { return Loader().trustLibs > 0; }

// The table entry of the library text, loading it on first use.
const LoadedLibrary& ResolveLibrary(const std::string& name) {
  if (const LoadedLibrary* known = FindLibrary(name)) return *known;
  std::string path = name;
  const char* inBin = IsSafeRelativePath(name.c_str()) ? SystemBinPath(name.c_str()) : nullptr;
  if (inBin && FileExists(inBin)) {
    // By its full path: a bare name would make the loader search its own directories.
    path = inBin;
  } else if (GlobalServer && !WorldTrusted()) {
    std::string question = "Allow access to library '" + name + "'?";
    if (!QuerySupervisor(question.c_str(), "Safe Mode")) RuntimeError("Safety violation: tried to use external call()");
  }
  Libraries.push_back({name, path, OpenSharedLibrary(path.c_str())});
  return Libraries.back();
}

// The proc name of Y for the object form: a proc value's name, else Y's own text.
uint32_t ProcNameOf(const Value& y) {
  if (y.type == kValProc) {
    Value name = ReadBuiltinVar(y, kPredefName);
    if (name.type == kValText) return name.data;
    ProcRecord* rec = GetProc(y.data);
    return rec ? rec->name : 0xFFFF;
  }
  return y.type == kValText ? y.data : 0xFFFF;
}

}  // namespace

uint32_t ProcNameOfValue(const Value& y) { return ProcNameOf(y); }

namespace {

Value RunningUsr() {
  ExecContext* c = Interp.currentContext;
  return c && c->proc ? c->proc->usr : kNullValue;
}

}  // namespace

Value CallExternalLibrary(Value x, Value y, const Value* args, uint32_t count) {
  if (x.type != kValText) {
    std::vector<Value> copies(args, args + count);
    IncRefValues(copies.data(), count);
    return CallByNameWithCallback(RunningUsr(), 3, ProcNameOf(y), x, copies.data(), count, nullptr, nullptr);
  }
  std::string library = TextOf(x);
  std::string function = TextOf(y);
  if (library.empty() || function.empty()) return kNullValue;
  std::vector<std::string> texts;
  texts.reserve(count);
  for (uint32_t i = 0; i < count; ++i) texts.push_back(TextOf(args[i]));
  const LoadedLibrary& lib = ResolveLibrary(library);
  // Formatted here: a long path must not be cut to a fixed buffer.
  if (!lib.handle) RuntimeError(("Unable to load library " + lib.path).c_str());
  const char* symbol = function.c_str() + (function[0] == '@' ? 1 : 0);
  dlerror();
  auto fn = (ExternalFunction)DlSym(lib.handle, symbol);
  if (!fn) {
    char* why = DlError();
    std::string message = why ? why : "undefined symbol";
    free(why);
    RuntimeError(message.c_str());
  }
  std::vector<char*> argv;
  for (std::string& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  const char* result = fn((int)count, argv.data());
  return result ? TextValue(AddString(result)) : kNullValue;
}

Value CallExternalLibraryWithList(Value x, Value y, Value list) {
  std::vector<Value> items;
  items.reserve(ListValueLength(list));
  AtomIterState it;
  AtomIterInit(&it, list.type, list.data);
  Value e;
  while (AtomIterNext(&it, &e, 0)) {
    items.push_back(e);
    IncRefCount(e);
  }
  Value r = kNullValue;
  try {
    r = CallExternalLibrary(x, y, items.data(), (uint32_t)items.size());
  } catch (...) {
    DecRefValues(items.data(), (uint32_t)items.size());
    throw;
  }
  DecRefValues(items.data(), (uint32_t)items.size());
  return r;
}

void ReleaseExternalLibraries() {
  for (LoadedLibrary& l : Libraries)
    if (l.handle) dlclose(l.handle);
  Libraries.clear();
}

Value ToResourceValue(Value v) {
  switch (v.type) {
    case kValResource:
      return v;
    case kValText: case kValFile: {
      const char* name = GetStringText(v.data);
      if (!name) return kNullValue;
      std::string path = CheckedPath(FullPathOf(v).c_str(), 1);
      if (path.empty()) return kNullValue;
      FILE* f = fopen(path.c_str(), "rb");
      if (!f) return kNullValue;
      WorldResources* rs = EnsureWorldResources();
      uint32_t index = rs ? rs->AddFile(name, f) : kNoResourceIndex;
      fclose(f);
      if (index != kNoResourceIndex) return MakeValue(index, kValResource);
      IncRefCount(v);
      return v;
    }
    case kValDatum:
      if (DatumFlagsByte(v.type, v.data) & 0x02)
        return CallProcByName(kNullValue, 0x02, kPredefRscFile, v, nullptr, 0, nullptr, nullptr);
      return kNullValue;
    case kValHeapObject: {
      uint16_t index = WorldCtx() ? GetIconResourceId(WorldCtx()->icons, v) : 0xFFFF;
      return MakeValue(index, kValResource);
    }
    default:
      return kNullValue;
  }
}

namespace {

// The end of a call bracket: the result pushed unless the run left the C stack meanwhile.
int PushCallResult(ExecContext* c, Value r) {
  if (Interp.currentContext != c) {
    DecRefCount(r);
    return kOpLeft;
  }
  PushContextValue(c, r);
  return AfterCall(c) ? kOpEnds : kOpNext;
}

// A library call sets no call bracket (a callee that sleeps leaves this run alone); call() of a
// proc on an object (call_path) is a call bracket and takes X off the stack first, so that a
// resumed run receives the result in its place.
int OpCallLibrary(ExecContext* c) {
  bool bracket = c->code[c->pc] == qzop::kCallPath;
  uint16_t n = c->code[++c->pc];
  uint32_t base = c->stackTop - n - 2u;
  // Y and the arguments leave the stack; they stay held here until the call returns.
  std::vector<Value> held(c->stack + base + 1, c->stack + c->stackTop);
  for (uint32_t i = base + 1; i < c->stackTop; ++i) c->stack[i] = kNullValue;
  c->stackTop = (uint16_t)(base + 1);
  struct Release {
    std::vector<Value>& v;
    Value x = kNullValue;
    ~Release() {
      DecRefValues(v.data(), (uint32_t)v.size());
      DecRefCount(x);
    }
  } release{held};
  if (bracket && Top(c).type != kValText) {
    release.x = Pop(c);
    c->inCall = kBracketResult;
    return PushCallResult(c, CallExternalLibrary(release.x, held[0], held.data() + 1, n));
  }
  ReplaceTop(c, CallExternalLibrary(Top(c), held[0], held.data() + 1, n));
  return kOpNext;
}

// A library call with the list's elements, or the proc named N called on X with L as its
// argument list.
int OpCallPathList(ExecContext* c) {
  Value l = Pop(c);
  Value n = Pop(c);
  struct Release {
    Value a, b, x = kNullValue;
    ~Release() {
      DecRefCount(a);
      DecRefCount(b);
      DecRefCount(x);
    }
  } release{l, n};
  if (Top(c).type == kValText) {
    ReplaceTop(c, CallExternalLibraryWithList(Top(c), n, l));
    return kOpNext;
  }
  release.x = Pop(c);
  Value list = l;
  IncRefCount(list);   // the call takes over this reference
  c->inCall = kBracketResult;
  Value r = CallByNameWithCallback(c->proc->usr, kCallAsVerb | kCallAsProc | kCallArgList, ProcNameOfValue(n),
                                   release.x, &list, 1, nullptr, nullptr);
  return PushCallResult(c, r);
}

int OpCallLibraryList(ExecContext* c) {
  Value l = Pop(c);
  Value y = Pop(c);
  struct Release {
    Value a, b;
    ~Release() {
      DecRefCount(a);
      DecRefCount(b);
    }
  } release{l, y};
  ReplaceTop(c, CallExternalLibraryWithList(Top(c), y, l));
  return kOpNext;
}

int OpFcopyRsc(ExecContext* c) {
  ReplaceTop(c, ToResourceValue(Top(c)));
  return kOpNext;
}

int OpShellAllowed(ExecContext* c) {
  bool allowed = GetSafetyLevel() == kSafetyTrusted || QuerySupervisor(nullptr, nullptr);
  PushNumber(c, allowed ? 1.0f : 0.0f);
  return kOpNext;
}

const bool kExternalHandlersSet = [] {
  OpHandlers[qzop::kCallLibrary] = OpCallLibrary;
  OpHandlers[qzop::kCallPath] = OpCallLibrary;
  OpHandlers[qzop::kCallLibraryList] = OpCallLibraryList;
  OpHandlers[qzop::kCallPathList] = OpCallPathList;
  OpHandlers[qzop::kFcopyRsc] = OpFcopyRsc;
  OpHandlers[qzop::kShellAllowed] = OpShellAllowed;
  return true;
}();

}  // namespace
