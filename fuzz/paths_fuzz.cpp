// Line reading and the path-text operations over arbitrary bytes: file contents reach ReadLine,
// and paths, file names and extension lists arrive from worlds, archives and the hub.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/utils/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0) {
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (f) {
      char* line = nullptr;
      int capacity = 0;
      while (ReadLine(&line, &capacity, f)) {
        if (static_cast<int>(strlen(line)) >= capacity) abort();
      }
      free(line);
      fclose(f);
    }
  }

  // Text before the first newline is a path, the rest an extension list.
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  size_t nl = text.find('\n');
  std::string path = text.substr(0, nl);
  std::string list = nl == std::string::npos ? std::string() : text.substr(nl + 1);

  const char* p = path.c_str();
  free(PathDirName(p));
  PathFileName(p);
  PathExtension(p);
  PathPrevSeparator(p, nullptr);
  IsSafeRelativePath(p);
  PathIsWithin(p, list.c_str());
  FileNameMatchesDirectory(p);
  HasExtension(p, list.c_str());
  free(EnsureExtension(p, list.c_str(), ".x"));
  free(ReplaceExtension(p, list.c_str(), ".x"));
  free(PathJoin(list.c_str(), p));
  MakeFullPath(p);
  std::string absolute = "/" + path;
  if (const char* r = RealPath(absolute.c_str())) {
    if (strlen(r) > 1024 || r[0] != '/') abort();
  }
  std::string mutable_path = path;
  NormalizePathSeparators(mutable_path.data());
  return 0;
}
