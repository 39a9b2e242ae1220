// Path texts ('/' is the only separator, a trailing '/' names a directory), the process's cached
// current directory, directory listings and searches (with case-insensitive resolution against
// the names on disk), directory trees, temporary files and a few whole-file operations. Used by
// nearly every subsystem that touches files.
//
// Texts marked "malloc'ed" belong to the caller; "static" results live in a buffer of the
// function that the next call of the same function overwrites. Extension lists are extensions
// with their dots joined by '|' (".html|.htm"), compared ignoring case; only their first 512
// characters count.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

// ---- Path texts ----

// The part after the last '/', or the whole path; null gives null.
const char* PathFileName(const char* path);
char* PathFileName(char* path);
// The last '.' anywhere in the path, or its terminating NUL; null gives null.
const char* PathExtension(const char* path);
char* PathExtension(char* path);
// Malloc'ed text before the last '/'; null when there is no '/' ("/name" gives "").
char* PathDirName(const char* path);
// The last '/' before pos (null pos: the end of start), or start when there is none.
const char* PathPrevSeparator(const char* start, const char* pos);
char* PathPrevSeparator(char* start, char* pos);
const char* SkipLeadingSeparator(const char* path);
char* SkipLeadingSeparator(char* path);
// The last '/' is the final character.
bool EndsWithSeparator(const char* path);
bool IsAbsolutePath(const char* path);
// Relative and without the text ".." anywhere; null gives false.
bool IsSafeRelativePath(const char* path);
// path equals dir or lies below it (a trailing '/' of dir ignored).
bool PathIsWithin(const char* path, const char* dir);
// Every '\\' becomes '/', in place.
void NormalizePathSeparators(char* path);
inline void BackslashesToSlashes(char* path) { NormalizePathSeparators(path); }
// Malloc'ed: name alone when it is absolute or dir is null or empty, else dir, '/' when dir does
// not end with one, and name. A null name gives null.
char* PathJoin(const char* dir, const char* name);
// Malloc'ed absolute form: a copy of an absolute path, else the current directory joined with it;
// null for a null path or when the current directory cannot be had.
char* AbsolutePath(const char* path);
// An absolute path is returned itself. "~/rest" is the home directory and rest, "~rest" is rest
// alone (still relative), anything else the current directory and the path; separators become
// '/'. Static otherwise; null for a null path or when the current directory cannot be had.
const char* MakeFullPath(const char* path);

// ---- Extension lists ----

// Without an extension: true only for a null list; with one: whether the list holds it.
bool HasExtension(const char* name, const char* list);
// Malloc'ed copy of path (null counts as empty) that keeps an extension of the list, else gets
// suffix appended.
char* EnsureExtension(const char* path, const char* list, const char* suffix);
// Malloc'ed copy of path whose extension, when in the list, is cut off; then suffix is appended.
char* ReplaceExtension(const char* path, const char* list, const char* suffix);
// Whether the file's base name and the directory holding it name the same thing, ignoring case and
// every character that is neither letter nor digit ("games/My Game/my_game.qze").
bool FileNameMatchesDirectory(const char* path);

// ---- Current and home directory ----

// Malloc'ed getcwd; null beyond 32,768 bytes or on another failure.
char* GetCwd();
// Malloc'ed copy of the cached current directory, or GetCwd while nothing is cached.
char* CurrentDirectory();
// chdir (a null path skips it) and refresh the cache; false leaves directory and cache unchanged.
bool ChangeDirectory(const char* path);
// chdir into the directory part of a file path; true without doing anything when it has no '/'.
bool ChangeToFileDirectory(const char* path);
// The HOME variable as it was at first use (owned here). Runs InitSystemDirs when HOME is unset.
const char* HomeDirectory();
// Tests only: forgets the cached current and home directories.
void ResetPathState();

// ---- Directory listings and trees ----

// Lists the entries of the pattern's directory part (text before its last '/'; none: the current
// directory) whose names begin with the text after it, without "." and "..", in the order the
// system returns them; directories (also links to them) get a trailing '/'. At most max entries
// (0: 65,535). *out receives a malloc'ed array of malloc'ed names (null for none); the caller frees
// each name and then the array. The current directory is left alone.
int ListDirectory(const char* pattern, char*** out, int max);
// Creates every missing directory of the path's directory part (mode 0755); the last component
// is a file name and is not created. False when a mkdir fails or a component is not a directory.
bool MakeDirs(const char* path);
// Static absolute, resolved form (at most 1024 characters, else null). A path that does not exist
// is made absolute with "/../" and a final "/.." folded into the component before them.
const char* RealPath(const char* path);
// Malloc'ed path with its last component replaced by the name on disk that equals it ignoring
// case (an exact match wins); null when there is none. "." and ".." never match.
char* ResolvePathComponentCase(const char* path);
// Malloc'ed path with every component from position start on resolved as above; the same length
// as the input; null when a component is missing.
char* ResolvePathCase(const char* path, int start = 0);
// Searches dir (ending in '/') and then its sub-directories, depth first in listing order, for the
// first entry that begins with name (ignoring case) and whose extension is in the list (null list:
// that has no '.'). Links to directories are not entered. Malloc'ed path or null.
char* FindFile(const char* dir, const char* name, const char* list);
inline char* FindFileInDirectory(const char* dir, const char* prefix, const char* list) {
  return FindFile(dir, prefix, list);
}
// Removes a file, or for a path ending in '/' the directory with everything below it. A link is
// removed as a link, never followed. The first failure stops and answers false (the rest stays).
bool RemoveTree(const char* path);
// As RemoveTree but keeps the directory itself.
bool RemoveDirectoryContents(const char* dir);

// ---- Files ----

// Copies length bytes from src at srcOffset to dst at dstOffset. A failing seek, an early end of
// src or a short write reports "%s\n" with the system's error text through BugPrintf; false.
bool CopyFileRange(FILE* dst, FILE* src, long dstOffset, long srcOffset, int length);
// Reads one line into the caller's malloc'ed *buffer (null allowed; grown with realloc, *capacity
// kept up to date). A line ends at '\n', end of file or a NUL byte; '\r' is dropped. False at end of
// file with nothing read, or when the buffer cannot grow.
bool ReadLine(char** buffer, int* capacity, FILE* file);
// Flushes, then the size (clamped to 0xFFFFFFFF); 0 for a null FILE or a failing fstat.
uint32_t FileSizeOf(FILE* file);
// Flushes, then the modification time; 0 on failure.
time_t FileModTimeOf(FILE* file);
// Turns every run of '\r' (with a '\n' directly after it, if any) into one '\n'. The file is
// rewritten by ReplaceFileContents (utils/filereplace.h); false when it cannot be read, or written as that describes.
bool NormalizeLineEndings(const char* path);
// Static name "%X" in the user's cache directory, created empty with mode 0600 so that no one else
// can take it; null when the cache directory is unset or cannot be made.
const char* TempFileName();
// A new temporary file opened "w+b" (tmpfile, else a file in the user's cache directory that is
// removed at the next such fallback); null on failure.
FILE* OpenTempFile();
// The fallback of OpenTempFile on its own (tests reach it directly).
FILE* OpenRegisteredTempFile();
// Deletes the fallback files still named in the registry and empties it (at program exit). The
// FILEs stay the callers': an open file can be deleted, so none is closed here.
void RemoveRegisteredTempFiles();
