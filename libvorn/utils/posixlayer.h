// The library's thin layer over the operating system: the system and per-user directories,
// the path-separator primitives, file status and changes, advisory flock locks, dynamic loading,
// the environment, the process's random numbers and the memory bookkeeping hooks. Every other
// subsystem reaches the system through here; the configuration store reads the directories.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstddef>

// ---- System and user directories ----

// Finds the system directory (QORVA_SYSTEM, else "/usr/local/qorva/" when it exists) and makes
// sure the user directory "$HOME/.qorva/" and its "cache", "cfg" and "lib" sub-directories exist.
// Runs once per process; later calls answer the first outcome. Without HOME and without a password
// entry for the effective user it writes "Cannot determine home directory.\n" and exits with 1.
// False when the user directory cannot be created (it then stays null).
bool InitSystemDirs();

// The texts InitSystemDirs found, ending in '/'; null before it ran or when there is none.
// Owned by this layer, valid until ResetSystemDirs.
const char* SystemDirText();
const char* UserDirText();

// Tests only: forgets the directories and the once-per-process state of InitSystemDirs.
void ResetSystemDirs();

// ---- Separators ----

char PathSeparatorChar();
const char* PathSeparatorString();
bool IsPathSeparator(char c);
// strchr / strrchr for '/'; null for a null path.
const char* PathFirstSeparator(const char* path);
char* PathFirstSeparator(char* path);
const char* PathLastSeparator(const char* path);
char* PathLastSeparator(char* path);
// Appends '/' when the text is empty or does not end with one; the buffer must have room.
void EnsureTrailingSeparator(char* path);
bool HasTrailingSeparator(const char* path);
bool StartsWithSeparator(const char* path);
// Malloc'ed copy ending in '/' (caller frees); null or empty gives "/". Null only when out of memory.
char* DirWithSeparator(const char* path);
inline char* PathAsDirectory(const char* path) { return DirWithSeparator(path); }

// ---- File status and changes (true exactly when the system call succeeded) ----

bool FileExists(const char* path);
// stat; fills the modification time and the low 32 bits of the size where the pointers are set.
// On failure (also for a null path) the size is 0 and the time -1.
bool StatFile(const char* path, int* modTime, uint32_t* size);
bool RemoveFile(const char* path);
bool RenameFile(const char* from, const char* to);
bool RemoveDirectory(const char* path);
// Access time now, modification time as given.
bool SetFileTime(const char* path, int modTime);
// Flushes, rewinds (the position is 0 afterwards), truncates to length, flushes.
bool TruncateFile(FILE* file, long length);
// dst gets src's permission bits without the set-user-ID and set-group-ID bits.
bool CopyFileMode(FILE* dst, FILE* src);
// Adds the owner's execute bit.
bool SetOwnerExecute(FILE* file);
inline bool MakeFileExecutable(FILE* file) { return SetOwnerExecute(file); }

// ---- Advisory whole-file locks (flock, never waiting) ----
// Locks belong to the open file description, so two FILEs opened separately on one file conflict
// even inside one process.

// Flushes, then releases the lock.
bool UnlockFile(FILE* file);
inline bool UnlockFile(FILE* file, const char* /*path*/) { return UnlockFile(file); }
bool TryLockFileShared(FILE* file);
// A failure leaves a shared lock that this FILE held through TryLockFileShared in place (the
// system drops it during a failed upgrade; it is taken again at once). Two holders of shared
// locks that both wait for an upgrade never progress: callers must not spin on this.
bool TryLockFileExclusive(FILE* file);
// Whether this FILE holds a shared lock that TryLockFileShared took (and nothing released since).
bool HoldsSharedLock(FILE* file);

// ---- Dynamic loading ----

void* DlOpen(const char* path);                 // RTLD_NOW
void* DlSym(void* handle, const char* name);
int DlClose(void* handle);
char* DlError();                                // malloc'ed copy (caller frees), null when no error

// ---- Environment and processes ----

char* GetEnvCopy(const char* name);             // malloc'ed copy (caller frees), null when unset
int SetEnv(const char* name, const char* value, int overwrite);
int UnsetEnv(const char* name);
// Always true here: records tagged with a process id are never judged stale.
bool ProcessExists(int pid);

// ---- Random numbers ----
// The 48-bit C library generator serves world code and anything that may want a seeded,
// repeatable sequence. It is guessable: secrets (certificate ids, password-proof words, auth keys)
// come from SecureRandomU32 instead.

void SeedRandom(int seed);                      // the caller's seed stands; no self-seeding later
long RandomInt();                               // 0 .. 2^31-1; seeds from time and pid on first use
double RandomFraction();                        // [0, 1)
// Tests only: forgets that the generator was seeded.
void ResetRandomSeed();

// Fills out with bytes from the kernel's random source (getrandom, else /dev/urandom); false
// when neither can be read (out is then undefined).
bool SecureRandomBytes(void* out, size_t length);
// One unpredictable 32-bit word. With no random source at all it reports a BUG line and aborts:
// handing out a guessable secret would be worse.
uint32_t SecureRandomU32();

// ---- Memory bookkeeping hooks around long-lived blocks and static buffers ----

void* RegisterExitFree(void* block);            // returns block; records nothing
void* CheckRealloc(void* oldBlock, void* newBlock);  // returns newBlock
void UnregisterAndFree(void* block);            // frees block
void FreeRegisteredBlocks();                    // nothing is recorded, so nothing to free
