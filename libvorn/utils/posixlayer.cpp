#include "libvorn/utils/posixlayer.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "libvorn/utils/debugio.h"

// ---- System and user directories ----

namespace {

enum { kDirsNotRun = 0, kDirsFailed = 1, kDirsReady = 2 };
int dirsState = kDirsNotRun;
char* systemDir = nullptr;
char* userDir = nullptr;

char* DupText(const char* s) {
  if (!s) return nullptr;
  size_t n = strlen(s) + 1;
  char* d = static_cast<char*>(malloc(n));
  if (d) memcpy(d, s, n);
  return d;
}

bool IsDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir that accepts a directory already there (another process may have made it meanwhile).
bool MakeDirectory(const char* path, mode_t mode) {
  if (mkdir(path, mode) == 0) return true;
  return errno == EEXIST && IsDirectory(path);
}

}  // namespace

bool InitSystemDirs() {
  if (dirsState != kDirsNotRun) return dirsState == kDirsReady;
  dirsState = kDirsFailed;

  // An empty HOME names no directory; it is treated as unset.
  const char* home = getenv("HOME");
  if (!home || !*home) {
    struct passwd* pw = getpwuid(geteuid());
    if (!pw || !pw->pw_dir || !*pw->pw_dir) {
      fputs("Cannot determine home directory.\n", stderr);
      exit(1);
    }
    setenv("HOME", pw->pw_dir, 1);
    home = getenv("HOME");
  }

  // An empty QORVA_SYSTEM would make the root the system directory; it counts as unset.
  const char* sys = getenv("QORVA_SYSTEM");
  if (sys && *sys) {
    systemDir = DirWithSeparator(sys);
  } else if (IsDirectory("/usr/local/qorva/")) {
    systemDir = DupText("/usr/local/qorva/");
  }

  size_t n = strlen(home) + sizeof("/.qorva/");
  char* user = static_cast<char*>(malloc(n));
  if (!user) return false;
  snprintf(user, n, "%s/.qorva/", home);
  if (!MakeDirectory(user, 0700)) {
    free(user);
    return false;
  }
  // The sub-directories are made on every run: a user directory that lost one would otherwise
  // make every later save into it fail without a word.
  static const char* const kSubDirs[] = {"cache", "cfg", "lib"};
  for (const char* sub : kSubDirs) {
    size_t m = n + strlen(sub);
    char* p = static_cast<char*>(malloc(m));
    if (!p) continue;
    snprintf(p, m, "%s%s", user, sub);
    MakeDirectory(p, 0700);
    free(p);
  }
  userDir = user;
  RegisterExitFree(systemDir);
  RegisterExitFree(userDir);
  dirsState = kDirsReady;
  return true;
}

const char* SystemDirText() { return systemDir; }
const char* UserDirText() { return userDir; }

void ResetSystemDirs() {
  free(systemDir);
  free(userDir);
  systemDir = userDir = nullptr;
  dirsState = kDirsNotRun;
}

// ---- Separators ----

char PathSeparatorChar() { return '/'; }
const char* PathSeparatorString() { return "/"; }
bool IsPathSeparator(char c) { return c == '/'; }
const char* PathFirstSeparator(const char* path) { return path ? strchr(path, '/') : nullptr; }
char* PathFirstSeparator(char* path) { return path ? strchr(path, '/') : nullptr; }
const char* PathLastSeparator(const char* path) { return path ? strrchr(path, '/') : nullptr; }
char* PathLastSeparator(char* path) { return path ? strrchr(path, '/') : nullptr; }

void EnsureTrailingSeparator(char* path) {
  if (!path) return;
  size_t n = strlen(path);
  if (n == 0 || path[n - 1] != '/') {
    path[n] = '/';
    path[n + 1] = 0;
  }
}

bool HasTrailingSeparator(const char* path) {
  if (!path || !*path) return false;
  return path[strlen(path) - 1] == '/';
}

bool StartsWithSeparator(const char* path) { return path && path[0] == '/'; }

char* DirWithSeparator(const char* path) {
  if (!path || !*path) return DupText("/");
  size_t n = strlen(path);
  char* d = static_cast<char*>(malloc(n + 2));
  if (!d) return nullptr;
  memcpy(d, path, n + 1);
  EnsureTrailingSeparator(d);
  return d;
}

// ---- File status and changes ----

bool FileExists(const char* path) { return StatFile(path, nullptr, nullptr); }

bool StatFile(const char* path, int* modTime, uint32_t* size) {
  struct stat st;
  if (!path || stat(path, &st) != 0) {
    if (modTime) *modTime = -1;
    if (size) *size = 0;
    return false;
  }
  if (modTime) *modTime = static_cast<int>(st.st_mtime);
  if (size) *size = static_cast<uint32_t>(st.st_size);
  return true;
}

bool RemoveFile(const char* path) { return path && unlink(path) == 0; }
bool RenameFile(const char* from, const char* to) { return from && to && rename(from, to) == 0; }
bool RemoveDirectory(const char* path) { return path && rmdir(path) == 0; }

bool SetFileTime(const char* path, int modTime) {
  if (!path) return false;
  struct utimbuf times;
  times.actime = time(nullptr);
  times.modtime = modTime;
  return utime(path, &times) == 0;
}

bool TruncateFile(FILE* file, long length) {
  if (!file) return false;
  fflush(file);
  rewind(file);
  bool ok = ftruncate(fileno(file), length) == 0;
  fflush(file);
  return ok;
}

bool CopyFileMode(FILE* dst, FILE* src) {
  if (!dst || !src) return false;
  struct stat st;
  if (fstat(fileno(src), &st) != 0) return false;
  return fchmod(fileno(dst), st.st_mode & 0xF3FF & 07777) == 0;
}

bool SetOwnerExecute(FILE* file) {
  if (!file) return false;
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return false;
  return fchmod(fileno(file), (st.st_mode & 07777) | S_IXUSR) == 0;
}

// ---- Locks ----

namespace {

// What this layer last took on each descriptor, so that a failed upgrade can restore a shared
// lock. The file's identity guards against a descriptor number reused for another file after a
// close that did not go through UnlockFile.
struct HeldLock {
  dev_t dev;
  ino_t ino;
  int how;  // LOCK_SH or LOCK_EX
};

std::unordered_map<int, HeldLock>& HeldLocks() {
  static auto* table = new std::unordered_map<int, HeldLock>;  // never destroyed: used at exit
  return *table;
}

void NoteLock(int fd, int how) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  HeldLocks()[fd] = HeldLock{st.st_dev, st.st_ino, how};
}

bool HeldShared(int fd) {
  auto it = HeldLocks().find(fd);
  if (it == HeldLocks().end() || it->second.how != LOCK_SH) return false;
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_dev == it->second.dev && st.st_ino == it->second.ino;
}

}  // namespace

bool UnlockFile(FILE* file) {
  if (!file) return false;
  fflush(file);
  int fd = fileno(file);
  HeldLocks().erase(fd);
  return flock(fd, LOCK_UN) == 0;
}

bool TryLockFileShared(FILE* file) {
  if (!file) return false;
  int fd = fileno(file);
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) return false;
  NoteLock(fd, LOCK_SH);
  return true;
}

bool TryLockFileExclusive(FILE* file) {
  if (!file) return false;
  int fd = fileno(file);
  bool hadShared = HeldShared(fd);
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    NoteLock(fd, LOCK_EX);
    return true;
  }
  // Linux converts a lock by dropping the old one first, so a refused upgrade leaves nothing.
  if (hadShared && flock(fd, LOCK_SH | LOCK_NB) != 0) HeldLocks().erase(fd);
  return false;
}

bool HoldsSharedLock(FILE* file) { return file && HeldShared(fileno(file)); }

// ---- Dynamic loading ----

void* DlOpen(const char* path) { return dlopen(path, RTLD_NOW); }
void* DlSym(void* handle, const char* name) { return dlsym(handle, name); }
int DlClose(void* handle) { return dlclose(handle); }
char* DlError() { return DupText(dlerror()); }

// ---- Environment and processes ----

char* GetEnvCopy(const char* name) { return name ? DupText(getenv(name)) : nullptr; }
int SetEnv(const char* name, const char* value, int overwrite) {
  return setenv(name, value ? value : "", overwrite);
}
int UnsetEnv(const char* name) { return unsetenv(name); }
bool ProcessExists(int /*pid*/) { return true; }

// ---- Random numbers ----

namespace {
bool randomSeeded = false;

void SeedOnce() {
  if (randomSeeded) return;
  srand48(time(nullptr));
  srand48(lrand48() + getpid());
  randomSeeded = true;
}
}  // namespace

void SeedRandom(int seed) {
  randomSeeded = true;
  srand48(seed);
}

long RandomInt() {
  SeedOnce();
  return lrand48();
}

double RandomFraction() {
  SeedOnce();
  return drand48();
}

void ResetRandomSeed() { randomSeeded = false; }

bool SecureRandomBytes(void* out, size_t length) {
  unsigned char* p = static_cast<unsigned char*>(out);
  size_t done = 0;
  while (done < length) {
    ssize_t n = getrandom(p + done, length - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (done == length) return true;

  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (done < length) {
    ssize_t n = read(fd, p + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(fd);
  return done == length;
}

uint32_t SecureRandomU32() {
  unsigned char b[4];
  if (!SecureRandomBytes(b, sizeof b)) {
    BugPrintf("no random source for secrets\n");
    abort();
  }
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// ---- Memory bookkeeping hooks ----

void* RegisterExitFree(void* block) { return block; }
void* CheckRealloc(void* /*oldBlock*/, void* newBlock) { return newBlock; }
void UnregisterAndFree(void* block) { free(block); }
void FreeRegisteredBlocks() {}
