// Resource files named in code: a file name in single quotes, a script or skin file of the
// project, or a file a host asks for becomes a resource of the compiled world. The file is found
// on disk (the name as written, its letter case resolved, each FILE_DIR directory, the directory
// of the source file that names it), imported into the world's resource cache (or, when it is no
// longer on disk, found there by name), added to the world's resource list, and its index in that
// list is the value of the file constant.
#pragma once

#include <cstdint>

#include "libvorn/builder/value.h"

// Texts the resolver answers through its message slot; callers report them.
inline constexpr const char* kResourceNotFound = "cannot find file";
inline constexpr const char* kResourceOnlyInCache = "file found only in .rsc";
// Notes about files found only in the cache given per compile.
inline constexpr uint16_t kMaxCacheOnlyNotes = 5;

// A resource Value (code 12, the index in the current world's resource list), or the null Value
// with "cannot find file" when neither the disk nor the cache holds the name. fileId names the
// source file in which the name stands (0xFFFF: none); message (may be null) receives a static
// note or error text, or null. A file found on disk joins the project's resource-file list; one
// found only in the cache is noted for the first five such resources of a compile.
Value ResolveResourceFile(const char* name, const char** message, uint16_t fileId);
// The same for callers that keep one message slot over several files: the slot is written only
// when there is a message, so it ends with the last one.
Value ResolveResourceFile(const char* name, const char*& message, uint16_t fileId);

// The FILE_DIR directories of the preprocessor (the newest definition first, as the lexer
// answers them), each trimmed with its separators turned into '/', in a malloc'ed array grown 16
// entries at a time; *out is null when there are none. Answers the count.
uint16_t CollectFileDirs(char*** out);
// Frees each text from the last to the first, then the array; sets *count to 0 and *array to
// null.
void FreeTextArray(char*** array, uint16_t* count);

// The compile's FILE_DIR list, which the resolver searches: built by the compile pass before the
// tree is resolved (SetResourceDirs takes over a CollectFileDirs array) and freed with the
// compile state (ClearResourceDirs). The count of cache-only notes is the compile world state's.
void SetResourceDirs(char** dirs, uint16_t count);
void ClearResourceDirs();
