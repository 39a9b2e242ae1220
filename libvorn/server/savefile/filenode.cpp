/*
 * Keeps the nodes of a savefile in an index in memory and as scrambled records in heap blocks on
 * disk. ReadSavefileData fills the index from the used blocks, links the nodes into a tree and
 * queues the disk work its repairs call for; ApplySavefileRepairs carries that work out later.
 * Node records are stored through WriteFileNode, which fills and commits a fresh block before it
 * gives up the old one. The lists staleBlocks and pendingRewrites hold what is still owed to the
 * file, and a new read empties both before it starts.
 */
#include "libvorn/server/savefile/filenode.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "libvorn/server/savefile/sfile_format.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/streditor.h"

long (*SavefileRandomForTest)() = nullptr;

namespace {

// Bounds one NewNodeId call, so a crowded id space ends in an error and not in an endless loop.
inline constexpr int kRandomIdDraws = 100;

// An empty name has its terminator at index 0 and so counts as not hidden.
bool IsHiddenName(uint32_t name) { return GetStringText(name)[0] == '.'; }

// The record has a single byte for the name length, so the stored name is cut here; the string in
// memory keeps its full text.
uint32_t NameLength(uint32_t name) {
  size_t n = strlen(GetStringText(name));
  return n > kMaxNodeNameLength ? kMaxNodeNameLength : static_cast<uint32_t>(n);
}

// A long may have only 32 bits, so larger offsets are refused before the cast could turn them
// negative.
bool SeekTo(FILE* f, uint64_t offset) {
  return offset <= 0x7FFFFFFFu && fseek(f, static_cast<long>(offset), SEEK_SET) == 0;
}

// The counter passes every id at or above it.
void PassId(SavefileData* sd, uint32_t id) {
  // Saturates, because id + 1 would wrap to 0 at the top. With nextId 3, id 7 moves the counter to
  // 8; a later id 2 leaves it at 8.
  if (id >= sd->nextId) sd->nextId = id == 0xFFFFFFFFu ? 0xFFFFFFFFu : id + 1;
}

// Ids run upward from 1, as 0 belongs to the root. At 0xFFFFFFFE the counter stops advancing and
// unused ids are looked for by random draw.
bool NewNodeId(SavefileData* sd, uint32_t* id) {
  if (sd->nextId == 0) sd->nextId = 1;
  if (sd->nextId == 0xFFFFFFFEu) {
    for (int i = 0; i < kRandomIdDraws; i++) {
      long r = SavefileRandomForTest ? SavefileRandomForTest() : RandomInt();
      // Spreads the 31 random bits over the whole id range.
      uint32_t draw = static_cast<uint32_t>(r) * 2654435761u;
      if (draw != 0 && draw != 0xFFFFFFFFu && !FindNodeById(sd, draw)) {
        *id = draw;
        return true;
      }
    }
    SavefileFileError(447, "savefile is full", nullptr);
    return false;
  }
  // PassId leaves this value after id 0xFFFFFFFE was met; no id is handed out then, and no message
  // is printed.
  if (sd->nextId == 0xFFFFFFFFu) return false;
  *id = sd->nextId++;
  return true;
}

// The entry of that node in the parent's child index (names may repeat in a damaged file).
FileNodeChild* ChildEntryOf(FileNode* parent, FileNode* node) {
  FileNodeChild key;
  key.name = node->name;
  for (BagItem* it = parent->children.Find(&key); it; it = parent->children.Next(it)) {
    FileNodeChild* c = FileNodeChild::Of(it);
    // Equal names lie side by side in the index, so the first other name ends the search.
    if (c->name != node->name) break;
    if (c->node == node) return c;
  }
  return nullptr;
}

// Finds the entry through node->parent and node->name, so it must run before either changes. A
// node without a parent has no entry.
void RemoveChildEntry(FileNode* node) {
  if (!node->parent) return;
  if (FileNodeChild* c = ChildEntryOf(node->parent, node)) node->parent->children.RemoveSlot(c);
}

// Makes the index entry only; node->parent is the caller's to set. On false the shortage has
// already been reported.
bool AddChildEntry(FileNode* parent, FileNode* node) {
  FileNodeChild key;
  key.name = node->name;
  key.node = node;
  if (parent->children.Insert(&key)) return true;
  ReportOutOfMemory();
  return false;
}

// Null while no node has id 0.
FileNode* RootOf(SavefileData* sd) { return FindNodeById(sd, 0); }

// Little-endian whatever the host's order: 0x01020304 goes out as 04 03 02 01.
void PutU32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The last byte is made unsigned before its shift, because 0x80 or more shifted by 24 would not
// fit an int.
uint32_t GetU32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Writes a whole block's bytes into a fresh block of the heap and commits it; its fptr, or 0
// with the heap as it was.
uint32_t WriteFreshBlock(SavefileData* sd, const std::vector<uint8_t>& bytes, uint16_t allocSite,
                         uint16_t seekSite, uint16_t writeSite, const char* message) {
  uint32_t fptr = sd->heap.AllocUncommitted(static_cast<uint32_t>(bytes.size()));
  if (!fptr) {
    SavefileFileError(allocSite, message, sd->file);
    return 0;
  }
  uint16_t site = 0;
  // Drops an older error mark, so that the report below speaks of this write alone.
  clearerr(sd->file);
  // Commit is reached only after a full write, so a failed seek or a short write leaves the block
  // uncommitted and its bytes never count as a record.
  if (!SeekTo(sd->file, fptr)) site = seekSite;
  else if (fwrite(bytes.data(), 1, bytes.size(), sd->file) != bytes.size() || !sd->heap.Commit(fptr)) site = writeSite;
  if (site) {
    SavefileFileError(site, message, sd->file);
    // The block is still free on disk; dropping what stdio holds of it keeps a full disk from
    // writing it later.
    clearerr(sd->file);
    fflush(sd->file);
    clearerr(sd->file);
    sd->heap.Free(fptr);
    return 0;
  }
  return fptr;
}

// Stores four 32-bit words: the version, the lowest version a reader must have, and two zeros.
// headerKnown is set only on success, so after a failure the next WriteFileNode tries again.
bool WriteHeaderRecord(SavefileData* sd) {
  std::vector<uint8_t> h;
  PutU32(h, sd->version);
  PutU32(h, kSavefileMinReaderVersion);
  PutU32(h, 0);
  PutU32(h, 0);
  if (!WriteFreshBlock(sd, h, 712, 715, 720, "error writing savefile version")) return false;
  sd->headerKnown = 1;
  sd->flags |= kSavefileHasHeader;
  return true;
}

// Deletes the subtree below and with node, children first, without recursion. Blocks are freed
// at once, or left to ApplySavefileRepairs when deferred.
void DeleteSubtree(SavefileData* sd, FileNode* top, bool defer);

}  // namespace

// ---- Items ----

FileNode::FileNode() { children.SetBlockSize(8); }

FileNode::~FileNode() {
  // Key items on the stack hold no reference; only items in a bag do.
  if (!IsFree() && name != 0xFFFF) DecStringRef(name);
}

void FileNode::Copy(BagItem* other) {
  FileNode* o = Of(other);
  id = o->id;
  parentId = o->parentId;
  parent = o->parent;
  name = o->name;
  // The copy holds its own reference. A local item filled by Copy must therefore give it back by
  // hand, as the root repair in ReadSavefileData does.
  if (name != 0xFFFF) IncStringRef(name);
  dataLength = o->dataLength;
  blockOffset = o->blockOffset;
  dataOffset = o->dataOffset;
  flags = o->flags;
  generation = o->generation;
}

// Readies the slot for reuse. Setting the name to 0xFFFF keeps the destructor from dropping the
// same reference twice.
void FileNode::AfterRemoval() {
  if (name != 0xFFFF) DecStringRef(name);
  name = 0xFFFF;
  children.Clear();
  children.SetBlockSize(8);
  parent = nullptr;
  flags = 0;
}

SavefileData::SavefileData() { nodes.SetBlockSize(256); }

// The stream is not closed here and the reference on name is not given back; both must be settled
// before the record goes.
SavefileData::~SavefileData() { free(realPath); }

const char* SavefileDataName(SavefileData* sd) { return sd ? GetStringText(sd->name) : ""; }

void SavefileFileError(uint16_t site, const char* message, FILE* f) {
  // Saved first, since the print below may change errno before strerror uses it.
  int err = errno;
  ServerPrintf("QORVA Error:(%s,%hu) %s\n", "sfile", site, message);
  if (f && ferror(f)) ServerPrintf("File system error %s\n", strerror(err));
}

// ---- Lookups and the tree ----

FileNode* FindNodeById(SavefileData* sd, uint32_t id) {
  if (!sd) return nullptr;
  // Compare looks at the id alone, so the key needs nothing else.
  FileNode key;
  key.id = id;
  FileNode* n = FileNode::Of(sd->nodes.Find(&key));
  // A duplicate a read marked lost sorts before the node it copies.
  while (n && (n->flags & kNodeLost)) {
    // When id 5 belongs to a lost node and a good one, the walk steps on to the good one. If no
    // other node has the id, the lost node itself is returned.
    FileNode* next = FileNode::Of(sd->nodes.Next(n));
    if (!next || next->id != id) break;
    n = next;
  }
  return n;
}

FileNode* FindChildNode(SavefileData* sd, FileNode* parent, uint32_t name) {
  if (!parent) {
    FileNode* root = RootOf(sd);
    return root && root->name == name ? root : nullptr;
  }
  FileNodeChild key;
  key.name = name;
  FileNodeChild* c = FileNodeChild::Of(parent->children.Find(&key));
  return c ? c->node : nullptr;
}

// Builds a key on the stack, lets Insert make the indexed node from it, then links that node under
// its parent. blockOffset stays 0, which is how StoreNodeRecord knows the node is not stored yet.
FileNode* CreateFileNode(SavefileData* sd, FileNode* parent, uint32_t name) {
  if (!sd) return nullptr;
  FileNode key;
  if (parent) {
    if (!NewNodeId(sd, &key.id)) return nullptr;
    key.parentId = parent->id;
  } else {
    // A node without a parent is the root; it takes the fixed id and leaves the counter alone.
    key.id = 0;
    key.parentId = kSavefileNoParent;
  }
  if (key.id == key.parentId) {
    BugPrintf("Creating circular file node %lu in '%s'\n", static_cast<unsigned long>(key.id), SavefileDataName(sd));
    return nullptr;
  }
  key.parent = parent;
  key.name = name;
  if (IsHiddenName(name)) key.flags = kNodeHidden;
  if (key.id == 0 && key.parentId != kSavefileNoParent) BugPrintf("Creating invalid root node in '%s'\n", SavefileDataName(sd));
  FileNode* node = FileNode::Of(sd->nodes.Insert(&key));
  if (!node) {
    ReportOutOfMemory();
    return nullptr;
  }
  if (parent && !AddChildEntry(parent, node)) {
    // Without a child entry the node could not be found by name, so it leaves the index again. The
    // id it drew is not given back.
    sd->nodes.RemoveSlot(node);
    return nullptr;
  }
  return node;
}

// Collects a's chain up to the top, then climbs from b until it meets a member of that chain,
// which is the nearest shared node. A node counts as its own ancestor; null comes back when the
// chains share nothing or an argument is null.
FileNode* CommonAncestor(FileNode* a, FileNode* b) {
  std::vector<FileNode*> up;
  for (FileNode* n = a; n; n = n->parent) up.push_back(n);
  for (FileNode* m = b; m; m = m->parent)
    for (FileNode* n : up)
      if (n == m) return m;
  return nullptr;
}

void AppendNodePath(SavefileData* sd, FileNode* node, std::vector<char>* out) {
  std::vector<FileNode*> chain;
  // A sound chain cannot be longer than the number of nodes, so this limit ends the climb should
  // parent pointers form a ring.
  uint32_t limit = (sd ? sd->nodes.count : 0) + 1;
  for (FileNode* n = node; n && n->parent && chain.size() <= limit; n = n->parent) chain.push_back(n);
  if (chain.empty()) out->push_back('/');
  // The chain was gathered from the node upward, so it is read backwards: c, b, a gives /a/b/c. No
  // terminator is added; callers that need one push it themselves.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out->push_back('/');
    const char* t = GetStringText((*it)->name);
    out->insert(out->end(), t, t + strlen(t));
  }
}

namespace {

// The stack holds the path from top down to the node in hand. A node is removed only when its
// child index is empty, so a top with children b and c goes in the order b, c, top.
void DeleteSubtree(SavefileData* sd, FileNode* top, bool defer) {
  std::vector<FileNode*> stack{top};
  while (!stack.empty()) {
    FileNode* node = stack.back();
    // Tested before the children are visited, so a locked node keeps its whole subtree when it
    // moves under the root.
    if (node->flags & kNodeLocked) {
      std::vector<char> path;
      AppendNodePath(sd, node, &path);
      path.push_back('\0');
      BugPrintf("Removal of locked savefile path '%s'\n", path.data());
      RemoveChildEntry(node);
      FileNode* root = RootOf(sd);
      node->parentId = 0;
      node->parent = root;
      if (root && root != node) AddChildEntry(root, node);
      stack.pop_back();
      continue;
    }
    if (FileNodeChild* first = FileNodeChild::Of(node->children.First())) {
      FileNode* child = first->node;
      // Both links must agree, or a stray entry would pull down a node that lives under another
      // parent.
      if (child->parentId != node->id || child->parent != node) {
        BugPrintf("Savefile directory out of place!\n");
        // The entry goes, so the loop cannot meet it again and no pointer to this node stays.
        node->children.RemoveSlot(first);
        continue;
      }
      stack.push_back(child);
      continue;
    }
    if (sd->nodeGone) sd->nodeGone(sd, node);
    if (node->blockOffset && sd->file) {
      // A block the heap will not free now is queued, and ApplySavefileRepairs tries it again.
      if (defer || !sd->heap.Free(node->blockOffset)) sd->staleBlocks.push_back(node->blockOffset);
    }
    // The entry goes before the slot, because removal wipes the parent and name needed to find it;
    // the parent's index would then keep a dangling pointer.
    RemoveChildEntry(node);
    sd->nodes.RemoveSlot(node);
    stack.pop_back();
  }
}

}  // namespace

void DeleteFileNode(SavefileData* sd, FileNode* node) {
  if (!sd || !node) return;
  DeleteSubtree(sd, node, false);
}

// ---- Writing ----

bool WriteFileNode(SavefileData* sd, FileNode* node, uint32_t length, const uint8_t* data) {
  if (!sd || !node) return false;
  if (!sd->file) {
    SavefileFileError(366, "error writing file node", nullptr);
    return false;
  }
  // Comes before the first node record, because the read accepts a header only in the first used
  // block.
  if (!sd->headerKnown) WriteHeaderRecord(sd);
  uint32_t n = NameLength(node->name);
  // Added in 64 bits, as a length near 0xFFFFFFFF would wrap a 32-bit sum and slip under the
  // limit. The limit also keeps the int casts below in range.
  uint64_t record = static_cast<uint64_t>(kNodeRecordFixed) + n + length;
  if (record + kNodeTrailerSize > 0x7FFFFFFFu) {
    SavefileFileError(366, "error writing file node", nullptr);
    return false;
  }
  // The store's own counter moves only after the write succeeds, so a failed write uses up no
  // number.
  uint32_t generation = sd->generation + 1;
  std::vector<uint8_t> b;
  b.reserve(static_cast<size_t>(record + kNodeTrailerSize));
  PutU32(b, node->id);
  PutU32(b, node->parentId);
  b.push_back(static_cast<uint8_t>(n));
  const char* name = GetStringText(node->name);
  b.insert(b.end(), name, name + n);
  // The name starts at byte 9, behind two 4-byte ids and the length byte.
  ScrambleBytes(b.data() + 9, static_cast<int>(n), kSavefileNameKey);
  PutU32(b, length);
  // Where the data starts within the block: with a 3-byte name, 9 + 3 + 4 = 16.
  size_t at = b.size();
  if (length) b.insert(b.end(), data, data + length);
  ScrambleBytes(b.data() + at, static_cast<int>(length), kSavefileDataKey);
  // Taken over the scrambled bytes and before the trailer is added, since ReadNodeRecord checks
  // the raw bytes of the record on disk.
  uint32_t crc = ResourceCrc(0xFFFFFFFFu, b.data(), static_cast<int>(b.size()));
  b.insert(b.end(), kNodeTrailerMagic, kNodeTrailerMagic + 4);
  PutU32(b, generation);
  PutU32(b, crc);

  uint32_t fptr = WriteFreshBlock(sd, b, 366, 369, 380, "error writing file node");
  if (!fptr) return false;
  uint32_t old = node->blockOffset;
  node->blockOffset = fptr;
  node->dataOffset = static_cast<uint32_t>(fptr + at);
  node->dataLength = length;
  node->generation = generation;
  sd->generation = generation;
  // The new record is whole on disk; only now may the old one go.
  if (old && !sd->heap.Free(old)) sd->staleBlocks.push_back(old);
  // Flushed before the stat, so the remembered size and time include this write and it is not
  // mistaken for another process's.
  fflush(sd->file);
  NoteSavefileStat(sd);
  return true;
}

bool ReadNodeData(SavefileData* sd, FileNode* node, std::vector<uint8_t>* out) {
  // Sized and zeroed up front, so out holds dataLength bytes even when the result is false.
  out->assign(node->dataLength, 0);
  // Empty data needs no file, so this succeeds for a node that was never stored.
  if (!node->dataLength) return true;
  if (!sd->file || !SeekTo(sd->file, node->dataOffset)) return false;
  clearerr(sd->file);
  return ReadScrambledBytes(out->data(), static_cast<int>(node->dataLength), sd->file, kSavefileDataKey) ==
         static_cast<int>(node->dataLength);
}

// Reads the data back from the old block and hands it to WriteFileNode, which frees that block
// only after the new record is committed.
bool WriteFileNodeInfo(SavefileData* sd, FileNode* node) {
  if (!sd || !node) return false;
  if (!node->blockOffset || !sd->file) {
    SavefileFileError(400, "error writing file node info", nullptr);
    return false;
  }
  // The record moves whole, with the data it holds, so a name of another length cannot spoil it.
  std::vector<uint8_t> data;
  if (!ReadNodeData(sd, node, &data)) {
    SavefileFileError(402, "error writing file node info", sd->file);
    return false;
  }
  if (!WriteFileNode(sd, node, static_cast<uint32_t>(data.size()), data.data())) return false;
  // These two checks only report; the record has been stored by now and the result stays true.
  if (node->id == 0 && node->parentId != kSavefileNoParent)
    BugPrintf("Writing invalid root to savefile '%s' (parent=%ld)\n", SavefileDataName(sd), static_cast<long>(node->parentId));
  if (node->id == node->parentId)
    BugPrintf("Writing self-parent to savefile '%s' (id=%ld)\n", SavefileDataName(sd), static_cast<long>(node->id));
  return true;
}

bool StoreNodeRecord(SavefileData* sd, FileNode* node) {
  if (!sd || !node) return false;
  ReadSavefileData(sd);
  if (node->blockOffset) return WriteFileNodeInfo(sd, node);
  // From the top down, so that no stored node ever names a parent that is not stored.
  std::vector<FileNode*> chain;
  uint32_t limit = sd->nodes.count + 1;
  // Stops at the first stored ancestor: with the root stored and a/b/c new, storing c writes a, b
  // and c. A failure part way leaves the nodes already written with stored parents.
  for (FileNode* n = node; n && !n->blockOffset && chain.size() <= limit; n = n->parent) chain.push_back(n);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (!WriteFileNode(sd, *it, 0, nullptr)) return false;
  return true;
}

// ---- The file's identity ----

void NoteSavefileStat(SavefileData* sd) {
  struct stat st;
  if (!sd->file || fstat(fileno(sd->file), &st) != 0) return;
  sd->statInode = st.st_ino;
  sd->statSize = static_cast<uint64_t>(st.st_size);
  // Joins both parts into one count: 2 seconds and 5 nanoseconds give 2000000005.
  sd->statMtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool SavefileChangedOnDisk(SavefileData* sd) {
  struct stat st;
  if (!sd->file) return false;
  // Sends out buffered bytes first, so fstat sees the file as this process left it.
  fflush(sd->file);
  // An identity that cannot be read counts as changed.
  if (fstat(fileno(sd->file), &st) != 0) return true;
  int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return st.st_ino != sd->statInode || static_cast<uint64_t>(st.st_size) != sd->statSize || mtime != sd->statMtimeNs;
}

// ---- Reading ----

namespace {

// kDropped is a record longer than its block, kTorn one whose check fails, and kError a failed
// read or the id 0xFFFFFFFF. The read merely queues a torn record's block for freeing, while the
// other two mark the file damaged.
enum class RecordRead { kNode, kDropped, kTorn, kError };

// One node record from the block at fptr (the FILE is there). Fills key (without a name
// reference) and the name text.
RecordRead ReadNodeRecord(SavefileData* sd, uint32_t fptr, uint32_t size, FileNode* key, std::string* name) {
  FILE* f = sd->file;
  clearerr(f);
  uint8_t head[9];
  if (fread(head, 1, 9, f) != 9) {
    SavefileFileError(337, "error reading file node", f);
    return RecordRead::kError;
  }
  uint32_t n = head[8];
  name->assign(n, '\0');
  uint8_t len[4];
  if ((n && fread(name->data(), 1, n, f) != n) || fread(len, 1, 4, f) != 4) {
    SavefileFileError(348, "error reading file node", f);
    return RecordRead::kError;
  }
  key->id = GetU32(head);
  key->parentId = GetU32(head + 4);
  if (key->id == 0xFFFFFFFFu) {
    SavefileFileError(349, "error reading file node", f);
    return RecordRead::kError;
  }
  uint32_t d = GetU32(len);
  // Added in 64 bits, so a damaged length such as 0xFFFFFFFF cannot wrap and seem to fit the
  // block.
  uint64_t record = static_cast<uint64_t>(kNodeRecordFixed) + n + d;
  if (record > size) return RecordRead::kDropped;
  ScrambleBytes(name->data(), static_cast<int>(n), kSavefileNameKey);
  key->blockOffset = fptr;
  key->dataOffset = fptr + kNodeRecordFixed + n;
  key->dataLength = d;
  key->generation = 0;
  // With no room for a trailer the record is taken as it stands and keeps generation 0.
  if (record + kNodeTrailerSize > size) return RecordRead::kNode;
  // A trailer: the record counts only when its check holds.
  uint8_t trailer[kNodeTrailerSize];
  if (!SeekTo(f, fptr + record) || fread(trailer, 1, sizeof trailer, f) != sizeof trailer ||
      memcmp(trailer, kNodeTrailerMagic, 4) != 0)
    return RecordRead::kNode;
  uint32_t crc = 0xFFFFFFFFu;
  uint8_t piece[4096];
  // The check covers the record from its first byte as it lies on disk, so reading starts over at
  // the block and nothing is unscrambled.
  if (!SeekTo(f, fptr)) return RecordRead::kError;
  for (uint64_t done = 0; done < record;) {
    // A record of 10000 bytes passes through in pieces of 4096, 4096 and 1808.
    size_t k = record - done < sizeof piece ? static_cast<size_t>(record - done) : sizeof piece;
    if (fread(piece, 1, k, f) != k) return RecordRead::kError;
    crc = ResourceCrc(crc, piece, static_cast<int>(k));
    done += k;
  }
  // The trailer holds the magic at 0, the generation at 4 and the check at 8.
  if (crc != GetU32(trailer + 8)) return RecordRead::kTorn;
  key->generation = GetU32(trailer + 4);
  // Generation 0 means a record without a trailer, so a stored 0, which a wrapped counter can
  // produce, is raised to 1.
  if (!key->generation) key->generation = 1;
  return RecordRead::kNode;
}

// The record of the node moves to the node it copies when it is the newer one.
void TakeNewerRecord(SavefileData* sd, FileNode* kept, FileNode* key, uint32_t name) {
  // On a tie the record met first stays. With kept at 4 and key at 7, the block of 4 becomes stale
  // and kept takes over the fields of 7.
  if (key->generation <= kept->generation) {
    sd->staleBlocks.push_back(key->blockOffset);
    return;
  }
  sd->staleBlocks.push_back(kept->blockOffset);
  // Taken before the old reference is dropped, so the string survives when both names are the same
  // one.
  IncStringRef(name);
  if (kept->name != 0xFFFF) DecStringRef(kept->name);
  kept->name = name;
  kept->parentId = key->parentId;
  kept->dataLength = key->dataLength;
  kept->blockOffset = key->blockOffset;
  kept->dataOffset = key->dataOffset;
  kept->generation = key->generation;
  kept->flags = IsHiddenName(name) ? kNodeHidden : 0;
}

// The lost-node file beside the savefile: its path without the extension, then "_lost.txt".
std::string LostFilePath(SavefileData* sd) {
  std::string path = sd->realPath ? sd->realPath : "";
  const char* full = MakeFullPath(path.c_str());
  if (full) path = full;
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: /a.d/save stays whole, while /a.d/save.sav
  // is cut to /a.d/save.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
  return path + "_lost.txt";
}

// Exports one lost node; true when the text reached the disk.
bool ExportLostNode(SavefileData* sd, FileNode* node) {
  std::string lost = LostFilePath(sd);
  const char* name = GetStringText(node->name);
  BugPrintf("Orphan savefile buffer %s exported to %s\n", name, lost.c_str());
  // Append mode keeps earlier exports, and several lost nodes of one read share the file.
  FILE* out = fopen(lost.c_str(), "a");
  if (!out) {
    BugPrintf("Failed to write to '%s'\n", lost.c_str());
    return false;
  }
  StringEditor when;
  when.FormatTimeText(time(nullptr), nullptr);
  const char* whenText = when.Terminate();
  fprintf(out, "//Orphan savefile buffer '%s' found on %s\n", name, whenText ? whenText : "");
  bool ok = ExportNodeText(sd, node, 1, out);
  fputs("//End of exported data.\n", out);
  // fflush hands stdio's buffer to the system before fsync sends it to disk; the other order would
  // miss what was still buffered.
  ok = ok && fflush(out) == 0 && !ferror(out) && fsync(fileno(out)) == 0;
  if (fclose(out) != 0) ok = false;
  if (!ok) BugPrintf("Failed to write to '%s'\n", lost.c_str());
  return ok;
}

// Nonzero while a recovery and its second read run, so a file that is still damaged afterwards is
// not recovered over and over.
int readDepth = 0;

}  // namespace

// Works in passes: load the records, supply a missing root, link children to parents, export and
// delete lost nodes, then try a recovery. Linking waits until every node is loaded, because a
// child's block may come before its parent's.
void ReadSavefileData(SavefileData* sd) {
  if (!sd || !(sd->flags & kSavefileNeedsRead)) return;
  // Cleared before the work starts, so a call made from within this read returns at once.
  sd->flags &= ~kSavefileNeedsRead;
  sd->nodes.Clear();
  sd->nodes.SetBlockSize(256);
  sd->nextId = 0;
  sd->generation = 0;
  sd->staleBlocks.clear();
  sd->pendingRewrites.clear();
  if (!sd->file) return;
  FILE* f = sd->file;
  fflush(f);
  bool damaged = false, early = false, lost = false;
  sd->heap.Clear();
  if (!sd->heap.Load(f)) damaged = true;
  // The heap trusts its index while we hold the file exclusively.
  sd->heap.SetExclusive((sd->flags & kSavefileExclusive) != 0);

  FMemBlock* it = nullptr;
  uint32_t fptr = 0, size = 0;
  bool first = true;
  while (!early && sd->heap.NextUsedBlock(&it, &fptr, &size)) {
    if (it->type != kFmemUsed) continue;   // where a damaged heap stopped
    if (first) {
      first = false;
      // Size alone marks a header. A first block of another size is read as a node, and the file
      // counts as version 0.
      if (size == kSavefileHeaderSize) {
        uint8_t h[8];
        clearerr(f);
        if (fread(h, 1, 8, f) != 8) {
          SavefileFileError(737, "error reading savefile version", f);
          sd->flags |= kSavefileCorrupt;
          early = true;
          break;
        }
        sd->version = GetU32(h);
        sd->headerKnown = 1;
        // The second word is the lowest version a reader must have. Setting early ends the read,
        // but by itself starts no recovery.
        if (GetU32(h + 4) > kSavefileVersion) {
          BugPrintf("Savefile is corrupt or server is out of date!\n");
          sd->flags |= kSavefileCorrupt;
          early = true;
          break;
        }
        sd->flags |= kSavefileHasHeader;
        continue;
      }
      sd->version = 0;
      sd->headerKnown = 1;
    }
    FileNode key;
    std::string name;
    RecordRead got = ReadNodeRecord(sd, fptr, size, &key, &name);
    if (got == RecordRead::kTorn) {
      sd->staleBlocks.push_back(fptr);
      continue;
    }
    if (got != RecordRead::kNode) {
      damaged = true;
      continue;
    }
    // Runs before the name and duplicate checks, so the id of a record set aside below is not
    // handed out again by the counter.
    PassId(sd, key.id);
    if (key.generation > sd->generation) sd->generation = key.generation;
    uint32_t nameId = AddString(name.c_str());
    if (nameId == 0xFFFF) {
      damaged = true;
      continue;
    }
    key.name = nameId;
    key.flags = IsHiddenName(nameId) ? kNodeHidden : 0;
    FileNode* earlier = FileNode::Of(sd->nodes.Find(&key));
    // Two records with trailers are states of the same node, and the generation picks between
    // them. If either has none they cannot be ranked, and the duplicate handling below applies.
    if (earlier && earlier->generation && key.generation) {
      TakeNewerRecord(sd, earlier, &key, nameId);
      // The key owns no reference on its name, and 0xFFFF keeps its destructor from dropping one.
      key.name = 0xFFFF;
      continue;
    }
    FileNode* node = FileNode::Of(sd->nodes.Insert(&key));
    key.name = 0xFFFF;
    if (!node) {
      ReportOutOfMemory();
      damaged = early = true;
      break;
    }
    if (earlier) {
      BugPrintf("Duplicate file node %ld (parent=%ld,%ld)\n", static_cast<long>(node->id), static_cast<long>(node->parentId),
                static_cast<long>(earlier->parentId));
      // The newcomer is marked lost; the node already in the index keeps the id.
      node->flags |= kNodeLost;
      node->parentId = kSavefileNoParent;
      lost = true;
    }
  }

  if (!early && sd->nodes.count && !FindNodeById(sd, 0)) {
    // No root: the first node whose parent is 0 becomes it, and its children follow it.
    FileNode* pick = nullptr;
    for (BagItem* i = sd->nodes.First(); i && !pick; i = sd->nodes.Next(i))
      if (FileNode::Of(i)->parentId == 0 && !(FileNode::Of(i)->flags & kNodeLost)) pick = FileNode::Of(i);
    FileNode* root = nullptr;
    if (pick) {
      uint32_t oldId = pick->id;
      FileNode key;
      key.Copy(pick);
      // The index is ordered by id, so the id cannot change in place: a copy with id 0 goes in and
      // the old item comes out.
      key.id = 0;
      key.parentId = kSavefileNoParent;
      root = FileNode::Of(sd->nodes.Insert(&key));
      if (key.name != 0xFFFF) DecStringRef(key.name);
      key.name = 0xFFFF;
      if (root) {
        sd->nodes.RemoveSlot(pick);
        sd->pendingRewrites.push_back(0);
        // If node 12 became the root, each node with parent 12 now gets parent 0. Their records
        // still say 12, so their ids are queued for rewriting.
        for (BagItem* i = sd->nodes.First(); i; i = sd->nodes.Next(i)) {
          FileNode* n = FileNode::Of(i);
          if (n != root && n->parentId == oldId) {
            n->parentId = 0;
            sd->pendingRewrites.push_back(n->id);
          }
        }
      }
    }
    if (!root) BugPrintf("No root found in '%s'\n", SavefileDataName(sd));
  }

  if (!early) {
    FileNode* root = FindNodeById(sd, 0);
    for (BagItem* i = sd->nodes.First(); i; i = sd->nodes.Next(i)) {
      FileNode* n = FileNode::Of(i);
      bool isLost = (n->flags & kNodeLost) != 0;
      n->parent = nullptr;
      if (!isLost && n == root) {
        if (n->parentId != kSavefileNoParent) {
          BugPrintf("Savefile root has invalid parent in '%s'\n", SavefileDataName(sd));
          n->parentId = kSavefileNoParent;
          sd->pendingRewrites.push_back(0);
        }
        continue;
      }
      if (!isLost && n->id == n->parentId) {
        BugPrintf("Ccircular node (%ld) in savefile '%s'\n", static_cast<long>(n->id), SavefileDataName(sd));
        isLost = true;
      }
      // An id that leads to no node makes this node lost too. Lost nodes hang under the root until
      // they are exported.
      FileNode* p = isLost ? nullptr : FindNodeById(sd, n->parentId);
      if (!p) isLost = true;
      if (isLost) {
        n->flags |= kNodeLost;
        n->parentId = 0;
        p = root;
        lost = true;
      }
      n->parent = p;
      if (p && !AddChildEntry(p, n)) {
        damaged = early = true;
        break;
      }
    }
  }

  if (!early && lost && sd->file) {
    // Slots are gathered first, because DeleteSubtree removes items from the very bag being
    // walked.
    std::vector<uint32_t> slots;
    for (BagItem* i = sd->nodes.FirstSlot(); i; i = sd->nodes.NextSlot(i))
      if (FileNode::Of(i)->flags & kNodeLost) slots.push_back(i->slot);
    for (uint32_t slot : slots) {
      FileNode* n = FileNode::Of(sd->nodes.ItemAtSlot(slot));
      if (!n || !(n->flags & kNodeLost)) continue;
      // The node goes only once its text is safe; else it stays under the root, and the file
      // stays read-only, so that nothing of it is lost.
      if (ExportLostNode(sd, n)) DeleteSubtree(sd, n, true);
      else sd->flags |= kSavefileCorrupt;
    }
  }

  if (damaged || early) {
    BugPrintf("Ccorrupt or invalid savefile '%s'\n", SavefileDataName(sd));
    sd->flags |= kSavefileCorrupt;
    // Recovery needs actual damage, a header and no recovery under way. When it replaces the file,
    // everything is read again from the start.
    if (damaged && sd->headerKnown && (sd->flags & kSavefileHasHeader) && readDepth == 0) {
      ++readDepth;
      if (RecoverSavefile(sd)) {
        sd->flags |= kSavefileNeedsRead;
        ReadSavefileData(sd);
      }
      --readDepth;
    }
  }
  NoteSavefileStat(sd);
}

void ApplySavefileRepairs(SavefileData* sd) {
  if (!sd || !sd->file) return;
  std::vector<uint32_t> rewrites;
  rewrites.swap(sd->pendingRewrites);
  for (uint32_t id : rewrites) {
    FileNode* n = FindNodeById(sd, id);
    if (n && n->blockOffset) WriteFileNodeInfo(sd, n);
  }
  // Taken after the rewrites, so blocks they failed to free are tried again here. Working on a
  // local list lets the loop push refused blocks back onto the member for the next call.
  std::vector<uint32_t> stale;
  stale.swap(sd->staleBlocks);
  for (uint32_t fptr : stale)
    if (!sd->heap.Free(fptr)) sd->staleBlocks.push_back(fptr);
  fflush(sd->file);
  NoteSavefileStat(sd);
}
