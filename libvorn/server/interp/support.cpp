// Interpreter support routines.
#include "libvorn/server/interp/support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "libvorn/server/interp/exec.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/world_services.h"
#include "libvorn/server/worldflags.h"
#include "libvorn/utils/paths.h"

// ---- types ----

int IsOfType(Value v, Value t) {
  Value vt = TypePathOfValue(v);
  if (t.type == kValMobType) {
    MobTypeRecord* mt = GetMobType(t.data);
    if (!mt || vt.type != kValObjType) return 0;
    t = Value{kValObjType, {0, 0, 0}, mt->objectType};
  } else {
    t = TypePathOfValue(t);
  }
  if (t.type == kValObjType && vt.type == kValObjType) {
    for (uint16_t id : TypeChain(vt.data))
      if (id == t.data) return 1;
    return 0;
  }
  return ValuesEqual(vt, t) ? 1 : 0;
}

// ---- associative lists ----

Value ListAssocFind(Value list, Value key, bool* found) {
  ValueTreeNode* root = GetListValues(list.type, list.data);
  ValueTreeNode* node = root ? ValueTreeFind(root, key) : nullptr;
  if (found) *found = node != nullptr;
  return node ? node->value : kNullValue;
}

Value ListAssocGet(Value list, Value key) { return ListAssocFind(list, key, nullptr); }

bool ListHasAssoc(Value v) { return v.type == kValList && GetListValues(v.type, v.data) != nullptr; }

// ---- procs by name ----

uint16_t FindProcInIdArray(uint32_t idArray, uint32_t name, uint32_t* depth, bool exact) {
  IdArrayRecord* ids = idArray == 0xFFFF ? nullptr : GetIdArrayIds(idArray);
  if (!ids) return 0xFFFF;
  uint32_t start = *depth;
  for (uint32_t i = 0; i < ids->count; i++) {
    ProcRecord* p = GetProc(ids->ids[i]);
    if (!p || p->name != name) continue;
    if (*depth == 0) return ids->ids[i];
    --*depth;
  }
  if (exact) return 0xFFFF;
  *depth = start;
  const char* text = name != 0xFFFF && IsLiveString(name) ? GetStringText(name) : nullptr;
  if (!text) return 0xFFFF;
  for (uint32_t i = 0; i < ids->count; i++) {
    const char* path = ProcPathText(ids->ids[i]);
    const char* slash = strrchr(path, '/');
    if (strcmp(slash ? slash + 1 : path, text) != 0) continue;
    if (*depth == 0) return ids->ids[i];
    --*depth;
  }
  return 0xFFFF;
}

// ---- file trees ----

FILE* OpenCopyTarget(const char* path, FILE* source) {
  auto open = [&]() -> FILE* {
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    return fd < 0 ? nullptr : fdopen(fd, "ab");
  };
  FILE* f = open();
  if (!f) {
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
  if (source && fstat(fileno(source), &from) == 0) fchmod(fileno(f), from.st_mode & 07777);
  return f;
}

namespace {

bool CopyOneFile(const std::string& from, const std::string& to) {
  int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  FILE* in = fd < 0 ? nullptr : fdopen(fd, "rb");
  if (!in) {
    if (fd >= 0) close(fd);
    return false;
  }
  FILE* out = OpenCopyTarget(to.c_str(), in);
  bool ok = out != nullptr;
  char block[256];
  while (ok) {
    size_t n = fread(block, 1, sizeof block, in);
    if (n && fwrite(block, 1, n, out) != n) ok = false;
    if (n < sizeof block) {
      if (ferror(in)) ok = false;
      break;
    }
  }
  if (out && fflush(out) != 0) ok = false;
  if (out) fclose(out);
  fclose(in);
  return ok;
}

int CopyTree(const std::string& source, const std::string& destination, int depth) {
  std::string pattern = source + "/";
  char** names = nullptr;
  int n = ListDirectory(pattern.c_str(), &names, 0);
  int result = 1;
  for (int i = 0; i < n; i++) {
    std::string name = names[i];
    free(names[i]);
    if (!name.empty() && name.back() == '/') name.pop_back();
    std::string from = source + "/" + name, to = destination + "/" + name;
    struct stat st;
    bool ok;
    if (lstat(from.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
      ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      ok = depth < kCopyTreeDepth && (mkdir(to.c_str(), 0755) == 0 || errno == EEXIST);
      if (ok) {
        struct stat made;
        ok = lstat(to.c_str(), &made) == 0 && S_ISDIR(made.st_mode);
      }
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
  clock_t c = clock();
  int64_t usec = (int64_t)((double)c * 1000000.0 / CLOCKS_PER_SEC);
  return TimeStamp{usec / 1000000, usec % 1000000};
}

// Adds to counters [at], [at+1] (seconds, microseconds) the time from start to now.
void Charge(ProcProfile* p, int at, const TimeStamp& start, const TimeStamp& now) {
  if (!p) return;
  int64_t usec = (now.sec - start.sec) * 1000000 + (now.usec - start.usec);
  if (usec < 0) usec = 0;
  int64_t total = (int64_t)p->counters[at] * 1000000 + p->counters[at + 1] + usec;
  p->counters[at] = (uint32_t)(total / 1000000);
  p->counters[at + 1] = (uint32_t)(total % 1000000);
}

void ChargeCaller(ExecContext* c, const TimeStamp& cpu) {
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
  Charge(p, 5, c->cpuResume, cpu);
  Charge(p, 3, c->cpuStart, cpu);
  if (c->profiling) Charge(p, 1, c->wallStart, NowStamp());
  if (c->caller) c->caller->cpuResume = cpu;
}

void RestampProfileClocks() {
  TimeStamp now = NowStamp(), cpu = CpuNow();
  for (ExecContext* c = Interp.currentContext; c; c = c->caller) {
    c->wallStart = now;
    c->cpuStart = c->cpuResume = cpu;
  }
}
