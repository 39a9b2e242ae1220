/*
 * Gives world code's savefile ids their records and lets ids with the same real path share one
 * open file, node store and lock. Each record keeps its own current node and one node buffer.
 * Reading the file is put off: an open, or an exclusive lock that finds the file changed, just
 * sets a flag, and ReadSavefileFile does the work when a node is next needed. Changes collect in
 * the node buffer and reach the store when it is flushed or closed, which takes the exclusive lock
 * first. A read replaces the node objects, so places that must outlast one are kept as paths of
 * counted string ids.
 */
#include "libvorn/server/savefile/sfile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/savefile/filenode.h"
#include "libvorn/server/savefile/sfile_format.h"
#include "libvorn/server/savefile/sfile_value.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/filelockq.h"
#include "libvorn/utils/limitreport.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"

// Called from LockDone after the new lock state has been applied, so the savefile may already be
// closed again when the hook runs.
void (*SavefileLockWaitDone)(uint32_t id, int request, int state) = nullptr;

namespace {

inline constexpr uint32_t kMaxSavefiles = 0xFFFF;

// The index is the id. A freed id leaves a null slot that AllocateSavefile can hand out again, so
// loops over the table test for null.
std::vector<Savefile*>& Table() {
  static std::vector<Savefile*> table;
  return table;
}
// The id last given to SelectSavefile; 0xFFFF stands for none. It is not reset when that savefile
// is freed, so it is looked up through Open before use.
uint32_t currentId = 0xFFFF;

// One saved state of the directory stack.
struct DirEntry {
  uint8_t bufferBits;
  uint32_t readPos;
  // Null for an entry kept by path. A stored pointer is put back as it is, without a search by
  // name.
  FileNode* node;   // when it was locked
  SavefilePath path;
  bool decoding;
};
std::vector<DirEntry>& DirStack() {
  static std::vector<DirEntry> stack;
  return stack;
}

// A path array keeps its names alive while no node holds them (across a read, on the stack).
void HoldPath(const SavefilePath& path, bool hold) {
  // Starts at 1 because slot 0 of the arrays held here is the root marker, which is not a counted
  // name. An empty path holds nothing.
  for (size_t i = 1; i < path.size(); i++)
    if (path[i] != kPathDot) {
      if (hold) IncStringRef(path[i]);
      else DecStringRef(path[i]);
    }
}

// The record if it has a file attached, else null without an error. Record below differs twice: it
// accepts a closed savefile and raises a runtime error when the id has no record.
Savefile* Open(uint32_t id) {
  Savefile* sf = GetSavefile(id);
  return sf && sf->data ? sf : nullptr;
}

Savefile* Record(uint32_t id) {
  Savefile* sf = GetSavefile(id);
  if (!sf) RuntimeError("bad savefile");
  return sf;
}

// Every current node that names a node leaving the store goes with it.
void ForgetNode(SavefileData* sd, FileNode* node) {
  // Installed as the store's nodeGone callback by OpenSavefile. Clearing bufferMode along with the
  // node keeps a later flush from trying to write the buffer of a node that is gone.
  for (Savefile* sf : Table())
    if (sf && sf->data == sd && sf->current == node) {
      sf->current = nullptr;
      sf->bufferMode = 0;
    }
}

void SyncFile(SavefileData* sd) {
  if (!sd || !sd->file) return;
  // fflush hands the stdio buffer to the system and fdatasync then waits for the disk; the other
  // way round the newest bytes would miss the sync.
  fflush(sd->file);
  fdatasync(fileno(sd->file));
}

// Records a lock change that has already happened; it takes no lock itself. On gaining the lock it
// may just ask for a read, so callers that need nodes must go through ReadSavefileFile afterwards.
void MarkExclusive(SavefileData* sd, bool on) {
  sd->heap.SetExclusive(on);
  if (on) {
    sd->flags |= kSavefileExclusive;
    // Another process may have written since our read: then the store is read again.
    if (SavefileChangedOnDisk(sd)) sd->flags |= kSavefileNeedsRead;
    else ApplySavefileRepairs(sd);
  } else {
    sd->flags &= ~kSavefileExclusive;
  }
}

// Everything of the file that waits in this process goes out before a lock is given up.
void FlushAllSharing(SavefileData* sd) {
  // Ids that share the store have separate node buffers, so each is flushed before the one sync of
  // the common file.
  for (Savefile* sf : Table())
    if (sf && sf->data == sd) FlushNodeBuffer(sf->id);
  SyncFile(sd);
}

// Also cleans up a half-built store when OpenSavefile fails: without a file the unlock and close
// are skipped, while the name reference and the record are still released. The lock is given up
// before fclose because it needs the open file.
void FreeData(SavefileData* sd) {
  if (sd->file) {
    UnlockFile(sd->file);
    sd->heap.Clear();
    fclose(sd->file);
    sd->file = nullptr;
  }
  sd->nodes.Clear();
  if ((sd->flags & kSavefileTemporary) && sd->realPath) unlink(sd->realPath);
  if (sd->name != 0xFFFF) DecStringRef(sd->name);
  delete sd;
}

// The savefile each queued lock request waits for.
std::vector<std::pair<int, uint32_t>>& LockWaits() {
  static std::vector<std::pair<int, uint32_t>> waits;
  return waits;
}

// A request of -1 means nothing was queued, the lock having been granted or refused at once, so
// there is nothing to remember.
void NoteLockWait(int request, uint32_t id) {
  if (request >= 0) LockWaits().push_back({request, id});
}

// Callback of the lock queue, where mode is the state reached: 0, 1 or 2 as in
// SetSavefileLockState.
void LockDone(int mode, int request) {
  auto& waits = LockWaits();
  for (size_t i = 0; i < waits.size(); i++)
    if (waits[i].first == request) {
      // The id is copied and the entry erased before anything else runs. SetSavefileLockState can
      // close the savefile, and CloseSavefile cancels the waits still listed for the id, which
      // must not include this finished one. The return then ends the loop, since the list may have
      // changed.
      uint32_t id = waits[i].second;
      waits.erase(waits.begin() + static_cast<long>(i));
      SetSavefileLockState(id, mode);
      if (SavefileLockWaitDone) SavefileLockWaitDone(id, request, mode);
      return;
    }
}

}  // namespace

// ---- The table ----

Savefile* GetSavefile(uint32_t id) {
  auto& t = Table();
  return id < t.size() ? t[id] : nullptr;
}

uint32_t AllocateSavefile() {
  // Takes the lowest free id: with 0, 1 and 2 in use and 1 freed, the next call returns 1. The
  // table grows when there is no gap.
  auto& t = Table();
  uint32_t id = 0;
  while (id < t.size() && t[id]) id++;
  if (id >= kMaxSavefiles) {
    ReportLimitOnce("savefiles", 0, kMaxSavefiles);
    return 0xFFFF;
  }
  auto* sf = new (std::nothrow) Savefile;
  if (!sf) {
    BugPrintf("Out of memory!\n");
    return 0xFFFF;
  }
  sf->id = static_cast<uint16_t>(id);
  if (id == t.size()) t.push_back(sf);
  else t[id] = sf;
  return id;
}

Savefile* SelectSavefile(uint32_t id) {
  if (id != currentId) {
    // The old savefile's node buffer goes to the store first and the stdio buffer after it, so
    // both leave the process. No disk sync is made here.
    if (Savefile* old = Open(currentId)) {
      FlushNodeBuffer(old->id);
      if (old->data->file) fflush(old->data->file);
    }
    currentId = id;
  }
  return GetSavefile(id);
}

// Tells whether the id has a record; a record whose file is closed counts too.
bool IsSavefileOpen(uint32_t id) { return GetSavefile(id) != nullptr; }

uint16_t GetSavefileName(uint32_t id) {
  Savefile* sf = GetSavefile(id);
  if (!sf) {
    RuntimeError("bad savefile");
    return 0xFFFF;
  }
  return sf->data ? static_cast<uint16_t>(sf->data->name) : 0xFFFF;
}

uint32_t SavefileFileSize(uint32_t id) {
  Savefile* sf = Open(id);
  if (!sf || !sf->data->file) return 0;
  // Bytes still in the stdio buffer would be missing from the size. A dirty node buffer is not
  // flushed here, so its contents do not count yet.
  fflush(sf->data->file);
  return FileSizeOf(sf->data->file);
}

void IncRefCount(SavefileId id) {
  Savefile* sf = GetSavefile(id.value);
  if (!sf) {
    if (WorldLoaded()) BugPrintf("Bad savefile in IncRefCount(%lu)\n", static_cast<unsigned long>(id.value));
    return;
  }
  sf->refCount++;
}

// Outside the running world a count may reach zero without freeing the record; FreeAllSavefiles
// collects it. The test before the decrement keeps an unsigned zero from wrapping.
void DecRefCount(SavefileId id) {
  Savefile* sf = GetSavefile(id.value);
  if (!sf) {
    if (WorldLoaded()) BugPrintf("Bad savefile in DecRefCount(%lu)\n", static_cast<unsigned long>(id.value));
    return;
  }
  if (sf->refCount) sf->refCount--;
  if (sf->refCount == 0 && WorldLoaded()) FreeSavefile(id.value);
}

void FreeSavefile(uint32_t id) {
  Savefile* sf = GetSavefile(id);
  if (!sf) return;
  if (sf->cdText.type == kValText) DecStringRef(sf->cdText.data);
  sf->cdText = kNullValue;
  // Skipped when the last reference led here through DecRefCount, since the count is then zero. A
  // count above zero means the savefile is freed while values still name it.
  if (sf->refCount) EraseObject(MakeValue(id, kValSavefile), sf->refCount);
  DropValueScope(sf);
  // Must come before the slot is cleared, because closing finds the record by its id and may still
  // flush the buffer.
  CloseSavefile(id);
  Table()[id] = nullptr;
  delete sf;
}

void FreeSavefilesUnder(const char* path) {
  if (!path || !*path) return;
  const char* real = RealPath(path);
  if (!real) return;
  std::string base = real;
  auto& t = Table();
  for (size_t i = t.size(); i-- > 0;) {
    Savefile* sf = t[i];
    if (!sf || !sf->data || !sf->data->realPath) continue;
    const char* p = sf->data->realPath;
    if (strncmp(p, base.c_str(), base.size()) != 0) continue;
    // The prefix must end at a path boundary: base "/a/b" matches "/a/b" and "/a/b/c" but not
    // "/a/bc". A base that itself ends in a slash, such as "/", needs no further check.
    char next = p[base.size()];
    if (next == '\0' || next == '/' || (!base.empty() && base.back() == '/')) FreeSavefile(static_cast<uint32_t>(i));
  }
}

void FreeAllSavefiles() {
  auto& t = Table();
  // At shutdown the world's values go on their own: nothing is left to erase.
  for (size_t i = t.size(); i-- > 0;)
    if (t[i]) {
      if (t[i]->data) SyncFile(t[i]->data);
      // With the count at zero FreeSavefile skips its erase step.
      t[i]->refCount = 0;
      FreeSavefile(static_cast<uint32_t>(i));
    }
  t.clear();
  t.shrink_to_fit();
  currentId = 0xFFFF;
  // Entries never popped still hold references to the names in their paths, so these are released
  // before the stack is dropped.
  for (DirEntry& e : DirStack()) HoldPath(e.path, false);
  DirStack().clear();
}

void FlushSavefile(uint32_t id) {
  if (id == 0xFFFF) {
    auto& t = Table();
    for (size_t i = t.size(); i-- > 0;)
      if (t[i] && t[i]->data) FlushSavefile(static_cast<uint32_t>(i));
    return;
  }
  Savefile* sf = Open(id);
  if (!sf) return;
  FlushNodeBuffer(id);
  SyncFile(sf->data);
}

void VisitSavefileReferences() {
  auto& t = Table();
  for (size_t i = t.size(); i-- > 0;) {
    Savefile* sf = t[i];
    if (!sf) continue;
    if (CurrentValueVisitor) CurrentValueVisitor(&sf->cdText);
    VisitValueScope(sf);
    SavefileData* sd = sf->data;
    if (!sd || !CurrentIdVisitor) continue;
    // Ids that share a store would report its names twice. If ids 2 and 5 share one, 5 visits the
    // names and 2 sees a higher sharer and stops here.
    bool higher = false;
    for (size_t j = i + 1; j < t.size() && !higher; j++) higher = t[j] && t[j]->data == sd;
    if (higher) continue;
    CurrentIdVisitor(&sd->name);
    for (BagItem* it = sd->nodes.First(); it; it = sd->nodes.Next(it)) CurrentIdVisitor(&FileNode::Of(it)->name);
  }
}

// ---- Files ----

bool OpenSavefile(uint32_t id, Value name, float timeout, int* requestId) {
  if (requestId) *requestId = -1;
  uint32_t nameId = name.type == kValText || name.type == kValFile ? name.data : 0xFFFF;
  std::string path = nameId != 0xFFFF ? GetStringText(nameId) : "";
  Savefile* sf = GetSavefile(id);
  if (!sf) {
    RuntimeError("bad savefile");
    return false;
  }
  // Whatever the id had open is closed first, so a failed open leaves the savefile closed and not
  // on its former file.
  CloseSavefile(id);
  if (!path.empty()) {
    const char* real = RealPath(path.c_str());
    std::string realPath = real ? real : path;
    // A file already open in this process is joined and not opened again. No lock is requested, so
    // *requestId stays -1 and the id takes on the store's present lock and read state.
    for (Savefile* other : Table())
      if (other && other->data && other->data->realPath && realPath == other->data->realPath) {
        sf->data = other->data;
        sf->data->refCount++;
        sf->current = nullptr;
        return true;
      }
  }
  // A name without text gets a temporary file, which FreeData unlinks when the last id lets go of
  // it.
  bool temporary = path.empty();
  if (temporary) {
    const char* tmp = TempFileName();
    if (!tmp) return false;
    path = tmp;
    nameId = AddString(path.c_str());
  } else {
    const char* full = MakeFullPath(path.c_str());
    std::string canonical;
    if (!full || !CheckFileAccess(full, kFileWrite, &canonical)) return false;
    // From here on the path that the access check returned is used, not the text that was given.
    path = canonical;
  }
  auto* sd = new (std::nothrow) SavefileData;
  if (!sd) {
    ReportOutOfMemory();
    return false;
  }
  sd->refCount = 1;
  sd->flags = (temporary ? kSavefileTemporary : 0) | kSavefileNeedsRead;
  sd->nodeGone = ForgetNode;
  const char* real = RealPath(path.c_str());
  sd->realPath = strdup(real ? real : path.c_str());
  sd->name = nameId;
  if (nameId != 0xFFFF) IncStringRef(nameId);
  // Never truncating: an existing savefile is never emptied by an open that went wrong.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // ENOENT on a creating open points to a missing directory, so the directories are made and the
  // open is tried once more.
  if (fd < 0 && errno == ENOENT && MakeDirs(path.c_str())) fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  FILE* f = fd >= 0 ? fdopen(fd, "r+b") : nullptr;
  if (!f) {
    // When fdopen fails no FILE owns the descriptor, so it is closed here.
    if (fd >= 0) close(fd);
    SavefileFileError(1138, "failed to open file:", nullptr);
    SavefileFileError(1138, path.c_str(), nullptr);
    FreeData(sd);
    return false;
  }
  sd->file = f;
  int wait = -1;
  // A false result with a request id of 0 or more means the lock is queued. The open then still
  // succeeds and LockDone reports the outcome later; false without an id is a refusal.
  if (!RequestFileLock(f, kFileLockShared, timeout, LockDone, &wait) && wait < 0) {
    BugPrintf("Cannot open '%s': file is in use\n", path.c_str());
    FreeData(sd);
    return false;
  }
  if (requestId) *requestId = wait;
  NoteLockWait(wait, id);
  sf->data = sd;
  sf->current = nullptr;
  return true;
}

void CloseSavefile(uint32_t id) {
  Savefile* sf = Open(id);
  if (!sf) return;
  auto& waits = LockWaits();
  // Queued requests go first, so that no LockDone for this id arrives after the close. The
  // backward walk keeps the indexes valid across erase.
  for (size_t i = waits.size(); i-- > 0;)
    if (waits[i].second == id) {
      CancelFileLock(waits[i].first);
      waits.erase(waits.begin() + static_cast<long>(i));
    }
  // Done while the data is still attached, because the flush finds the store through the record.
  CloseNodeBuffer(id);
  sf->current = nullptr;
  SavefileData* sd = sf->data;
  sf->data = nullptr;
  // Other ids on the same file keep the store and its lock; the last one to leave syncs and frees
  // it.
  if (--sd->refCount == 0) {
    SyncFile(sd);
    FreeData(sd);
  }
}

// ---- Locks ----

bool TakeWriteLock(Savefile* sf) {
  if (!sf || !sf->data || !sf->data->file) return false;
  SavefileData* sd = sf->data;
  if (sd->flags & kSavefileExclusive) return true;
  if (TryLockFileExclusive(sd->file)) {
    MarkExclusive(sd, true);
    // MarkExclusive may have found the file changed and asked for a read. That read replaces the
    // node objects, so callers must fetch sf->current again after this function.
    ReadSavefileFile(sf->id);
    return true;
  }
  BugPrintf("Cannot write to '%s': file is in use\n", SavefileDataName(sd));
  // The failed attempt may have cost the shared lock, so it is asked for again.
  if (!TryLockFileShared(sd->file)) BugPrintf("Unexpected failure to retain read lock\n");
  return false;
}

// False with *requestId of 0 or more means the request waits in the queue, and with -1 that it was
// refused. A grant does not read the file here; the next ReadSavefileFile does if it must.
bool LockSavefile(uint32_t id, float timeout, int* requestId) {
  if (requestId) *requestId = -1;
  Savefile* sf = Open(id);
  if (!sf || !sf->data->file) return false;
  SavefileData* sd = sf->data;
  if (sd->flags & kSavefileExclusive) return true;
  int wait = -1;
  if (RequestFileLock(sd->file, kFileLockExclusive, timeout, LockDone, &wait)) {
    MarkExclusive(sd, true);
    return true;
  }
  if (requestId) *requestId = wait;
  NoteLockWait(wait, id);
  return false;
}

bool UnlockSavefile(uint32_t id) {
  Savefile* sf = Open(id);
  if (!sf) return true;
  SavefileData* sd = sf->data;
  if (!(sd->flags & kSavefileExclusive)) return true;
  // Nothing may wait in this process once the lock is given up.
  FlushAllSharing(sd);
  if (TryLockFileShared(sd->file)) {
    MarkExclusive(sd, false);
    NoteSavefileStat(sd);
    return true;
  }
  // Without even the shared lock the file cannot stay open, so this id is closed and false
  // returned.
  CloseSavefile(id);
  return false;
}

void SetSavefileLockState(uint32_t id, int state) {
  Savefile* sf = Open(id);
  if (!sf) return;
  SavefileData* sd = sf->data;
  if (state == 2) {
    MarkExclusive(sd, true);
  } else if (state == 1) {
    // A timed-out wait, state 0, falls to the branch below: the savefile goes on with a shared
    // lock if it can get one and is closed if not.
    MarkExclusive(sd, false);
  } else if (!TryLockFileShared(sd->file)) {
    CloseSavefile(id);
  }
}

void ReadSavefileFile(uint32_t id) {
  Savefile* sf = Open(id);
  if (!sf) return;
  SavefileData* sd = sf->data;
  if (!(sd->flags & kSavefileNeedsRead)) return;
  // Every id on the file keeps its place by path across the read.
  std::vector<std::pair<Savefile*, SavefilePath>> places;
  for (Savefile* other : Table())
    if (other && other->data == sd) {
      SavefilePath p;
      // A path from here starts with the root marker, so even the root gives a non-empty one, {0}.
      // An empty path therefore means the id had no current node, and the loop after the read
      // leaves it that way.
      if (other->current) NodeToPathArray(&p, other, other->current);
      HoldPath(p, true);
      places.push_back({other, p});
      other->current = nullptr;
      other->bufferMode = 0;
    }
  ReadSavefileData(sd);
  for (auto& [other, p] : places) {
    // A node that is no longer in the file is created anew, so the id keeps its place.
    if (!p.empty()) other->current = FindOrCreateNodeByPath(p, other);
    HoldPath(p, false);
  }
}

// ---- The node buffer ----

bool FlushNodeBuffer(uint32_t id) {
  Savefile* sf = Open(id);
  if (!sf) return false;
  // Both bits must be set: mode 0x09 (open, write) masks to 0x01 and nothing is written, while
  // 0x0B masks to 0x03 and goes on.
  if ((sf->bufferMode & (kBufferOpen | kBufferDirty)) != (kBufferOpen | kBufferDirty)) return false;
  ReadSavefileFile(id);
  SavefileData* sd = sf->data;
  if (!sf->current || !sd->file) return false;
  if (!TakeWriteLock(sf)) return false;
  // A node with no block in the file yet has its parent's record stored first; if that fails, its
  // data is not written either.
  if (!sf->current->blockOffset && sf->current->parent && !StoreNodeRecord(sd, sf->current->parent)) return false;
  // A failed store keeps the buffer dirty, so the next flush tries again.
  if (!WriteFileNode(sd, sf->current, static_cast<uint32_t>(sf->buffer.size()), sf->buffer.data())) return false;
  sf->bufferMode &= static_cast<uint8_t>(~kBufferDirty);
  return true;
}

bool CloseNodeBuffer(uint32_t id) {
  Savefile* sf = GetSavefile(id);
  if (!sf) return false;
  // Taken before the flush, which clears the dirty bit. A clean or closed buffer counts as kept.
  bool dirty = (sf->bufferMode & (kBufferOpen | kBufferDirty)) == (kBufferOpen | kBufferDirty);
  bool kept = !dirty || FlushNodeBuffer(id);
  // Nothing else holds what the buffer had: its loss is said, not passed over.
  if (!kept) {
    uint32_t name = sf->data ? sf->data->name : 0xFFFF;
    BugPrintf("Failed to write savefile %s: the last changes are lost\n", name != 0xFFFF ? GetStringText(name) : "");
  }
  sf->buffer.clear();
  sf->readPos = 0;
  sf->bufferMode &= static_cast<uint8_t>(~(kBufferOpen | kBufferRead | kBufferWrite | kBufferDirty));
  return kept;
}

bool OpenNodeBuffer(uint32_t id, bool read, bool write, bool load) {
  Savefile* sf = Open(id);
  if (!sf) return false;
  ReadSavefileFile(id);
  // Closing flushes the former contents before the mode and buffer are reused for the new opening.
  CloseNodeBuffer(id);
  if (!sf->current) return false;
  if (write && !TakeWriteLock(sf)) return false;
  // Checked again because taking the write lock can read the file and replace or lose the current
  // node.
  if (!sf->current) return false;
  sf->readPos = 0;
  sf->buffer.clear();
  sf->bufferMode = static_cast<uint8_t>(kBufferOpen | (read ? kBufferRead : 0) | (write ? kBufferWrite : 0));
  FileNode* node = sf->current;
  if (!node->dataOffset) return true;
  // Opened for writing without a load, the buffer starts empty and is marked dirty at once, so
  // closing it without a write still replaces the old data. A node that had no data returned above
  // and stays unmarked.
  if (!read && !load) {
    if (write) {
      sf->bufferMode |= kBufferDirty;
      // The object nodes of the old contents go with them.
      std::vector<FileNode*> hidden;
      for (BagItem* it = node->children.First(); it; it = node->children.Next(it))
        if (FileNodeChild::Of(it)->node->flags & kNodeHidden) hidden.push_back(FileNodeChild::Of(it)->node);
      for (FileNode* h : hidden) DeleteFileNode(sf->data, h);
    }
    return true;
  }
  if (!sf->data->file) {
    SavefileFileError(1454, "error opening file buffer", nullptr);
    return false;
  }
  if (!ReadNodeData(sf->data, node, &sf->buffer)) {
    SavefileFileError(1461, "error opening file buffer", sf->data->file);
    sf->buffer.clear();
    return false;
  }
  return true;
}

void PushSavefileDir(uint32_t id, bool decoding) {
  Savefile* sf = GetSavefile(id);
  DirEntry e{0, 0, nullptr, {}, decoding};
  if (sf) {
    // The dirty bit is left out because the buffer is closed, and so flushed, below. Mode and read
    // position must be saved before that close resets them.
    e.bufferBits = static_cast<uint8_t>(sf->bufferMode & (kBufferOpen | kBufferRead | kBufferWrite));
    e.readPos = sf->readPos;
    if (sf->current && (sf->current->flags & kNodeLocked)) e.node = sf->current;
    else if (sf->current) NodeToPathArray(&e.path, sf, sf->current);
    HoldPath(e.path, true);
    CloseNodeBuffer(id);
  }
  // An entry is pushed even for an id without a record, so each pop still meets its own push.
  DirStack().push_back(std::move(e));
}

// Entries kept by path have a null node, so a non-null argument matches just those saved while the
// node was locked.
uint32_t CountDecodingDirEntries(FileNode* node, uint32_t readPos) {
  uint32_t n = 0;
  for (const DirEntry& e : DirStack())
    if (e.decoding && e.node == node && e.readPos == readPos) n++;
  return n;
}

void PopSavefileDir(uint32_t id) {
  auto& stack = DirStack();
  if (stack.empty()) return;
  DirEntry e = std::move(stack.back());
  stack.pop_back();
  Savefile* sf = Open(id);
  if (!sf) {
    // The savefile was closed or freed in the meantime; the entry is still used up and its names
    // released.
    HoldPath(e.path, false);
    return;
  }
  CloseNodeBuffer(id);
  if (e.node) sf->current = e.node;
  else sf->current = e.path.empty() ? nullptr : FindOrCreateNodeByPath(e.path, sf);
  HoldPath(e.path, false);
  if (e.bufferBits & kBufferOpen) {
    // Loads the data even for a write-only buffer: its contents were flushed at the push, and
    // writing into an empty one would replace them.
    OpenNodeBuffer(id, (e.bufferBits & kBufferRead) != 0, (e.bufferBits & kBufferWrite) != 0, true);
    // If the node has shrunk the position stays 0: saved at 40 with 12 bytes now, reading starts
    // over.
    if (e.readPos <= sf->buffer.size()) sf->readPos = e.readPos;
  }
}

bool SavefileEof(uint32_t id) {
  Savefile* sf = GetSavefile(id);
  if (!sf || !sf->data) {
    RuntimeError("bad savefile");
    return false;
  }
  ReadSavefileFile(id);
  // With no buffer open the stored length decides, and without a current node the answer is false.
  if (!(sf->bufferMode & kBufferOpen)) return sf->current && sf->current->dataLength == 0;
  return sf->readPos >= sf->buffer.size();
}

// A negative value empties the current node, zero just closes the buffer, and a positive one moves
// to the end and returns the size in bytes, which is 0 for an empty node.
int SetSavefileEof(uint32_t id, int value) {
  Savefile* sf = GetSavefile(id);
  if (!sf || !sf->data) {
    RuntimeError("bad savefile");
    return 0;
  }
  if (value < 0) {
    if (!(sf->bufferMode & kBufferOpen) || (sf->bufferMode & kBufferRead)) {
      if (!OpenNodeBuffer(id, false, true, false)) return 0;
      // Opening marks the buffer dirty just for a node that had data, so it is set here for the
      // other case.
      sf->bufferMode |= kBufferDirty;
    } else {
      if (!sf->buffer.empty()) sf->bufferMode |= kBufferDirty;
      sf->buffer.clear();
      sf->readPos = 0;
    }
    CloseNodeBuffer(id);
    return 1;
  }
  if (value > 0) {
    // Read before the reopening, whose close clears these bits.
    bool read = (sf->bufferMode & kBufferRead) != 0, write = (sf->bufferMode & kBufferWrite) != 0;
    if (!OpenNodeBuffer(id, read, write, true)) return 0;
    sf->readPos = static_cast<uint32_t>(sf->buffer.size());
    return static_cast<int>(sf->buffer.size());
  }
  CloseNodeBuffer(id);
  return 1;
}

// Also true when there is no open file or no current node.
bool IsNodeBeingWritten(uint32_t id) {
  Savefile* sf = Open(id);
  return !sf || !sf->current || (sf->current->flags & kNodeWriting);
}

uint32_t GetSavefileCd(uint32_t id) {
  Savefile* sf = GetSavefile(id);
  if (!sf) return 0xFFFF;
  SavefilePath p;
  if (sf->data) {
    ReadSavefileFile(id);
    NodeToPathArray(&p, sf, sf->current);
  }
  uint32_t text = PathArrayToText(p);
  // The new text is counted before the old one is released: both may be the same string, which
  // could otherwise drop to zero in between. The record keeps this reference, so the returned id
  // holds until the next call or the free. A closed savefile gives "/".
  IncStringRef(text);
  if (sf->cdText.type == kValText) DecStringRef(sf->cdText.data);
  sf->cdText = MakeValue(text, kValText);
  return text;
}

void SetSavefileCd(uint32_t id, uint32_t path) {
  Savefile* sf = Record(id);
  if (!sf || !sf->data) return;
  // Happens even when the path is 0xFFFF, so such a call still writes out the buffer.
  CloseNodeBuffer(id);
  ReadSavefileFile(id);
  if (path == 0xFFFF) return;
  SavefilePath p;
  ParseSavefilePath(&p, sf, GetStringText(path), path);
  // Missing nodes along the path are created; if that fails the current node stays as it was.
  if (FileNode* n = FindOrCreateNodeByPath(p, sf)) sf->current = n;
}

// ---- Paths ----

void ParseSavefilePath(SavefilePath* path, Savefile* sf, const char* text, uint32_t textId) {
  (void)sf;
  path->clear();
  if (!text) return;
  if (*text == '/') {
    path->push_back(0);
    text++;
  }
  bool lastAddedMarkers = false;
  while (*text) {
    const char* end = strchr(text, '/');
    size_t len = end ? static_cast<size_t>(end - text) : strlen(text);
    // A run longer than a name can be is cut into names of the longest length.
    size_t take = len > kMaxNodeNameLength ? kMaxNodeNameLength : len;
    bool last = take == len && !end;
    std::string comp(text, take);
    text += take;
    if (take == len && *text == '/') text++;
    if (comp.empty()) continue;
    if (comp.find_first_not_of('.') != std::string::npos) {
      // A text that is one plain relative name is its own string, so its id is reused and no
      // string is added. In "/foo" the root marker already fills the path, so "foo" is added.
      uint32_t id = last && path->empty() && textId != 0xFFFF ? textId : AddString(comp.c_str());
      path->push_back(id);
      lastAddedMarkers = false;
    } else {
      // A run of k markers climbs k - 1 levels, so a dot component right after another adds one
      // marker less. "../.." gives 2 + 1 = 3 markers, two levels up; with 4 it would climb three.
      // "/a/../b" gives the root marker, a, two markers and b, which leads to b under the root.
      size_t n = lastAddedMarkers ? comp.size() - 1 : comp.size();
      for (size_t i = 0; i < n; i++) path->push_back(kPathDot);
      lastAddedMarkers = true;
    }
  }
}

void NodeToPathArray(SavefilePath* path, Savefile* sf, FileNode* node) {
  path->clear();
  path->push_back(0);
  if (!node || !sf || !sf->data) return;
  std::vector<uint32_t> names;
  // A chain of parents cannot be longer than the number of nodes, so more steps mean a loop. The
  // path then stays at the bare root marker.
  uint32_t limit = sf->data->nodes.count + 1, steps = 0;
  for (FileNode* n = node; n && n->parent; n = n->parent) {
    if (++steps > limit) {
      BugPrintf("Infinite savefile loop in '%s'\n", SavefileDataName(sf->data));
      return;
    }
    names.push_back(n->name);
  }
  // Names were gathered from the node upwards and are appended in reverse, so the path reads from
  // the root down.
  path->insert(path->end(), names.rbegin(), names.rend());
}

uint32_t PathArrayToText(const SavefilePath& path) {
  std::string text = "/";
  // Slot 0 is skipped as the root marker: {0, a, b} gives "/a/b", and {0} or an empty path gives
  // "/".
  for (size_t i = 1; i < path.size(); i++) {
    if (i > 1) text += '/';
    text += path[i] == kPathDot ? "." : GetStringText(path[i]);
  }
  return AddString(text.c_str());
}

namespace {

FileNode* WalkPath(const SavefilePath& path, Savefile* sf, bool create) {
  if (!sf || !sf->data) return nullptr;
  SavefileData* sd = sf->data;
  size_t i = 0;
  FileNode* at = sf->current;
  // An empty path means the current node itself; with nothing current the walk falls through to
  // the root.
  if (path.empty() && at) return at;
  if (!path.empty() && path[0] == 0) i = 1;
  // From the root when the path is absolute or nothing is current yet: the root marker is the
  // root's empty name.
  if (i == 1 || !at) {
    at = FindNodeById(sd, 0);
    if (!at && create) at = CreateFileNode(sd, nullptr, 0);
    if (!at) return nullptr;
  }
  while (i < path.size()) {
    if (path[i] == kPathDot) {
      size_t k = 0;
      while (i < path.size() && path[i] == kPathDot) k++, i++;
      // One marker stays in place, and climbing stops at the root, which has no parent.
      for (size_t up = 1; up < k && at && at->parent; up++) at = at->parent;
      continue;
    }
    FileNode* next = at ? FindChildNode(sd, at, path[i]) : nullptr;
    if (!next) {
      if (!create || !at) return nullptr;
      // Nodes made before a later failure stay in the store; the walk does not undo them.
      next = CreateFileNode(sd, at, path[i]);
      if (!next) return nullptr;
    }
    at = next;
    i++;
  }
  return at;
}

}  // namespace

FileNode* FindNodeByPath(const SavefilePath& path, Savefile* sf) { return WalkPath(path, sf, false); }
FileNode* FindOrCreateNodeByPath(const SavefilePath& path, Savefile* sf) { return WalkPath(path, sf, true); }

// ---- The directory ----

namespace {

// The entries of the current node in listing order: visible ones, or all.
std::vector<FileNode*> Entries(Savefile* sf, bool all) {
  std::vector<FileNode*> v;
  if (!sf || !sf->current) return v;
  for (BagItem* it = sf->current->children.First(); it; it = sf->current->children.Next(it)) {
    FileNode* n = FileNodeChild::Of(it)->node;
    if (all || !(n->flags & kNodeHidden)) v.push_back(n);
  }
  return v;
}

// Reads the file first if needed, so that the entries listed next come from the current node
// objects.
Savefile* DirRecord(uint32_t id) {
  Savefile* sf = Record(id);
  if (sf && sf->data) ReadSavefileFile(id);
  return sf;
}

}  // namespace

uint32_t CountDirEntries(uint32_t id) {
  Savefile* sf = DirRecord(id);
  return sf && sf->data ? static_cast<uint32_t>(Entries(sf, false).size()) : 0;
}

// The index counts visible entries from 0, unlike the positions of FindDirEntry, which count from
// 1.
uint32_t GetDirEntryName(uint32_t id, uint32_t index) {
  Savefile* sf = DirRecord(id);
  if (!sf) return 0xFFFF;
  if (!sf->data) {
    RuntimeError("index out of bounds");
    return 0xFFFF;
  }
  auto v = Entries(sf, false);
  return index < v.size() ? v[index]->name : 0xFFFF;
}

uint32_t FindDirEntry(uint32_t id, uint32_t name, uint32_t start, uint32_t end, bool countHidden) {
  Savefile* sf = DirRecord(id);
  if (!sf || !sf->data) return 0;
  auto v = Entries(sf, countHidden);
  // start and end are positions counted from 1, the end included, and 0 leaves that side open.
  // Start 2 and end 4 search indexes 1 to 3, and a match at index 2 returns 3. A result of 0 means
  // not found.
  size_t from = start ? start - 1 : 0;
  size_t to = end ? end - 1 : v.size();
  for (size_t i = from; i < v.size() && i <= to; i++)
    if (v[i]->name == name) return static_cast<uint32_t>(i + 1);
  return 0;
}

bool RenameDirEntry(uint32_t id, uint32_t index, uint32_t name) {
  Savefile* sf = DirRecord(id);
  if (!sf) return false;
  auto v = sf->data ? Entries(sf, false) : std::vector<FileNode*>{};
  if (index >= v.size()) {
    RuntimeError("index out of bounds");
    return false;
  }
  FileNode* n = v[index];
  if (n->name == name) return true;
  if (FindChildNode(sf->data, sf->current, name)) {
    RuntimeError("duplicate directory name");
    return false;
  }
  // A name is stored with a one-byte length: a longer one could not be read back as given.
  if (strlen(GetStringText(name)) > kMaxNodeNameLength) {
    RuntimeError("bad savefile name");
    return false;
  }
  if (!TakeWriteLock(sf)) return false;
  FileNode* parent = n->parent;
  for (BagItem* it = parent->children.First(); it; it = parent->children.Next(it))
    if (FileNodeChild::Of(it)->node == n) {
      // The parent's slot carries the name as its key, so it is taken out under the old name and
      // inserted anew under the new one.
      parent->children.RemoveSlot(it);
      break;
    }
  IncStringRef(name);
  DecStringRef(n->name);
  n->name = name;
  // A leading dot makes a node hidden, so a rename can move it into or out of the visible listing.
  n->flags = static_cast<uint8_t>((n->flags & ~kNodeHidden) | (GetStringText(name)[0] == '.' ? kNodeHidden : 0));
  FileNodeChild key;
  key.name = name;
  key.node = n;
  parent->children.Insert(&key);
  // A node that has no block in the file yet is renamed in memory alone, which counts as success.
  return !n->blockOffset || StoreNodeRecord(sf->data, n);
}

bool RemoveSavefilePath(uint32_t id, uint32_t path) {
  Savefile* sf = Record(id);
  if (!sf) return false;
  if (!sf->data) {
    RuntimeError("bad savefile");
    return false;
  }
  ReadSavefileFile(id);
  if (sf->data->flags & kSavefileCorrupt) return false;
  if (!TakeWriteLock(sf)) return false;
  // Resolving and deleting may disturb the current node and buffer; the guard puts them back on
  // return. A current node inside the removed path that was saved by path is created again by the
  // pop.
  SavefileDirGuard guard(id, false);
  SavefilePath p;
  ParseSavefilePath(&p, sf, GetStringText(path), path);
  FileNode* n = FindNodeByPath(p, sf);
  if (!n) return false;
  // Read before the node is deleted. A node that existed in memory alone is removed too, but the
  // result is then false.
  bool stored = n->blockOffset != 0;
  DeleteFileNode(sf->data, n);
  fflush(sf->data->file);
  return stored;
}

bool MakeSavefilePath(uint32_t id, uint32_t path) {
  Savefile* sf = Record(id);
  if (!sf) return false;
  if (!sf->data) {
    RuntimeError("bad savefile");
    return false;
  }
  ReadSavefileFile(id);
  if (sf->data->flags & kSavefileCorrupt) return false;
  if (!TakeWriteLock(sf)) return false;
  SavefileDirGuard guard(id, false);
  SavefilePath p;
  ParseSavefilePath(&p, sf, GetStringText(path), path);
  FileNode* n = FindOrCreateNodeByPath(p, sf);
  // A node that already has a block is in the file and is not stored again.
  if (n && !n->blockOffset) StoreNodeRecord(sf->data, n);
  return true;
}
