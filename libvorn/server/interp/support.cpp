// Interpreter support routines.
#include "libvorn/server/interp/support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <strings.h>

#include "libvorn/builder/value.h"
#include "libvorn/icons/imageload.h"
#include "libvorn/script/qzsobject.h"
#include "libvorn/script/qzsvalue.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/exec.h"
#include "libvorn/server/session/vornserver.h"
#include "libvorn/server/session/worldport.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/appearancelookup.h"
#include "libvorn/server/world/creation.h"
#include "libvorn/server/world/iconresource.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/refobject.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/tags.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/worldrsc.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/builder/worldflags.h"
#include "libvorn/utils/paths.h"

// ---- types ----

int IsOfType(Value v, Value t) {
  // Both sides are turned into type paths before the comparison, so v may be an instance or a
  // type, and t may itself be an instance whose type is meant.
  Value vt = TypePathOfValue(v);
  if (t.type == kValMobType) {
    MobTypeRecord* mt = GetMobType(t.data);
    if (!mt || vt.type != kValObjType) return 0;
    // A mob type is swapped for the object type its record names, so the ancestry test below
    // covers mobs too. A missing record, or a v whose path is not an object type, has already
    // answered 0.
    t = Value{kValObjType, {0, 0, 0}, mt->objectType};
  } else {
    t = TypePathOfValue(t);
  }
  // Two object types match when t is found in the chain of vt, so a derived type counts as its
  // ancestor. Other kinds of type have no chain here and must be equal.
  if (t.type == kValObjType && vt.type == kValObjType) {
    return TypeChainHas(vt.data, t.data) ? 1 : 0;
  }
  return ValuesEqual(vt, t) ? 1 : 0;
}

// ---- the world-wide search by type ----

namespace {

// The first live record of the table (by ascending id) whose value is of the type.
template <typename Table>
Value FirstOfType(const Table& table, uint8_t code, Value type) {
  // Ids can have gaps, so empty slots are skipped and the lowest live id wins.
  for (uint32_t id = 0; id < table.Count(); ++id) {
    if (!table.Get(id)) continue;
    Value v = MakeValue(id, code);
    if (IsOfType(v, type)) return v;
  }
  return kNullValue;
}

}  // namespace

// A text is looked up as a tag, and a type gives its first instance by ascending id or cell. Kinds
// not listed give null.
Value LocateInWorld(Value type) {
  WorldTables& w = World();
  switch (type.type) {
    case kValText: {
      WorldContext* ctx = WorldCtx();
      return ctx ? FindTagged(&ctx->tags, type.data) : kNullValue;
    }
    case kValMobType: return FirstOfType(w.mobs, kValMob, type);
    case kValObjType: return FirstOfType(w.objs, kValObj, type);
    case kValImageType: return FirstOfType(w.images, kValImage, type);
    case kValTurfType:
      for (uint32_t cell = 0; cell < w.cells; ++cell)
        if (IsOfType(MakeTurfValue(cell), type)) return MakeTurfValue(cell);
      return kNullValue;
    case kValAreaType: {
      Value found = FirstOfType(w.areas, kValArea, type);
      // Unlike the other searches, this one creates: when no area of the type exists, a new one is
      // made and returned. A type id above 0xFFFE is not narrowed to 16 bits for NewArea, and the
      // search result stands.
      if (found.type != kValNull || type.data > 0xFFFE) return found;
      uint32_t id = NewArea(kNullValue, (uint16_t)type.data, 0xFFFF);
      return id == 0xFFFF ? kNullValue : MakeValue(id, kValArea);
    }
    default: return kNullValue;
  }
}

// ---- images, icons, lists, texts ----

Value ConstructImage(const Value* args, uint32_t argc, uint32_t declared, uint16_t imageType) {
  // Unused places stay null, so the shift below and the type tests further on can read the whole
  // array whatever argc was.
  Value a[8] = {kNullValue, kNullValue, kNullValue, kNullValue, kNullValue, kNullValue, kNullValue, kNullValue};
  uint32_t n = argc < 8 ? argc : 8;
  for (uint32_t i = 0; i < n; ++i) a[i] = args[i];
  // image(icon, "state", ...): no location, every later argument one place up.
  if (n >= 2 && a[1].type == kValText) {
    // Runs from the top down so that each argument is copied before its place is overwritten; what
    // stood in the eighth place drops out.
    for (uint32_t i = 7; i > 1; --i) a[i] = a[i - 1];
    a[1] = kNullValue;
    // The count must grow with the shift or the last argument fails its n > k test. With declared
    // 3, (icon, "state", 5) becomes (icon, null, "state", 5) and n 4, so the layer is read from
    // a[3].
    if (n == declared && n <= 7) ++n;
  }
  // Starts from the appearance of the image type, so an argument that is absent or of the wrong
  // type leaves the type's own setting in place.
  Appearance look(GetAppearanceById(GetTypeAppearance(imageType)));
  Value icon = n > 0 ? GetIconResource(a[0]) : kNullValue;
  if (icon.type == kValResource) look.icon = icon.data;
  if (n > 2 && a[2].type == kValText) look.iconState = a[2].data;
  if (n > 3 && a[3].type == kValNumber) look.layer = ValueNumber(a[3]);
  if (n > 4 && a[4].type == kValNumber) look.dir = (uint8_t)ClampToByte(ValueNumber(a[4]));
  if (n > 5 && a[5].type == kValNumber) look.pixelX = ClampToShort(ValueNumber(a[5]));
  if (n > 6 && a[6].type == kValNumber) look.pixelY = ClampToShort(ValueNumber(a[6]));
  if (n > 7 && a[7].type == kValNumber) look.pixelZ = ClampToShort(ValueNumber(a[7]));
  uint32_t appearance = InternAppearance(&look);
  if (appearance == 0xFFFF) return kNullValue;
  // Keeps the appearance referenced while NewImage runs. The matching release comes before the
  // result is tested, so a failed image gives this reference back as well.
  IncAppearanceRef(appearance);
  uint32_t image = NewImage(appearance, imageType, a[1]);
  // The image holds its own reference on the appearance now.
  ReleaseAppearanceId(&appearance);
  return image == 0xFFFF ? kNullValue : MakeValue(image, kValImage);
}

bool IsIconValue(Value v) {
  switch (v.type) {
    case kValResource: {
      WorldContext* ctx = WorldCtx();
      CacheEntry* e = ctx && ctx->resources ? ctx->resources->EntryAt(v.data) : nullptr;
      // No world context, no resource cache or no entry all read as kResourceNone and are refused.
      // An accepted kind is not enough by itself: the file must also open and its content pass
      // IsImageFile.
      int kind = e ? (e->type & kResourceKindMask) : kResourceNone;
      if (kind != kResourceIcon && kind != kResourceBmp && kind != kResourcePng && kind != kResourceJpg &&
          kind != kResourceDynIcon && kind != kResourceGif)
        return false;
      FILE* f = OpenValueFile(v, "rb");
      if (!f) return false;
      bool image = IsImageFile(f);
      fclose(f);
      return image;
    }
    case kValDatum: {
      DatumRecord* d = GetDatum(v.data);
      // Both bits of 0x300 must be set; a datum with just one of them is not an icon.
      return d && (d->flags & 0x300) == 0x300;
    }
    case kValHeapObject: {
      RefObject* o = RefObjectOfHandleChecked(v.data);
      return o && o->kind == kRefIcon;
    }
    default: return false;
  }
}

Value NewNestedList(const Value* sizes, uint32_t count) {
  // A size that is not a number, or no sizes at all, gives an empty list.
  uint32_t n = count && sizes[0].type == kValNumber ? ClampToUInt(ValueNumber(sizes[0])) : 0;
  if (n > 16777215) {
    RuntimeError("Out of memory!");
    return kNullValue;
  }
  uint32_t id = AllocateList(n);
  if (id == 0xFFFF) return kNullValue;
  ListRecord* list = GetList(id);
  // Each level uses up one size: {2, 3} gives a list of 2 items, each its own list of 3. An inner
  // list that cannot be made leaves null in its place and the outer list is still returned.
  for (uint32_t i = 0; count > 1 && i < n; ++i) list->items[i] = NewNestedList(sizes + 1, count - 1);
  return MakeValue(id, kValList);
}

uint32_t ConcatStrings(uint32_t a, uint32_t b) {
  // An id that is not live, or has no text, counts as "", so joining with it yields a copy of the
  // other side.
  const char* first = IsLiveString(a) && GetStringText(a) ? GetStringText(a) : "";
  const char* second = IsLiveString(b) && GetStringText(b) ? GetStringText(b) : "";
  size_t n = strlen(first), m = strlen(second);
  // A text doubled in a loop outgrows memory in a few dozen steps: the failure is reported as
  // the string table reports its own, and the proc goes on with no text.
  char* text = n + m < SIZE_MAX ? static_cast<char*>(malloc(n + m + 1)) : nullptr;
  if (!text) {
    ServerPrintf("Out of memory!\n");
    return 0xFFFF;
  }
  memcpy(text, first, n);
  // The m + 1 bytes bring the terminator of the second text along, which also ends the result when
  // both are empty.
  memcpy(text + n, second, m + 1);
  return AddStringOwned(text);
}

Value NewScriptKernelValue() {
  RefObject* holder = InitRefObject();
  if (!holder) return kNullValue;
  auto* value = new (std::nothrow) QZSValue;
  auto* kernel = value ? new (std::nothrow) QZSKernelData : nullptr;
  // Reached when either allocation failed. value may be null here, which delete accepts, and the
  // holder is released before it has been given a kind or payload.
  if (!kernel) {
    delete value;
    RefObjectRelease(holder);
    ReportOutOfMemory();
    return kNullValue;
  }
  // The holder gets its kind and payload only once the value is complete, so it never refers to a
  // half-built one.
  value->SetData(kernel);
  holder->kind = kRefScriptValue;
  holder->payload = value;
  return MakeValue(holder->handle, kValHeapObject);
}

// ---- the world's port ----

bool ConfirmOpenPort(const char* text) {
  static const char kTitle[] = "Network Accessibility";
  if (IsPortOpen()) return true;
  // Null, "0" and "any" name no particular port and fall through to the general question; "none"
  // needs no port and is accepted without asking.
  if (text && strcmp(text, "0") != 0 && strcasecmp(text, "any") != 0) {
    if (strcasecmp(text, "none") == 0) return true;
    char question[96];
    // The precision caps the port text at 15 characters: 32 before it, 15, and 23 after make 70,
    // which with the terminator fits in 96.
    snprintf(question, sizeof question, "Open network communication port %.15s so others may connect?", text);
    return QuerySupervisor(question, kTitle);
  }
  return QuerySupervisor("Open a network communication port so others may connect?", kTitle);
}

// ---- associative lists ----

Value ListAssocFind(Value list, Value key, bool* found) {
  ValueTreeNode* root = GetListValues(list.type, list.data);
  ValueTreeNode* node = root ? ValueTreeFind(root, key) : nullptr;
  // Tells a missing key from a key whose value is null, as both return null.
  if (found) *found = node != nullptr;
  return node ? node->value : kNullValue;
}

Value ListAssocGet(Value list, Value key) { return ListAssocFind(list, key, nullptr); }

bool ListHasAssoc(Value v) { return v.type == kValList && GetListValues(v.type, v.data) != nullptr; }

// ---- procs by name ----

uint16_t FindProcInIdArray(uint32_t idArray, uint32_t name, uint32_t* depth, bool exact) {
  IdArrayRecord* ids = idArray == 0xFFFF ? nullptr : GetIdArrayIds(idArray);
  if (!ids) return 0xFFFF;
  // depth is the number of matches to skip and is changed in place. Asking for depth 2 where one
  // proc matches returns 0xFFFF and leaves 1, the matches still to be skipped.
  uint32_t start = *depth;
  for (uint32_t i = 0; i < ids->count; i++) {
    ProcRecord* p = GetProc(ids->ids[i]);
    if (!p || p->name != name) continue;
    if (*depth == 0) return ids->ids[i];
    --*depth;
  }
  // A loose search makes a second pass by the last part of the proc's path. It starts from the
  // original depth, otherwise matches skipped in the first pass would be subtracted twice.
  if (exact) return 0xFFFF;
  *depth = start;
  const char* text = name != 0xFFFF && IsLiveString(name) ? GetStringText(name) : nullptr;
  if (!text) return 0xFFFF;
  for (uint32_t i = 0; i < ids->count; i++) {
    const char* path = ProcPathText(ids->ids[i]);
    const char* slash = strrchr(path, '/');
    // A path such as /a/b is compared as "b"; one without a slash is compared whole.
    if (strcmp(slash ? slash + 1 : path, text) != 0) continue;
    if (*depth == 0) return ids->ids[i];
    --*depth;
  }
  return 0xFFFF;
}

// ---- file trees ----

FILE* OpenCopyTarget(const char* path, FILE* source) {
  auto open = [&]() -> FILE* {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so the
    // copy is not written through it. Nothing is truncated yet.
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    return fd < 0 ? nullptr : fdopen(fd, "ab");
  };
  FILE* f = open();
  if (!f) {
    // The first open failed: a directory in the way ends the attempt, any other entry is removed
    // so that a new file can replace it, and when nothing is there the directories of the path are
    // made before the retry.
    struct stat st;
    if (lstat(path, &st) == 0) {
      if (S_ISDIR(st.st_mode)) return nullptr;
      unlink(path);
    } else {
      MakeDirs(path);
    }
    f = open();
  }
  if (!f) return nullptr;
  // Old content is cut here because the open does not do it, and appending would leave it in front
  // of the copy. If it cannot be cut, the entry is removed and a new file tried once.
  if (ftruncate(fileno(f), 0) != 0) {
    fclose(f);
    unlink(path);
    f = open();
    if (!f || ftruncate(fileno(f), 0) != 0) {
      if (f) fclose(f);
      return nullptr;
    }
  }
  struct stat from;
  // Sets the source's permission bits on the open descriptor. fchmod ignores the umask, so a 0755
  // source gives a 0755 copy even over an existing file.
  if (source && fstat(fileno(source), &from) == 0) fchmod(fileno(f), from.st_mode & 07777);
  return f;
}

namespace {

bool CopyOneFile(const std::string& from, const std::string& to) {
  int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  FILE* in = fd < 0 ? nullptr : fdopen(fd, "rb");
  if (!in) {
    // A failed fdopen does not close the descriptor, so it is closed here.
    if (fd >= 0) close(fd);
    return false;
  }
  FILE* out = OpenCopyTarget(to.c_str(), in);
  bool ok = out != nullptr;
  char block[256];
  while (ok) {
    size_t n = fread(block, 1, sizeof block, in);
    if (n && fwrite(block, 1, n, out) != n) ok = false;
    // A short read means end of file or an error, and ferror tells which. A 600 byte file is read
    // as 256, 256 and 88; one of exactly 256 ends with a read of 0.
    if (n < sizeof block) {
      if (ferror(in)) ok = false;
      break;
    }
  }
  // stdio may hold the last bytes back, so a write error can first show at this flush.
  if (out && fflush(out) != 0) ok = false;
  if (out) fclose(out);
  fclose(in);
  return ok;
}

// Copies what it can: a failed entry is reported and turns the result to 0, but its siblings are
// still copied. An empty listing returns 1.
int CopyTree(const std::string& source, const std::string& destination, int depth) {
  std::string pattern = source + "/";
  char** names = nullptr;
  int n = ListDirectory(pattern.c_str(), &names, 0);
  int result = 1;
  for (int i = 0; i < n; i++) {
    std::string name = names[i];
    free(names[i]);
    // A trailing slash on a listed name is taken off so the joined paths and the lstat below name
    // the entry itself.
    if (!name.empty() && name.back() == '/') name.pop_back();
    std::string from = source + "/" + name, to = destination + "/" + name;
    struct stat st;
    bool ok;
    // lstat does not follow links, so a symbolic link is seen as one and counted as a failure;
    // this also keeps a link to a parent directory from causing a loop.
    if (lstat(from.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
      ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      ok = depth < kCopyTreeDepth && (mkdir(to.c_str(), 0755) == 0 || errno == EEXIST);
      if (ok) {
        struct stat made;
        // EEXIST says only that something has that name, so it must prove to be a real directory,
        // not a file or a link, before the copy descends into it.
        ok = lstat(to.c_str(), &made) == 0 && S_ISDIR(made.st_mode);
      }
      // No message for this directory: the inner call has already reported the entries that
      // failed.
      if (ok && !CopyTree(from, to, depth + 1)) result = 0;
    } else {
      ok = CopyOneFile(from, to);
    }
    if (!ok) {
      ServerPrintf("Failed to copy '%s' to '%s'\n", from.c_str(), to.c_str());
      result = 0;
    }
  }
  free(names);
  return result;
}

}  // namespace

int CopyFileTree(const char* source, const char* destination) {
  if (!source || !destination) return 0;
  return CopyTree(source, destination, 0);
}

// ---- the proc profiler ----

namespace {

bool ProfilerOn() { return (WorldFlags & kWorldProfiler) != 0; }

TimeStamp CpuNow() {
  // clock() measures processor time of the whole process, so time spent waiting does not count.
  // 2.5 seconds of it become {2, 500000}.
  clock_t c = clock();
  int64_t usec = (int64_t)((double)c * 1000000.0 / CLOCKS_PER_SEC);
  return TimeStamp{usec / 1000000, usec % 1000000};
}

// Adds to counters [at], [at+1] (seconds, microseconds) the time from start to now.
void Charge(ProcProfile* p, int at, const TimeStamp& start, const TimeStamp& now) {
  if (!p) return;
  int64_t usec = (now.sec - start.sec) * 1000000 + (now.usec - start.usec);
  // A clock that went back charges nothing, since a negative amount would wrap in the unsigned
  // counters.
  if (usec < 0) usec = 0;
  // Seconds and microseconds are joined first so the carry comes out right: 1 s 900000 plus 250000
  // is 2150000, stored as 2 and 150000.
  int64_t total = (int64_t)p->counters[at] * 1000000 + p->counters[at + 1] + usec;
  p->counters[at] = (uint32_t)(total / 1000000);
  p->counters[at + 1] = (uint32_t)(total % 1000000);
}

void ChargeCaller(ExecContext* c, const TimeStamp& cpu) {
  // Closes the caller's current stretch of own time at the moment its callee starts to run.
  if (ExecContext* caller = c->caller) Charge(GetProcProfile(caller->proc->procId), 5, caller->cpuResume, cpu);
}

}  // namespace

void ProfileEnter(ExecContext* c) {
  c->wallStart = c->cpuStart = c->cpuResume = TimeStamp{};
  if (!ProfilerOn()) return;
  if (ProcProfile* p = GetProcProfile(c->proc->procId)) ++p->counters[0];
  TimeStamp cpu = CpuNow();
  c->wallStart = NowStamp();
  c->cpuStart = cpu;
  // The caller is charged up to the same reading that starts this proc's own stretch, so no
  // processor time between the two is lost or counted twice.
  ChargeCaller(c, cpu);
  c->cpuResume = cpu;
}

void ProfileResume(ExecContext* c) {
  if (!ProfilerOn()) {
    c->cpuStart = TimeStamp{};
    if (!c->profiling) c->wallStart = TimeStamp{};
    return;
  }
  TimeStamp cpu = CpuNow();
  c->cpuStart = cpu;
  // The wall clock starts only at the first resume with the flag unset; later resumes keep it, so
  // wall time includes the waits between them. The processor clocks restart each time.
  if (!c->profiling) {
    c->wallStart = NowStamp();
    c->profiling = 1;
  }
  ChargeCaller(c, cpu);
  c->cpuResume = cpu;
}

void ProfileExit(ExecContext* c) {
  if (!ProfilerOn()) return;
  ProcProfile* p = GetProcProfile(c->proc->procId);
  TimeStamp cpu = CpuNow();
  // Counter 5 takes the proc's own time since it last resumed, counter 3 its processor time with
  // callees included.
  Charge(p, 5, c->cpuResume, cpu);
  Charge(p, 3, c->cpuStart, cpu);
  if (c->profiling) Charge(p, 1, c->wallStart, NowStamp());
  // Restarts the caller's own time, leaving the callee's out. A caller entered at 10 ms that calls
  // at 14, gets control back at 20 and ends at 25 has 4 + 5 = 9 own and 15 in total.
  if (c->caller) c->caller->cpuResume = cpu;
}

void RestampProfileClocks() {
  TimeStamp now = NowStamp(), cpu = CpuNow();
  // Moves the clocks of the running context and all its callers to now, so the time before this
  // call that they had not yet charged is dropped from their profiles.
  for (ExecContext* c = Interp.currentContext; c; c = c->caller) {
    c->wallStart = now;
    c->cpuStart = c->cpuResume = cpu;
  }
}
