// Resource files named in code: the search on disk, the cache import or lookup, and the FILE_DIR
// list.
#include "libvorn/builder/rscfiles.h"

#include <cstdlib>

#include "libvorn/builder/compilestate.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/project.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/builder/words.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/worldrsc.h"

namespace {

// Both the array and its texts are malloc'ed and owned here: SetResourceDirs takes them over and
// FreeTextArray releases them.
char** g_dirs = nullptr;
uint16_t g_dirCount = 0;

// The path when it exists (with its time and size), else null; takes a malloc'ed path.
char* Existing(char* path, int* time, uint32_t* size) {
  // Ownership of the path passes in: it comes back to the caller on success and is freed on
  // failure, so it must not be used after a null answer.
  if (path && StatFile(path, time, size)) return path;
  free(path);
  return nullptr;
}

// The first path on disk that the name stands for, malloc'ed, or null.
char* FindOnDisk(const char* name, uint16_t fileId, int* time, uint32_t* size) {
  // The exact spelling is tried before the case-resolved one, so a file that matches letter for
  // letter wins over one that differs in case.
  if (char* p = Existing(StrDup(name), time, size)) return p;
  if (char* p = Existing(ResolvePathCase(name), time, size)) return p;
  // An absolute name cannot be joined to a directory, so the search ends here.
  if (IsAbsolutePath(name)) return nullptr;
  for (uint16_t i = 0; i < g_dirCount; i++) {
    char* joined = PathJoin(g_dirs[i], name);
    if (!joined) continue;
    // The case-resolved path has to be made before the next test, because Existing frees joined
    // when that path is not on disk.
    char* cased = ResolvePathCase(joined);
    if (char* p = Existing(joined, time, size)) {
      free(cased);
      return p;
    }
    if (char* p = Existing(cased, time, size)) return p;
  }
  // The directory of the naming source file comes last, after the FILE_DIR list, and is tried with
  // the name's letter case as written.
  if (fileId != 0xFFFF && GlobalLexer) {
    char* dir = PathDirName(GlobalLexer->GetFileNameById(fileId));
    char* found = nullptr;
    if (dir && *dir) found = Existing(PathJoin(dir, name), time, size);
    free(dir);
    return found;
  }
  return nullptr;
}

}  // namespace

Value ResolveResourceFile(const char* name, const char** message, uint16_t fileId) {
  if (message) *message = nullptr;
  WorldResources* world = CompilerWorld();
  if (!name || !world) {
    if (message) *message = kResourceNotFound;
    return kNullValue;
  }
  // The type comes from the name as the code wrote it, not from the path found on disk.
  int type = ResourceTypeOfExtension(name);
  int time = -1;
  uint32_t size = 0;
  char* found = FindOnDisk(name, fileId, &time, &size);
  CacheFile ref;
  // Without a path on disk the import gets a null path, time -1 and size 0, which leaves the name
  // as the key for finding an entry already in the cache.
  bool ok = found ? world->mainCache.ImportFile(found, name, type, time, size, &ref)
                  : world->mainCache.ImportFile(nullptr, name, type, -1, 0, &ref);
  if (!ok) {
    free(found);
    if (message) *message = kResourceNotFound;
    return kNullValue;
  }
  if (found) {
    AddProjectResourceFile(found);
  } else if (CompileWorld.rscNotes < kMaxCacheOnlyNotes) {
    // From the sixth such file on the resource still resolves, but message stays null.
    CompileWorld.rscNotes++;
    if (message) *message = kResourceOnlyInCache;
  }
  free(found);
  uint32_t index = world->IndexOf(ref);
  // This replaces a cache-only note set above, since there is no index to answer.
  if (index == kNoResourceIndex) {
    if (message) *message = kResourceNotFound;
    return kNullValue;
  }
  return MakeValue(index, kValResource);
}

Value ResolveResourceFile(const char* name, const char*& message, uint16_t fileId) {
  const char* note = nullptr;
  Value v = ResolveResourceFile(name, &note, fileId);
  if (note) message = note;
  return v;
}

uint16_t CollectFileDirs(char*** out) {
  *out = nullptr;
  uint16_t count = 0;
  if (!GlobalLexer) return 0;
  for (int i = 0; count < 0xFFFF; i++) {
    const char* value = GlobalLexer->GetDefineValue(qzw::kFileDir, i);
    if (!value) break;
    char* dir = TrimCopy(value);
    if (!dir) break;
    NormalizePathSeparators(dir);
    // Room is added when count reaches a multiple of 16: at 0 for entries 0 to 15, at 16 for
    // entries 16 to 31.
    if (count % 16 == 0) {
      // A failed realloc leaves *out as it was, so the directories collected so far are still
      // answered.
      char** grown = static_cast<char**>(realloc(*out, sizeof(char*) * (count + 16u)));
      if (!grown) {
        free(dir);
        break;
      }
      *out = grown;
    }
    (*out)[count++] = dir;
  }
  return count;
}

void FreeTextArray(char*** array, uint16_t* count) {
  if (*array) {
    for (uint16_t i = *count; i > 0; i--) free((*array)[i - 1]);
    free(*array);
  }
  *array = nullptr;
  *count = 0;
}

void SetResourceDirs(char** dirs, uint16_t count) {
  // The old list is freed first, so dirs must not be the array already held here.
  FreeTextArray(&g_dirs, &g_dirCount);
  g_dirs = dirs;
  g_dirCount = count;
}

void ClearResourceDirs() { FreeTextArray(&g_dirs, &g_dirCount); }
