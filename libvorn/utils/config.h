// The process-wide layered configuration store: named text values grouped by kind (configkinds.h)
// and level (system, user, world, working directory), each kind and level one text file. Every
// program reads its settings, lists and small records here; the store loads a kind on first use,
// re-reads a file changed behind its back, writes back what changed and tells watchers through
// the timer table. It also keeps the hub address and the hub session id. Single-threaded.
#pragma once

#include <cstdint>

#include "libvorn/utils/configkinds.h"

class ClassyCallback;

// One name at one kind and level. Allocated and freed by the store only; a pointer stays valid
// until the entry's kind is dropped, Config::Reset runs, or a save frees it after a deletion.
struct ConfigEntry {
  uint32_t level;     // 0-3; 4 only for an entry set at kConfigAny, which is never written
  int32_t kind;
  char* name;         // malloc'ed; may be empty
  char* value;        // malloc'ed; "\n" separates the lines of a multi-line value
  uint8_t deleted;    // invisible to lookups; freed by the next save
  uint8_t isNew;      // created since the last save
  uint8_t modified;   // changed or deleted since the last save
  uint8_t notify;     // its file was written and the watchers are still to be told
  ConfigEntry* next;  // the store's list, newest first
  ConfigEntry* prev;

  void MarkDeleted() { deleted = 1; modified = 1; }
};

// One watcher registration; new ones go to the head of their kind's list.
struct ConfigWatcher {
  ClassyCallback* callback;  // owned by the registration
  uint8_t pending;           // a change was noted and the callback has not run yet
  char* name;                // malloc'ed filter; null watches every name of the kind
  ConfigWatcher* next;
};

// File form of one kind and level, "<kind>.txt" in the level's "cfg" directory:
//   name value            the name runs to the first blank; further blanks are skipped
//   name +more            appends "\n" + "more" to the value of name read so far
// A line without a blank is a name with an empty value; '\r' is dropped anywhere; names compare
// ignoring case. Entries are written in the order they entered the store, a multi-line value as
// its first line followed by one "name +line" per further line.
class Config {
public:
  Config();
  ~Config();
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // The entry of name at the level (kConfigAny: the most specific level that has it), loading
  // the kind on first use and re-reading it when a file changed on disk. Null when there is none.
  ConfigEntry* Get(const char* name, int kind, uint32_t level);
  // As Get, over the levels of a mask (ConfigLevelBit); the first entry in store order wins.
  ConfigEntry* GetAtLevels(const char* name, int kind, uint32_t levelMask);
  // Sets the value (null counts as ""), or appends "\n" and the rest when it begins with '+'.
  // listOnly searches the entries in memory without loading the kind. Null when the name is
  // null or holds a line break, a blank or a tab (a file line could not give it back: the name
  // ends at the first blank) or memory ran out; nothing changes then.
  ConfigEntry* Set(const char* name, const char* value, int kind, uint32_t level, bool listOnly);
  // Marks the first matching entry in memory (kConfigAny: of any level) deleted; false when none.
  bool Delete(const char* name, int kind, uint32_t level);
  // Iteration: the first entry of the kind (and level, unless kConfigAny) after `after`, from the
  // head when null. Deleted entries are returned too; callers skip them. Starting an iteration
  // (after null) may re-read a changed kind, which frees the entries handed out before.
  ConfigEntry* NextEntry(ConfigEntry* after, int kind, uint32_t level);
  // Writes every kind and level holding a change, tells the watchers (from the loop, through a
  // zero-delay timer) and frees deleted entries. A file that cannot be written keeps its entries'
  // changes for the next save; deleted entries are freed all the same.
  void SaveAll();

  // The callback fires after every save that wrote a matching entry (name null: any name of the
  // kind), with result 1, or 0 when the entry was deleted. The store takes the callback and
  // sets its keep flag; it is deleted with the registration when Fire reports it gone or at Reset.
  // A callback must not call Reset.
  void AddWatcher(const char* name, int kind, ClassyCallback* callback);
  // kind < 0: every kind. force drops the kind(s), so that the next use reads the files again
  // (unsaved changes are lost); otherwise the loaded ones get their once-a-second disk check.
  void ReloadKinds(int kind, bool force);
  // Frees every entry of the kind; it counts as not loaded.
  void DropKind(int kind);
  // The directory of level 2 (copied); null or "" unsets it, and level 2 then means level 1.
  // Entries already loaded at level 2 stay with the kind until it is dropped.
  void SetWorldDir(const char* path);
  void SetHome(const char* path) { SetWorldDir(path); }
  // Frees entries, watchers with their callbacks, texts and a pending timer: as constructed.
  void Reset();
  bool HubFellBack() const { return hubFellBack != 0; }

  // The file of a kind and level in the shared path buffer (dirs.h); null for kConfigAny, for
  // level 2 without a world directory and when the level's directory is unset.
  const char* KindFilePath(int kind, uint32_t level);
  // Reads the kind's file of one level into the store; the entry of name in it, or null (also for
  // a null name, which reads nothing). A missing file contributes nothing.
  ConfigEntry* LoadFile(const char* name, int kind, uint32_t level);
  // Replaces the kind's file of one level with the entries in memory: a temporary file beside it
  // is written and renamed over it (ReplaceFileContents); user-level files are kept to mode 0600,
  // others keep theirs. False when it could not be written (the entries keep their flags).
  bool SaveFile(int kind, uint32_t level);
  // At most once a second per kind: drops a loaded kind when one of its files is newer than it
  // and has changed since the store read or wrote it (a file dated ahead of the clock, unchanged,
  // stays newer for as long as the clock lags: it keeps the kind and its unsaved changes).
  void CheckKindFreshness(int kind);
  void CheckFreshness(int kind, uint32_t level);
  // Counts the change and marks the matching watchers; starts the notification timer.
  void Modified(ConfigEntry* entry);

  ConfigEntry* entries;                    // head: newest
  int32_t loadTime[kConfigKindCount];      // 0: not loaded; else seconds (see CheckKindFreshness)
  int32_t changeCount[kConfigKindCount];   // entries notified since the kind was loaded
  ConfigWatcher* watchers[kConfigKindCount];
  int32_t hubStamp;                        // changeCount[0] when the hub address was computed
  uint8_t hubIsDefault;                    // the cached hub address is the built-in one
  uint8_t hubFellBack;                     // a configured address was given up for the built-in
  char* hubHost;                           // malloc'ed cache
  char* hubPort;                           // malloc'ed cache
  char* worldDir;                          // malloc'ed; null when unset
  int32_t notifyTimerId;                   // -1 when no notification is pending
  // The clock of the freshness checks, in whole seconds; tests move it instead of waiting.
  // Reset puts back the system clock.
  int32_t (*timeSource)();

private:
  friend void ConfigNotifyTimerFired(int id, void* data);
  uint32_t LevelMask(uint32_t level) const;
  ConfigEntry* Find(const char* name, int kind, uint32_t levelMask);
  void LoadKind(int kind);
  void Unlink(ConfigEntry* entry);
  void FireWatchers();

  ConfigEntry* tail;   // oldest entry, where saving starts
  // Per kind and level: the modification time of the file when the store last read or wrote
  // it; INT32_MIN when it has not met the file since the kind was loaded.
  int32_t fileTime[kConfigKindCount][kConfigLevelCount];
  uint32_t resets;     // tells a watcher dispatch that Reset ran under it
};

// The one store of the process, built on first use and destroyed at exit.
Config& TheConfig();

// ---- Lookup and change (on TheConfig) ----

ConfigEntry* GetConfig(const char* name, int kind, uint32_t level);
// The value at kConfigAny (or at level 0), else def; the text belongs to the store (or caller).
const char* GetConfigValue(const char* name, const char* def, int kind);
const char* GetSystemConfigValue(const char* name, const char* def, int kind);
// The value over the levels of a mask, else def. Settings that grant rights or pick the hub are
// read with kConfigOwnerLevels, so that a world's own files cannot change them.
const char* GetConfigValueAtLevels(const char* name, const char* def, int kind, uint32_t levelMask);
ConfigEntry* SetConfig(const char* name, const char* value, int kind, uint32_t level, bool listOnly);
ConfigEntry* SetConfigEntry(const char* name, const char* value, int kind, uint32_t level);
// At level 1 (or 0); true when an entry resulted.
bool SetConfigValue(const char* name, const char* value, int kind);
bool SetSystemConfigValue(const char* name, const char* value, int kind);
// Config::Delete at level 1.
bool DeleteConfig(const char* name, int kind);
// The next distinct visible name of the kind after name (from the start when null), at
// kConfigAny (or level 0); empty names are skipped and a name met at several levels comes once.
// The text belongs to the store; null at the end or when name is no longer in the store.
const char* NextConfigName(const char* name, int kind);
const char* NextSystemConfigName(const char* name, int kind);
// Every distinct visible non-empty name of the kind at any level, in byte order, into a
// malloc'ed array of malloc'ed copies (*out null when there are none); the count.
int ListConfigNames(char*** out, int kind);
void SaveConfig();
// Appends a malloc'ed copy of every non-empty line of text to *array (malloc'ed, grown by one
// element per line), counting in *count. Null text adds nothing. False when memory ran out: the
// array and its texts are then freed, *array null and *count 0.
bool SplitConfigLines(const char* text, char*** array, int* count);
inline bool SplitLines(const char* text, char*** array, int* count) {
  return SplitConfigLines(text, array, count);
}

// ---- Hub address and session id ----

// The hub's host and port texts (either pointer may be null), owned by the store and valid until
// the address is next recomputed. "hub-address" and "alternate-hub" are read from the system and
// user levels only. The value is recomputed after a save that wrote a kind-0 entry.
void GetHubAddress(const char** host, const char** port);
// The hub host is the word "none" (ignoring case): the program runs without a hub.
bool IsHubDisabled();
// After a failed connection: switches the built-in port by adding or deleting "alternate-hub"
// (saved by the next SaveConfig), or gives up a configured address for the built-in one.
void ToggleAlternateHub(const char** host, const char** port);
// "20002" when "alternate-hub" is set, else "6001".
const char* HubDefaultPort();
// The built-in hub host (a build setting).
const char* BuiltinHubHost();
// Tests only: replaces the built-in hub host and its two default ports (null restores the
// build's own); the hub address is recomputed at its next use. Tests point these at a hub on
// 127.0.0.1 so that nothing looks up the real host.
void SetBuiltinHubForTests(const char* host, const char* port, const char* alternatePort);
// The user-level "sid" when it is exactly 24 characters and shorter than capacity - 1, else "".
void GetSessionId(char* buffer, int capacity);
// Stores a text of exactly 24 characters as the user-level "sid"; saves in every case.
void SetSessionId(const char* text);
