/*
 * Takes paths apart and joins them as text, and asks the system for what text cannot tell:
 * directories, listings, letter case, file contents and temporary files. ChangeDirectory refreshes
 * the cached directory that CurrentDirectory answers, and AbsolutePath and MakeFullPath build on
 * that; FindFile and the tree removal recurse through directories. Text results come in three
 * kinds that a caller must tell apart: a malloc'ed copy to free, a pointer into the argument, or a
 * static text that a later call may replace. The caches, static buffers and the temporary-file
 * registry are changed without a lock.
 */
#include "libvorn/utils/paths.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/dirs.h"
#include "libvorn/utils/filereplace.h"
#include "libvorn/utils/posixlayer.h"

namespace {

char* cwdCache = nullptr;   // refreshed by every change of directory made here
char* homeCache = nullptr;  // HOME as it was at first use

char* DupN(const char* s, size_t n) {
  char* d = static_cast<char*>(malloc(n + 1));
  if (!d) return nullptr;
  memcpy(d, s, n);
  d[n] = 0;
  return d;
}

char* Concat(const char* a, const char* b) {
  size_t na = strlen(a), nb = strlen(b);
  char* d = static_cast<char*>(malloc(na + nb + 1));
  if (!d) return nullptr;
  memcpy(d, a, na);
  memcpy(d + na, b, nb + 1);
  return d;
}

bool EqualNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (AsciiToLower(*a) != AsciiToLower(*b)) return false;
  return *a == *b;
}

bool EqualNoCaseN(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (AsciiToLower(a[i]) != AsciiToLower(b[i])) return false;
  return true;
}

bool StartsWithNoCase(const char* s, const char* prefix) {
  for (; *prefix; ++s, ++prefix)
    if (!*s || AsciiToLower(*s) != AsciiToLower(*prefix)) return false;
  return true;
}

// Whether ext equals one of the '|'-joined extensions of list (its first 512 characters).
bool ExtensionInList(const char* ext, const char* list) {
  // ext comes with its dot, so the list must carry dots too. For ".h" in ".cpp|.h" the first piece
  // has 4 bytes and is passed over; the second runs from 5 to 7 and matches. Whole pieces are
  // compared, so ".c" does not match ".cpp".
  size_t listLen = strnlen(list, 512);
  size_t extLen = strlen(ext);
  size_t start = 0;
  while (start <= listLen) {
    size_t end = start;
    while (end < listLen && list[end] != '|') ++end;
    if (end - start == extLen && EqualNoCaseN(list + start, ext, extLen)) return true;
    start = end + 1;
  }
  return false;
}

void FreeListing(char** entries, int count) {
  for (int i = 0; i < count; ++i) free(entries[i]);
  free(entries);
}

bool IsPlainDirectory(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// ---- Path texts ----

const char* PathFileName(const char* path) {
  if (!path) return nullptr;
  const char* s = strrchr(path, '/');
  return s ? s + 1 : path;
}
char* PathFileName(char* path) { return const_cast<char*>(PathFileName(const_cast<const char*>(path))); }

const char* PathExtension(const char* path) {
  if (!path) return nullptr;
  const char* d = strrchr(path, '.');
  return d ? d : path + strlen(path);
}
char* PathExtension(char* path) { return const_cast<char*>(PathExtension(const_cast<const char*>(path))); }

char* PathDirName(const char* path) {
  if (!path) return nullptr;
  const char* s = strrchr(path, '/');
  return s ? DupN(path, static_cast<size_t>(s - path)) : nullptr;
}

// The byte at pos is not examined, so an answer can be passed back as pos to find the next slash
// to the left: "/a/b" gives index 2, then 0. Without a slash the answer is start itself.
const char* PathPrevSeparator(const char* start, const char* pos) {
  if (!start) return nullptr;
  if (!pos) pos = start + strlen(start);
  for (const char* p = pos; p > start;)
    if (*--p == '/') return p;
  return start;
}
char* PathPrevSeparator(char* start, char* pos) {
  return const_cast<char*>(PathPrevSeparator(const_cast<const char*>(start), pos));
}

const char* SkipLeadingSeparator(const char* path) { return path && *path == '/' ? path + 1 : path; }
char* SkipLeadingSeparator(char* path) { return path && *path == '/' ? path + 1 : path; }

bool EndsWithSeparator(const char* path) {
  const char* s = path ? strrchr(path, '/') : nullptr;
  return s && s[1] == 0;
}

bool IsAbsolutePath(const char* path) { return path && path[0] == '/'; }

// Refuses ".." wherever it stands, so a name such as "a..b" is refused as well; an empty path
// passes.
bool IsSafeRelativePath(const char* path) {
  return path && path[0] != '/' && !strstr(path, "..");
}

bool PathIsWithin(const char* path, const char* dir) {
  if (!path || !dir) return false;
  size_t n = strlen(dir);
  if (n > 0 && dir[n - 1] == '/') --n;
  // The byte after the prefix must end the path or be a slash, or "/ab" would count as within
  // "/a". For dir "/" n becomes 0 and any absolute path matches.
  return strncmp(path, dir, n) == 0 && (path[n] == 0 || path[n] == '/');
}

void NormalizePathSeparators(char* path) {
  if (!path) return;
  for (; *path; ++path)
    if (*path == '\\') *path = '/';
}

char* PathJoin(const char* dir, const char* name) {
  if (!name) return nullptr;
  // An absolute name replaces dir. An empty dir must not add a slash, which would turn a relative
  // name into an absolute one.
  if (name[0] == '/' || !dir || !*dir) return StrDup(name);
  size_t nd = strlen(dir), nn = strlen(name);
  bool slash = dir[nd - 1] != '/';
  char* d = static_cast<char*>(malloc(nd + slash + nn + 1));
  if (!d) return nullptr;
  memcpy(d, dir, nd);
  if (slash) d[nd] = '/';
  memcpy(d + nd + slash, name, nn + 1);
  return d;
}

char* AbsolutePath(const char* path) {
  if (!path) return nullptr;
  if (path[0] == '/') return StrDup(path);
  char* cwd = CurrentDirectory();
  if (!cwd) return nullptr;
  char* r = PathJoin(cwd, path);
  free(cwd);
  return r;
}

const char* MakeFullPath(const char* path) {
  static char* buffer = nullptr;
  static size_t capacity = 0;
  if (!path) return nullptr;
  // An absolute path is answered as the caller's own pointer, otherwise the answer is the static
  // buffer, valid until the next call that fills it. Neither is the caller's to free on account of
  // this call.
  if (path[0] == '/') return path;

  std::string base;
  const char* rest = path;
  if (path[0] == '~') {
    if (path[1] == '/' || path[1] == '\\') {
      base = HomeDirectory();
      rest = path + 2;
    } else {
      rest = path + 1;
    }
  } else {
    char* cwd = CurrentDirectory();
    if (!cwd) return nullptr;
    base = cwd;
    free(cwd);
  }

  std::string full;
  if (base.empty()) {
    full = rest;
  } else {
    // Slashes are trimmed on both sides and one is put back, so the joint has exactly one. With
    // base "/" keep falls to 0, and "/" and "x" still give "/x".
    size_t keep = base.size();
    while (keep > 0 && (base[keep - 1] == '/' || base[keep - 1] == '\\')) --keep;
    while (*rest == '/' || *rest == '\\') ++rest;
    full.assign(base, 0, keep);
    full += '/';
    full += rest;
  }
  if (full.size() + 1 > capacity) {
    char* grown = static_cast<char*>(realloc(buffer, full.size() + 1));
    if (!grown) return nullptr;
    buffer = grown;
    capacity = full.size() + 1;
  }
  memcpy(buffer, full.c_str(), full.size() + 1);
  NormalizePathSeparators(buffer);
  return buffer;
}

// ---- Extension lists ----

bool HasExtension(const char* name, const char* list) {
  // A null list reverses the question: the answer is then true for a name without any dot.
  const char* ext = name ? strrchr(name, '.') : nullptr;
  if (!ext) return list == nullptr;
  if (!list) return false;
  return ExtensionInList(ext, list);
}

char* EnsureExtension(const char* path, const char* list, const char* suffix) {
  if (!path) path = "";
  const char* ext = strrchr(path, '.');
  // The last dot may belong to a directory, as in "lib.c/readme", but then ext is ".c/readme",
  // which does not match ".c", and the suffix is appended.
  if (ext && list && ExtensionInList(ext, list)) return StrDup(path);
  return Concat(path, suffix ? suffix : "");
}

char* ReplaceExtension(const char* path, const char* list, const char* suffix) {
  if (!path) path = "";
  const char* ext = strrchr(path, '.');
  // An extension outside the list counts as part of the name: with list ".c" and suffix ".o",
  // "a.c" becomes "a.o" and "a.txt" becomes "a.txt.o".
  size_t keep = (ext && list && ExtensionInList(ext, list)) ? static_cast<size_t>(ext - path) : strlen(path);
  std::string r(path, keep);
  if (suffix) r += suffix;
  return StrDup(r.c_str());
}

bool FileNameMatchesDirectory(const char* path) {
  if (!path) return false;
  const char* slash = strrchr(path, '/');
  if (!slash) return false;
  const char* dirStart = slash;
  while (dirStart > path && dirStart[-1] != '/') --dirStart;
  const char* file = slash + 1;
  const char* dot = strrchr(file, '.');
  const char* fileEnd = (dot && dot > file) ? dot : file;

  // Letters and digits alone count, in lower case: for "x/My-Lib/my_lib.h" both sides become
  // "mylib". A file name without a dot has an empty base here and so never matches.
  auto squeeze = [](const char* from, const char* to) {
    std::string s;
    for (const char* p = from; p < to; ++p)
      if (AsciiIsAlnum(*p)) s += static_cast<char>(AsciiToLower(*p));
    return s;
  };
  std::string base = squeeze(file, fileEnd);
  return !base.empty() && base == squeeze(dirStart, slash);
}

// ---- Current and home directory ----

char* GetCwd() {
  // The buffer doubles from 512 to 32768 bytes while getcwd reports ERANGE; more room would not
  // cure another error. errno is saved before free, which may change it.
  for (size_t size = 512; size <= 32768; size *= 2) {
    char* buf = static_cast<char*>(malloc(size));
    if (!buf) return nullptr;
    if (getcwd(buf, size)) return buf;
    int err = errno;
    free(buf);
    if (err != ERANGE) return nullptr;
  }
  return nullptr;
}

// Trusts the cache, so a chdir made elsewhere goes unnoticed until ChangeDirectory runs; while the
// cache is null the system is asked each time. The caller frees the copy.
char* CurrentDirectory() { return cwdCache ? StrDup(cwdCache) : GetCwd(); }

bool ChangeDirectory(const char* path) {
  // A null path skips the chdir and just reads the directory anew. The cache is touched only after
  // chdir has succeeded, so a failed change leaves it as it was.
  if (path && chdir(path) != 0) return false;
  UnregisterAndFree(cwdCache);
  cwdCache = GetCwd();
  return true;
}

bool ChangeToFileDirectory(const char* path) {
  const char* slash = path ? strrchr(path, '/') : nullptr;
  if (!slash) return true;
  // For "/x" the slash is the first byte and cutting there would leave an empty text, so the root
  // is named outright.
  char* dir = slash == path ? StrDup("/") : DupN(path, static_cast<size_t>(slash - path));
  if (!dir) return false;
  bool ok = ChangeDirectory(dir);
  free(dir);
  return ok;
}

const char* HomeDirectory() {
  if (!homeCache) {
    const char* home = getenv("HOME");
    if (!home || !*home) {
      InitSystemDirs();
      home = getenv("HOME");
    }
    homeCache = static_cast<char*>(RegisterExitFree(StrDup(home ? home : "")));
  }
  return homeCache;
}

void ResetPathState() {
  free(cwdCache);
  free(homeCache);
  cwdCache = homeCache = nullptr;
}

// ---- Directory listings and trees ----

// Listing works on the directory itself rather than changing into it, so the process's current
// directory never moves under its callers.
int ListDirectory(const char* pattern, char*** out, int max) {
  if (!out) return 0;
  *out = nullptr;
  if (!pattern) return 0;
  // What follows the last slash is a name prefix, not a directory: "src/ma" lists the entries of
  // src that begin with "ma", and "src/" lists them all. The entries carry no directory part and
  // come in the system's order, unsorted.
  const char* slash = strrchr(pattern, '/');
  std::string dir = !slash ? std::string(".") : slash == pattern ? std::string("/")
                                                                 : std::string(pattern, slash);
  const char* prefix = slash ? slash + 1 : pattern;
  size_t prefixLen = strlen(prefix);
  int limit = (max <= 0 || max > 65535) ? 65535 : max;

  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  int dfd = dirfd(d);
  char** entries = nullptr;
  int count = 0;
  while (count < limit) {
    struct dirent* e = readdir(d);
    if (!e) break;
    const char* name = e->d_name;
    if (strncmp(name, prefix, prefixLen) != 0) continue;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    struct stat st;
    // Flags 0 follow links, so a link to a directory gets the '/' too. The two spare bytes in the
    // copy are for that slash and the terminator.
    bool isDir = fstatat(dfd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    size_t n = strlen(name);
    char* copy = static_cast<char*>(malloc(n + 2));
    if (!copy) break;
    memcpy(copy, name, n);
    if (isDir) copy[n++] = '/';
    copy[n] = 0;
    if (count % 8 == 0) {
      char** grown = static_cast<char**>(realloc(entries, sizeof(char*) * (count + 8)));
      if (!grown) {
        free(copy);
        break;
      }
      entries = grown;
    }
    entries[count++] = copy;
  }
  closedir(d);
  *out = entries;
  return count;
}

bool MakeDirs(const char* path) {
  if (!path) return false;
  // What follows the last slash is taken as a file name and not created: "a/b/c.txt" makes "a" and
  // "a/b", while "a/b/" makes the same two.
  const char* last = strrchr(path, '/');
  if (!last) return true;
  std::string dir(path, last);
  // A file where a directory must be fails, whether it was there before or came meanwhile.
  auto isDirectory = [](const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    std::string prefix = dir.substr(0, i);
    if (FileExists(prefix.c_str())) {
      if (isDirectory(prefix)) continue;
      return false;
    }
    if (mkdir(prefix.c_str(), 0755) != 0 && !(errno == EEXIST && isDirectory(prefix))) return false;
  }
  return true;
}

const char* RealPath(const char* path) {
  static char buffer[1025];
  if (!path) return nullptr;
  // A resolved path holds the names exactly as the directories do, so matching its letter case
  // against the disk again would change nothing.
  if (char* resolved = realpath(path, nullptr)) {
    size_t n = strlen(resolved);
    bool fits = n <= 1024;
    if (fits) memcpy(buffer, resolved, n + 1);
    free(resolved);
    return fits ? buffer : nullptr;
  }

  // realpath fails when, for example, part of the path does not exist. From here on the text alone
  // is worked on and no link is followed; it is made absolute first so that folding has a root to
  // stop at.
  if (path[0] == '/') {
    size_t n = strlen(path);
    if (n > 1024) return nullptr;
    memcpy(buffer, path, n + 1);
  } else {
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return nullptr;
    size_t nc = strlen(cwd), np = strlen(path);
    if (nc + np + 2 > 1024) {
      free(cwd);
      return nullptr;
    }
    memcpy(buffer, cwd, nc);
    size_t at = nc;
    if (nc == 0 || cwd[nc - 1] != '/') buffer[at++] = '/';
    memcpy(buffer + at, path, np + 1);
    free(cwd);
  }

  // Fold each "/../" and a final "/.." into the component before it.
  for (;;) {
    char* dots = strstr(buffer, "/../");
    size_t cutEnd;
    if (dots) {
      cutEnd = static_cast<size_t>(dots - buffer) + 3;
    } else {
      size_t n = strlen(buffer);
      if (n < 3 || strcmp(buffer + n - 3, "/..") != 0) break;
      dots = buffer + n - 3;
      cutEnd = n;
    }
    // For "/a/../b" dots is at 2 and cutEnd is 5; from walks back to 0 and "/b" moves there. At
    // the root, as in "/../b", from cannot move and the ".." just disappears. Each round shortens
    // the text, so the loop ends.
    char* from = dots;
    while (from > buffer && *--from != '/') {
    }
    memmove(from, buffer + cutEnd, strlen(buffer + cutEnd) + 1);
  }
  if (!buffer[0]) strcpy(buffer, "/");
  return buffer;
}

// Corrects the last component alone; the directory part is opened as written and must already have
// the right case. ResolvePathCase sees to that by working from left to right. With several
// spellings and no exact one, the first that readdir gives wins.
char* ResolvePathComponentCase(const char* path) {
  if (!path) return nullptr;
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  if (!*name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return nullptr;
  // On a case-sensitive disk a directory may hold names that differ only in case: the exact one
  // is the one meant.
  struct stat st;
  if (lstat(path, &st) == 0) return StrDup(path);

  std::string dirPart = slash ? std::string(path, slash + 1) : std::string();
  DIR* d = opendir(dirPart.empty() ? "." : dirPart.c_str());
  if (!d) return nullptr;
  char* found = nullptr;
  while (struct dirent* e = readdir(d)) {
    if (EqualNoCase(e->d_name, name)) {
      found = StrDup((dirPart + e->d_name).c_str());
      break;
    }
  }
  closedir(d);
  return found;
}

char* ResolvePathCase(const char* path, int start) {
  if (!path) return nullptr;
  char* copy = StrDup(path);
  if (!copy) return nullptr;
  size_t n = strlen(copy);
  size_t pos = start < 0 ? 0 : static_cast<size_t>(start);
  if (pos == 0 && copy[0] == '/') pos = 1;
  while (pos < n) {
    if (copy[pos] == '/') {
      ++pos;
      continue;
    }
    size_t end = pos;
    while (end < n && copy[end] != '/') ++end;
    char saved = copy[end];
    // The copy is cut after the current component, so the lookup sees the parts already corrected.
    // For "/Inc/Foo.H" the first round turns "/Inc" into "/inc", and the second looks for "Foo.H"
    // in "/inc".
    copy[end] = 0;
    char* resolved = ResolvePathComponentCase(copy);
    // A corrected name differs in case alone, so its length is the same and it can be copied over
    // in place. A component that is missing, "." or ".." makes the whole answer null.
    if (!resolved || strlen(resolved) != end) {
      free(resolved);
      free(copy);
      return nullptr;
    }
    memcpy(copy, resolved, end);
    free(resolved);
    copy[end] = saved;
    pos = end + 1;
  }
  return copy;
}

char* FindFile(const char* dir, const char* name, const char* list) {
  if (!dir || !name) return nullptr;
  std::string base = dir;
  if (base.empty() || base.back() != '/') base += '/';
  char** entries = nullptr;
  int count = ListDirectory(base.c_str(), &entries, 0);
  char* found = nullptr;
  // The names here are tried before any subdirectory is entered, so a match in dir itself wins
  // over a deeper one. Listed directories end in '/', so "foo.c/" does not match the list ".c".
  for (int i = 0; i < count && !found; ++i)
    if (StartsWithNoCase(entries[i], name) && HasExtension(entries[i], list))
      found = PathJoin(base.c_str(), entries[i]);
  for (int i = 0; i < count && !found; ++i) {
    if (!EndsWithSeparator(entries[i])) continue;
    std::string sub = base + entries[i];
    // lstat on a name ending in '/' would follow a link, so the slash comes off for the test and
    // goes back on for the search.
    sub.pop_back();
    // A link to a directory may lead anywhere, also back up the tree: it is not entered.
    if (IsPlainDirectory(sub.c_str())) found = FindFile((sub + '/').c_str(), name, list);
  }
  FreeListing(entries, count);
  return found;
}

namespace {

// Removes everything inside the open directory dfd, last entry first. Entries are examined
// without following links, so a link is unlinked and whatever it points at stays untouched.
bool RemoveContentsAt(int dfd) {
  // closedir closes the descriptor given to fdopendir, and dfd is still needed for the removals
  // below, so the stream gets a duplicate.
  int listFd = dup(dfd);
  if (listFd < 0) return false;
  DIR* d = fdopendir(listFd);
  if (!d) {
    close(listFd);
    return false;
  }
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  closedir(d);

  for (size_t i = names.size(); i-- > 0;) {
    const char* name = names[i].c_str();
    struct stat st;
    if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW makes the open fail if a link has taken the directory's place since fstatat.
      // The first failure ends the whole removal, and what is already gone stays gone.
      int sub = openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) return false;
      bool ok = RemoveContentsAt(sub);
      close(sub);
      if (!ok || unlinkat(dfd, name, AT_REMOVEDIR) != 0) return false;
    } else if (unlinkat(dfd, name, 0) != 0) {
      return false;
    }
  }
  return true;
}

bool RemoveDirPath(const char* path, bool removeSelf) {
  // With a trailing slash lstat would answer for a link's target, so slashes are taken off, except
  // that "/" stays. A link is then unlinked when removeSelf is set and is a failure otherwise.
  std::string dir = path;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return removeSelf && unlink(dir.c_str()) == 0;
  if (!S_ISDIR(st.st_mode)) return false;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = RemoveContentsAt(fd);
  close(fd);
  if (!ok) return false;
  return !removeSelf || rmdir(dir.c_str()) == 0;
}

}  // namespace

bool RemoveTree(const char* path) {
  if (!path || !*path) return false;
  // The trailing slash decides how much goes: "x" removes a file or an empty directory, "x/" the
  // directory with everything in it.
  if (!EndsWithSeparator(path)) return remove(path) == 0;
  return RemoveDirPath(path, true);
}

bool RemoveDirectoryContents(const char* dir) {
  if (!dir || !*dir) return false;
  return RemoveDirPath(dir, false);
}

// ---- Files ----

namespace {
bool ReportFileError() {
  BugPrintf("%s\n", strerror(errno ? errno : EIO));
  return false;
}

// Makes room for need bytes in the caller's line buffer.
bool Reserve(char** buffer, int* capacity, int need) {
  // A null buffer counts as no room whatever capacity says. Growth doubles, with at least 64
  // bytes, and is held at INT_MAX because capacity is an int.
  if (*buffer && need <= *capacity) return true;
  long grown = *buffer ? static_cast<long>(*capacity) * 2 : 0;
  if (grown < need) grown = need;
  if (grown < 64) grown = 64;
  if (grown > INT_MAX) grown = INT_MAX;
  if (grown < need) return false;
  char* p = static_cast<char*>(realloc(*buffer, static_cast<size_t>(grown)));
  if (!p) return false;
  *buffer = p;
  *capacity = static_cast<int>(grown);
  return true;
}
}  // namespace

bool CopyFileRange(FILE* dst, FILE* src, long dstOffset, long srcOffset, int length) {
  errno = 0;
  if (!dst || !src || length < 0) {
    errno = EINVAL;
    return ReportFileError();
  }
  // Each stream is positioned once and then runs on, so dst and src must be two separate streams.
  // A length of 2500 goes in pieces of 1024, 1024 and 452.
  if (fseek(src, srcOffset, SEEK_SET) != 0 || fseek(dst, dstOffset, SEEK_SET) != 0) return ReportFileError();
  char piece[1024];
  for (int left = length; left > 0;) {
    size_t want = left < 1024 ? static_cast<size_t>(left) : sizeof piece;
    size_t got = fread(piece, 1, want, src);
    // The end of src before length bytes is a failure too; what was written by then stays in dst.
    if (got == 0) return ReportFileError();
    if (fwrite(piece, 1, got, dst) != got) return ReportFileError();
    left -= static_cast<int>(got);
  }
  return true;
}

bool ReadLine(char** buffer, int* capacity, FILE* file) {
  if (!buffer || !capacity || !file) return false;
  int length = 0;
  bool readAny = false;
  for (;;) {
    int c = getc(file);
    if (c == EOF) break;
    readAny = true;
    // A zero byte ends a line just as '\n' does, and a '\r' is dropped wherever it stands: "a\r\n"
    // gives "a".
    if (c == '\n' || c == 0) break;
    if (c == '\r') continue;
    if (length == INT_MAX - 1 || !Reserve(buffer, capacity, length + 2)) return false;
    (*buffer)[length++] = static_cast<char>(c);
  }
  // readAny tells an empty line, answered as "" with true, from the end of the file. A last line
  // without '\n' is answered as well.
  if (!readAny) return false;
  if (!Reserve(buffer, capacity, length + 1)) return false;
  (*buffer)[length] = 0;
  return true;
}

uint32_t FileSizeOf(FILE* file) {
  if (!file) return 0;
  // Bytes still in the stream's buffer are not yet in the file, and fstat would not count them.
  fflush(file);
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return 0;
  return st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
}

time_t FileModTimeOf(FILE* file) {
  if (!file) return 0;
  fflush(file);
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return 0;
  return st.st_mtime;
}

bool NormalizeLineEndings(const char* path) {
  if (!path) return false;
  // The replacement goes beside the file the name leads to, so a link keeps pointing at it.
  char* resolved = realpath(path, nullptr);
  std::string target = resolved ? resolved : path;
  free(resolved);

  FILE* in = fopen(target.c_str(), "rb");
  if (!in) return false;
  struct stat st;
  if (fstat(fileno(in), &st) != 0) {
    fclose(in);
    return false;
  }
  std::string text;
  char piece[8192];
  size_t got;
  while ((got = fread(piece, 1, sizeof piece, in)) > 0) text.append(piece, got);
  bool readFailed = ferror(in);
  fclose(in);
  if (readFailed) return false;

  // Rewrites in place, which works because out never passes i. A run of '\r' with an optional '\n'
  // after it becomes one '\n': "a\r\r\nb" turns into "a\nb".
  size_t out = 0;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\r') {
      while (i < text.size() && text[i] == '\r') ++i;
      if (i < text.size() && text[i] == '\n') ++i;
      text[out++] = '\n';
    } else {
      text[out++] = text[i++];
    }
  }
  text.resize(out);
  return ReplaceFileContents(target.c_str(), text.data(), text.size(), st.st_mode & 07777);
}

namespace {

// Creates a new file "%X" in the user's cache directory with O_EXCL and mode 0600, drawing
// another name while one is taken, so that no other process can plant a file or a link there.
int CreateTempFile(std::string* name) {
  const char* cache = UserCachePath("");
  if (!cache) return -1;
  std::string dir = cache;
  // MakeDirs creates what stands before the last slash, and the hex name is appended directly, so
  // both steps rely on dir ending in '/'.
  if (!MakeDirs(dir.c_str())) return -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char hex[16];
    snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(RandomInt()));
    std::string candidate = dir + hex;
    int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *name = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// The fallback temporary files still named on disk.
std::vector<char*>* registryPaths = nullptr;
std::vector<FILE*>* registryFiles = nullptr;

}  // namespace

const char* TempFileName() {
  static char* buffer = nullptr;
  std::string name;
  int fd = CreateTempFile(&name);
  if (fd < 0) return nullptr;
  // The empty file stays on disk, so the name remains taken after the descriptor is closed.
  close(fd);
  char* copy = StrDup(name.c_str());
  if (!copy) {
    unlink(name.c_str());
    return nullptr;
  }
  free(buffer);
  buffer = copy;
  return buffer;
}

FILE* OpenTempFile() {
  if (FILE* f = tmpfile()) return f;
  return OpenRegisteredTempFile();
}

FILE* OpenRegisteredTempFile() {
  std::string name;
  int fd = CreateTempFile(&name);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "w+b");
  if (!f) {
    close(fd);
    unlink(name.c_str());
    return nullptr;
  }
  if (!registryPaths) {
    registryPaths = new std::vector<char*>;
    registryFiles = new std::vector<FILE*>;
  }
  // Earlier fallback files are removed now; an open one stays usable without its name.
  size_t slot = registryPaths->size();
  // A null path marks a free slot. ENOENT counts as removed; a file that cannot be removed keeps
  // its slot and is tried again at the next call. slot ends as the first free index, or as size()
  // when there is none.
  for (size_t i = 0; i < registryPaths->size(); ++i) {
    char*& p = (*registryPaths)[i];
    if (p && remove(p) != 0 && errno != ENOENT) continue;
    free(p);
    p = nullptr;
    (*registryFiles)[i] = nullptr;
    if (slot == registryPaths->size()) slot = i;
  }
  if (slot == registryPaths->size()) {
    registryPaths->push_back(nullptr);
    registryFiles->push_back(nullptr);
  }
  (*registryPaths)[slot] = StrDup(name.c_str());
  (*registryFiles)[slot] = f;
  return f;
}

// Removes the names without closing the streams. The emptied vectors stay allocated, so
// OpenRegisteredTempFile can fill them again.
void RemoveRegisteredTempFiles() {
  if (!registryPaths) return;
  for (char* p : *registryPaths) {
    if (p) remove(p);
    free(p);
  }
  registryPaths->clear();
  registryFiles->clear();
}
