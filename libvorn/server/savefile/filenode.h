// The node store of one open savefile: the index of its nodes by id, each node's children by
// name, and the reading and durable writing of node records (sfile_format.h). Records are never
// rewritten where they lie: a changed record goes to a fresh block, which turns used only once
// it is written whole, and the old block is freed after that. So every stored node keeps one
// whole record on disk at every instant.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "libvorn/utils/bag.h"
#include "libvorn/utils/fmemheap.h"

// FileNode::flags.
inline constexpr uint8_t kNodeHidden = 0x01;    // the name begins with '.'
inline constexpr uint8_t kNodeLocked = 0x02;    // an object is written into it, or a value decoded
inline constexpr uint8_t kNodeInScope = 0x04;   // its decoded values are registered in the scope
inline constexpr uint8_t kNodeWriting = 0x08;   // its object's Write proc runs
inline constexpr uint8_t kNodeLost = 0x10;      // to be exported and removed after the read

// SavefileData::flags.
inline constexpr uint32_t kSavefileTemporary = 0x01;
inline constexpr uint32_t kSavefileNeedsRead = 0x02;
inline constexpr uint32_t kSavefileCorrupt = 0x04;
inline constexpr uint32_t kSavefileHasHeader = 0x08;
inline constexpr uint32_t kSavefileExclusive = 0x10;

class FileNode;

// One entry of a node's child index, keyed by the child's name string id.
class FileNodeChild : public BagItemT<FileNodeChild> {
public:
  int Compare(BagItem* other) override {
    uint32_t k = Of(other)->name;
    return name < k ? -1 : name > k ? 1 : 0;
  }
  void Copy(BagItem* other) override {
    name = Of(other)->name;
    node = Of(other)->node;
  }

  uint32_t name = 0;
  FileNode* node = nullptr;   // not owned
};

// One node of a file's index, keyed by id. The node holds one reference on its name.
class FileNode : public BagItemT<FileNode> {
public:
  FileNode();
  ~FileNode() override;
  int Compare(BagItem* other) override {
    uint32_t k = Of(other)->id;
    return id < k ? -1 : id > k ? 1 : 0;
  }
  // Every field but the child index; takes a reference on the name.
  void Copy(BagItem* other) override;
  void AfterRemoval() override;

  uint32_t id = 0;
  uint32_t parentId = 0;
  FileNode* parent = nullptr;   // not owned; none for the root
  uint32_t name = 0xFFFF;       // string id
  uint32_t dataLength = 0;
  uint32_t blockOffset = 0;     // fptr of the record's block; 0 while not stored
  uint32_t dataOffset = 0;      // file offset of the stored data
  uint8_t flags = 0;
  uint32_t generation = 0;      // of the stored record; 0 for a record without a trailer
  Bag children;                 // FileNodeChild by name
};

// One open savefile file, shared by every savefile id that opened the same real path.
struct SavefileData {
  SavefileData();
  ~SavefileData();
  SavefileData(const SavefileData&) = delete;
  SavefileData& operator=(const SavefileData&) = delete;

  uint32_t name = 0xFFFF;       // string id of the name the file was opened by (reference held)
  char* realPath = nullptr;     // malloc'ed
  FILE* file = nullptr;
  FmemHeap heap;
  uint32_t refCount = 0;
  uint32_t version = 493;
  uint8_t headerKnown = 0;
  Bag nodes;                    // FileNode by id
  uint32_t nextId = 0;
  uint32_t flags = 0;

  // The durable-write state: the highest record generation on disk, the blocks that hold
  // superseded or dropped records, and the nodes whose records a read repaired in memory. The
  // last two reach the file at the next write-locked operation (ApplySavefileRepairs).
  uint32_t generation = 0;
  std::vector<uint32_t> staleBlocks;
  std::vector<uint32_t> pendingRewrites;   // node ids
  // The file's identity after our last read or write, to see another process's writes.
  uint64_t statInode = 0, statSize = 0;
  int64_t statMtimeNs = 0;
  // Told of every node that leaves the store, before it goes (the savefile table clears the
  // current nodes that name it).
  void (*nodeGone)(SavefileData* sd, FileNode* node) = nullptr;
};

// The file name for messages.
const char* SavefileDataName(SavefileData* sd);

FileNode* FindNodeById(SavefileData* sd, uint32_t id);
// With a parent, its child of that name; without one, the root when its name is the given one.
FileNode* FindChildNode(SavefileData* sd, FileNode* parent, uint32_t name);
// A node in memory only; it reaches the file when it or a descendant is stored. None without
// data, when no id is left, or for a node that would be its own parent.
FileNode* CreateFileNode(SavefileData* sd, FileNode* parent, uint32_t name);
// Deletes the node and its subtree from memory and frees their blocks. A locked node is moved
// under the root instead ("Removal of locked savefile path").
void DeleteFileNode(SavefileData* sd, FileNode* node);
FileNode* CommonAncestor(FileNode* a, FileNode* b);
// "/" for the root, else "/" and each name from the top down.
void AppendNodePath(SavefileData* sd, FileNode* node, std::vector<char>* out);

// Stores the node's whole record with that data (copy-on-write, see above). On failure the
// old record stays, the node keeps its old block, "error writing file node" is printed and the
// result is false.
bool WriteFileNode(SavefileData* sd, FileNode* node, uint32_t length, const uint8_t* data);
// Stores the node's record again with its current ids and name and its stored data.
bool WriteFileNodeInfo(SavefileData* sd, FileNode* node);
// Stores the node's record: again when it is stored, else its unstored ancestors first (nearest
// first), each with empty data, then itself with empty data.
bool StoreNodeRecord(SavefileData* sd, FileNode* node);
// The node's stored data, unscrambled; false on a read error.
bool ReadNodeData(SavefileData* sd, FileNode* node, std::vector<uint8_t>* out);

// Reads the whole node store with its repairs when kSavefileNeedsRead is set. Repairs change
// the node store in memory; what they change on disk waits in the record for
// ApplySavefileRepairs. Lost nodes are exported to the "_lost.txt" file beside the savefile and
// removed; a node whose export fails stays under the root and the file is marked corrupt.
void ReadSavefileData(SavefileData* sd);
// Writes what the last read repaired and frees superseded blocks; call with the write lock held.
void ApplySavefileRepairs(SavefileData* sd);
// Remembers the file's identity (inode, size, mtime) after our own read or write.
void NoteSavefileStat(SavefileData* sd);
// Whether the file's identity differs from the one remembered.
bool SavefileChangedOnDisk(SavefileData* sd);

// "QORVA Error:(sfile,site) message", and the system's error text when the stream failed.
void SavefileFileError(uint16_t site, const char* message, FILE* f);

// What the read calls that other parts of the savefile unit provide.
// The text export of a node and its subtree at that depth; false when it cannot be written.
bool ExportNodeText(SavefileData* sd, FileNode* node, int depth, FILE* out);
// Rebuilds a damaged file from the node store; true when the file was replaced. At every instant
// the file's name holds either the damaged file or the complete rebuild.
bool RecoverSavefile(SavefileData* sd);
// Test seam: called after each step of a recovery (1 text exported, 2 rebuild written and
// synced, 3 backup name made, 4 rebuild renamed into place).
extern void (*SavefileRecoveryStepHook)(int step);

// Test seam: the random draws of new ids (RandomInt when null).
extern long (*SavefileRandomForTest)();
