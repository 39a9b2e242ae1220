// The file instructions of world code: writing a text to a file, reading a file as a text,
// copying files, resources and trees, deleting files and trees, and listing a directory. Every
// path passes the server's file-access check first and is opened as the path the check allows.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/icons/iconcache.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/interp/fileaccess.h"
#include "libvorn/server/interp/stackops.h"
#include "libvorn/server/interp/support.h"
#include "libvorn/server/savefile/sfile.h"
#include "libvorn/server/session/lifecycle.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/worldrsc.h"

using namespace interp;

std::string CheckedPath(const char* path, int mode) {
  std::string canonical;
  if (!path || !CheckFileAccess(path, mode, &canonical)) return std::string();
  return canonical.empty() ? std::string(path) : canonical;
}

std::string FullPathOf(const Value& v) {
  if (v.type != kValText && v.type != kValFile) return std::string();
  const char* full = MakeFullPath(GetStringText(v.data));
  return full ? full : "";
}

namespace {

bool IsPathValue(const Value& v) { return v.type == kValText || v.type == kValFile; }

int OpText2file(ExecContext* c) {
  Value file = Pop(c);
  uint32_t name = IsPathValue(file) ? file.data : 0xFFFF;
  bool ok = name != 0xFFFF && AppendTextToFile(TextOf(Top(c)), name, true);
  DecRefCount(file);
  ReplaceTop(c, MakeFloatValue(ok ? 1.0f : 0.0f));
  return kOpNext;
}

int OpFile2text(ExecContext* c) {
  Value r = kNullValue;
  if (FILE* f = OpenValueFile(Top(c), "rt")) {
    std::string text;
    char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0)
      for (size_t i = 0; i < n; ++i)
        if (block[i] != '\r' && block[i] != 0) text += block[i];
    fclose(f);
    r = NewText(text);
  }
  ReplaceTop(c, r);
  return kOpNext;
}

// The source of fcopy as a path text, a resource or a datum; false for a kind that cannot be
// copied ("bad file").
bool FcopySource(ExecContext* c, const Value& src, Value* out) {
  switch (src.type) {
    case kValText: case kValResource:
      *out = src;
      IncRefCount(*out);
      return true;
    case kValFile:
      *out = TextValue(src.data);
      return true;
    case kValHeapObject: {
      uint16_t index = WorldCtx() ? GetIconResourceId(WorldCtx()->icons, src) : 0xFFFF;
      *out = MakeValue(index, kValResource);
      return true;
    }
    case kValSavefile:
      *out = TextValue(GetSavefileName(src.data));
      return true;
    case kValDatum:
      if (DatumFlagsByte(src.type, src.data) & 0x02) {
        *out = CallProcByName(kNullValue, 0x02, kPredefRscFile, src, nullptr, 0, nullptr, nullptr);
        (void)c;
      } else {
        *out = src;
        IncRefCount(*out);
      }
      return true;
    default:
      return false;
  }
}

// The bytes of a resource into the destination path; false when any part failed.
bool CopyResource(const Value& src, const std::string& destination) {
  WorldResources* rs = WorldCtx() ? WorldCtx()->resources : nullptr;
  ResourceCache* cache = nullptr;
  CacheEntry* entry = rs ? rs->EntryAndCacheAt(src.data, &cache) : nullptr;
  if (!entry || !cache) return false;
  FILE* out = OpenCopyTarget(destination.c_str(), nullptr);
  if (!out) return false;
  bool ok = cache->DumpEntry(entry, out, 0);
  UnlockFile(out);
  ok = fclose(out) == 0 && ok;
  return ok;
}

// A file to the destination path in blocks of 256 bytes; true when the whole source came over.
bool CopyPlainFile(const std::string& source, const std::string& destination) {
  FILE* in = fopen(source.c_str(), "rb");
  if (!in) return false;
  FILE* out = OpenCopyTarget(destination.c_str(), in);
  if (!out) {
    fclose(in);
    return false;
  }
  char block[256];
  bool ok = true;
  size_t n;
  while ((n = fread(block, 1, sizeof block, in)) > 0)
    if (fwrite(block, 1, n, out) != n) {
      ok = false;
      break;
    }
  ok = ok && !ferror(in);
  UnlockFile(out);
  ok = fclose(out) == 0 && ok;
  fclose(in);
  return ok;
}

int OpFcopy(ExecContext* c) {
  Value dst = Pop(c);
  CountedProcState hold;   // both stay held (and are released at the end) while RscFile may run
  hold.held[0] = dst;
  Value src = kNullValue;
  if (!FcopySource(c, Top(c), &src)) RuntimeError("bad file");
  hold.held[1] = src;
  if (!IsPathValue(hold.held[0])) RuntimeError("bad file");
  const char* srcText = TextOf(hold.held[1]);
  const char* dstText = GetStringText(hold.held[0].data);
  size_t sl = strlen(srcText), dl = strlen(dstText);
  bool ok = false;
  std::string dstPath = FullPathOf(hold.held[0]);
  if (hold.held[1].type == kValText && sl && dl && srcText[sl - 1] == '/' && dstText[dl - 1] == '/') {
    FlushSavefile(0xFFFF);
    std::string to = CheckedPath(dstPath.c_str(), 1);
    std::string from = to.empty() ? std::string() : CheckedPath(FullPathOf(hold.held[1]).c_str(), 1);
    if (!from.empty()) {
      // The destination's own directory is made first; the tree walk makes those below it.
      if (to.back() != '/') to += '/';
      MakeDirs(to.c_str());
      while (from.size() > 1 && from.back() == '/') from.pop_back();
      while (to.size() > 1 && to.back() == '/') to.pop_back();
      ok = CopyFileTree(from.c_str(), to.c_str()) == 1;
    }
  } else {
    std::string to = CheckedPath(dstPath.c_str(), 1);
    if (!to.empty()) {
      if (hold.held[1].type == kValResource) {
        ok = CopyResource(hold.held[1], to);
      } else if (hold.held[1].type == kValText) {
        FlushSavefile(0xFFFF);
        std::string from = CheckedPath(FullPathOf(hold.held[1]).c_str(), 1);
        ok = !from.empty() && CopyPlainFile(from, to);
      }
    }
  }
  ReplaceTop(c, MakeFloatValue(ok ? 1.0f : 0.0f));
  return kOpNext;
}

// A tree is removed without following the links inside it.
int OpFdel(ExecContext* c) {
  const Value& f = Top(c);
  if (!IsPathValue(f)) RuntimeError("bad file");
  std::string path = FullPathOf(f);
  const char* given = GetStringText(f.data);
  // The full form drops a trailing '/': the tree form is the text's, not the path's.
  bool tree = given && *given && given[strlen(given) - 1] == '/';
  std::string allowed = CheckedPath(path.c_str(), 2);
  Value r = kNullValue;
  if (!allowed.empty()) {
    FreeSavefilesUnder(allowed.c_str());
    if (tree && allowed.back() != '/') allowed += '/';
    r = MakeFloatValue(RemoveTree(allowed.c_str()) ? 1.0f : 0.0f);
  }
  ReplaceTop(c, r);
  return kOpNext;
}

int OpFlist(ExecContext* c) {
  std::string path = FullPathOf(Top(c));
  const char* given = TextOf(Top(c));
  if (Top(c).type == kValFile) given = GetStringText(Top(c).data);
  bool dir = given && *given && given[strlen(given) - 1] == '/';
  std::string allowed = CheckedPath(path.c_str(), 0);
  Value r = kNullValue;
  if (!allowed.empty()) {
    if (dir && allowed.back() != '/') allowed += '/';
    char** names = nullptr;
    int n = ListDirectory(allowed.c_str(), &names, 0);
    uint32_t id = AllocateList(n > 0 ? (uint32_t)n : 0);
    ListRecord* list = GetList(id);
    for (int i = 0; i < n; ++i) {
      BackslashesToSlashes(names[i]);
      if (list) list->items[i] = NewText(names[i]);
      free(names[i]);
    }
    free(names);
    r = MakeValue(id, kValList);
  }
  ReplaceTop(c, r);
  return kOpNext;
}

int OpShutdown(ExecContext* c) {
  (void)c;
  ScheduleShutdown();
  return kOpNext;
}

const bool kFileHandlersSet = [] {
  OpHandlers[qzop::kText2file] = OpText2file;
  OpHandlers[qzop::kFile2text] = OpFile2text;
  OpHandlers[qzop::kFcopy] = OpFcopy;
  OpHandlers[qzop::kFdel] = OpFdel;
  OpHandlers[qzop::kFlist] = OpFlist;
  OpHandlers[qzop::kShutdown] = OpShutdown;
  return true;
}();

}  // namespace
