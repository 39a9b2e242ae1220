// The table of savefiles behind the ids of world code's savefile values: what the interpreter,
// the world's reference scan, world shutdown and the server's file sending call. Ids run from 0
// to 0xfffe; 0xffff is never handed out.
#pragma once

#include <cstdint>
#include <vector>

#include "libvorn/utils/value.h"

class FileNode;
struct SavefileData;
struct SavefileValueScope;

// A savefile id where an overload on Value would otherwise take it.
struct SavefileId {
  explicit SavefileId(uint32_t v) : value(v) {}
  uint32_t value;
};

// Frees every savefile and the table (world shutdown).
void FreeAllSavefiles();
// For each savefile from the highest id down: the process-wide value visitor of the reference
// scan on every value the savefile holds, and once per shared open file the string visitor on
// the file's name and node names.
void VisitSavefileReferences();
// Writes the node buffer and the file of one open savefile, and syncs it; 0xffff does it for
// every open savefile, from the highest id down.
void FlushSavefile(uint32_t id);
// The string id of the savefile's file name; 0xffff when it is closed ("bad savefile" without
// a record).
uint16_t GetSavefileName(uint32_t id);
// One reference more or less on a savefile id; at the last reference, while the world runs, the
// savefile is freed.
void IncRefCount(SavefileId id);
void DecRefCount(SavefileId id);

// Savefile::bufferMode.
inline constexpr uint8_t kBufferOpen = 0x01;
inline constexpr uint8_t kBufferDirty = 0x02;
inline constexpr uint8_t kBufferRead = 0x04;
inline constexpr uint8_t kBufferWrite = 0x08;

// The record behind one savefile id.
struct Savefile {
  uint16_t id = 0;
  SavefileData* data = nullptr;
  FileNode* current = nullptr;
  Value cdText = kNullValue;
  uint8_t bufferMode = 0;
  std::vector<uint8_t> buffer;
  uint32_t readPos = 0;
  uint32_t refCount = 1;
  SavefileValueScope* scope = nullptr;   // the value scope's state while one is open (sfile_value.h)
};

// ---- The table ----
// A fresh id (reference count 1), 0xffff when none can be had.
uint32_t AllocateSavefile();
// Makes the id current, flushing the previously current savefile; its record or none.
Savefile* SelectSavefile(uint32_t id);
Savefile* GetSavefile(uint32_t id);
bool IsSavefileOpen(uint32_t id);
uint32_t SavefileFileSize(uint32_t id);
void FreeSavefile(uint32_t id);
// Frees every savefile whose file lies at or below the path.
void FreeSavefilesUnder(const char* path);

// ---- Files and locks ----
// Opens the file named by a text, file or resource Value (anything else: a temporary file) for
// the id, shared with any id that has the same real path. With a queued lock wait *requestId is
// its id (else -1). False when the file cannot be had or is locked by another.
bool OpenSavefile(uint32_t id, Value name, float timeout, int* requestId);
void CloseSavefile(uint32_t id);
// The exclusive lock without waiting; false, with the shared lock kept, when another holds it.
bool TakeWriteLock(Savefile* sf);
// World code's Lock: timeout in seconds (negative: no limit).
bool LockSavefile(uint32_t id, float timeout, int* requestId);
bool UnlockSavefile(uint32_t id);
// The end of a queued lock wait: 0 timed out, 1 shared, 2 exclusive. The savefile calls it for
// its own requests, then tells the wait hook (the interpreter resumes the waiting proc).
void SetSavefileLockState(uint32_t id, int state);
extern void (*SavefileLockWaitDone)(uint32_t id, int request, int state);
// Reads the node store of the id's file when it must be (re)read, keeping the current nodes.
void ReadSavefileFile(uint32_t id);

// ---- The node buffer and the current node ----
bool OpenNodeBuffer(uint32_t id, bool read, bool write, bool load);
// Stores the buffer when it is dirty; whether anything was written.
bool FlushNodeBuffer(uint32_t id);
// Flushes, then closes the buffer; false (with a "BUG: " line) when a dirty buffer could not be
// written.
bool CloseNodeBuffer(uint32_t id);
void PushSavefileDir(uint32_t id, bool decoding);
void PopSavefileDir(uint32_t id);
// The number of decoding entries of the directory stack saved at that node and read position.
uint32_t CountDecodingDirEntries(FileNode* node, uint32_t readPos);
// PushSavefileDir for its lifetime.
class SavefileDirGuard {
public:
  SavefileDirGuard(uint32_t id, bool decoding) : id_(id) { PushSavefileDir(id, decoding); }
  ~SavefileDirGuard() { PopSavefileDir(id_); }
  SavefileDirGuard(const SavefileDirGuard&) = delete;
  SavefileDirGuard& operator=(const SavefileDirGuard&) = delete;

private:
  uint32_t id_;
};
bool SavefileEof(uint32_t id);
int SetSavefileEof(uint32_t id, int value);
bool IsNodeBeingWritten(uint32_t id);
uint32_t GetSavefileCd(uint32_t id);
void SetSavefileCd(uint32_t id, uint32_t path);

// ---- Paths ----
// A path array: optionally the root marker (string id 0) first, then names (string ids) and
// "." markers (kPathDot); a run of k markers is k - 1 levels up.
inline constexpr uint32_t kPathDot = 0xFFFFFFFFu;
using SavefilePath = std::vector<uint32_t>;
void ParseSavefilePath(SavefilePath* path, Savefile* sf, const char* text, uint32_t textId);
void NodeToPathArray(SavefilePath* path, Savefile* sf, FileNode* node);
// "/" and the names joined with "/"; a string id (referenced by no one).
uint32_t PathArrayToText(const SavefilePath& path);
FileNode* FindNodeByPath(const SavefilePath& path, Savefile* sf);
FileNode* FindOrCreateNodeByPath(const SavefilePath& path, Savefile* sf);

// ---- The directory of the current node ----
uint32_t CountDirEntries(uint32_t id);
uint32_t GetDirEntryName(uint32_t id, uint32_t index);
uint32_t FindDirEntry(uint32_t id, uint32_t name, uint32_t start, uint32_t end, bool countHidden);
bool RenameDirEntry(uint32_t id, uint32_t index, uint32_t name);
bool RemoveSavefilePath(uint32_t id, uint32_t path);
bool MakeSavefilePath(uint32_t id, uint32_t path);
