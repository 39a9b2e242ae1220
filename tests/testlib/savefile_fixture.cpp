/*
 * Writes savefile images byte by byte, reads them back by simple rules, and opens them in the real
 * node store for comparison. An image is a row of blocks, each with a 4-byte size, a type byte and
 * its content; a node record within a block is id, parent, name length, name, data length and
 * data. SavefileStore writes the image to a temporary file and loads it only when Read is called.
 * Its Plain and the plain reader give the same map type, so what the store holds can be compared
 * with what is on disk.
 */
#include "tests/testlib/savefile_fixture.h"

#include <cstring>
#include <vector>

#include "libvorn/server/savefile/sfile_format.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/rscid.h"

namespace vorntest {

namespace {

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; i++) s.push_back(static_cast<char>(v >> (8 * i)));
}

uint32_t Get32(const std::string& s, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data() + at);
  // The top byte is widened to unsigned first, since shifting a value of 128 or more by 24 would
  // not fit an int.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// XOR with a key that moves on by kScrambleStep per byte. Applying it twice with one key gives the
// text back, so the writer and the reader share it; the position starts at 0 for each name and
// each data.
std::string Scrambled(const std::string& s, int key) {
  std::string out = s;
  for (size_t i = 0; i < out.size(); i++)
    out[i] = static_cast<char>(out[i] ^ static_cast<uint8_t>(key + static_cast<int>(i) * kScrambleStep));
  return out;
}

// The length is passed apart from the data so that Overlong can state more bytes than it supplies.
// The name length is a single byte, so names may have at most 255.
std::string Record(uint32_t id, uint32_t parent, const std::string& name, uint32_t length, const std::string& data) {
  std::string r;
  Put32(r, id);
  Put32(r, parent);
  r.push_back(static_cast<char>(name.size()));
  r += Scrambled(name, kSavefileNameKey);
  Put32(r, length);
  r += Scrambled(data, kSavefileDataKey);
  return r;
}

}  // namespace

SavefileFixtureWriter& SavefileFixtureWriter::Block(uint8_t type, const std::string& content) {
  // The size counts the content alone, not the 5 bytes of block header.
  Put32(bytes, static_cast<uint32_t>(content.size()));
  bytes.push_back(static_cast<char>(type));
  bytes += content;
  return *this;
}

SavefileFixtureWriter& SavefileFixtureWriter::Header(uint32_t version, uint32_t minReader) {
  std::string h;
  Put32(h, version);
  Put32(h, minReader);
  Put32(h, 0);
  Put32(h, 0);
  return Block(1, h);
}

SavefileFixtureWriter& SavefileFixtureWriter::Node(uint32_t id, uint32_t parent, const std::string& name,
                                                   const std::string& data, uint32_t spare, uint32_t generation,
                                                   bool badCrc) {
  std::string r = Record(id, parent, name, static_cast<uint32_t>(data.size()), data);
  std::string tail;
  if (generation) {
    // The check covers the record as stored, with name and data scrambled, and leaves out the
    // trailer.
    uint32_t crc = ResourceCrc(0xFFFFFFFFu, r.data(), static_cast<int>(r.size()));
    tail = "QZSV";
    Put32(tail, generation);
    Put32(tail, badCrc ? crc ^ 1 : crc);
  }
  // The spare count is a minimum that never cuts the trailer: with a generation, 0 still gives the
  // 12 trailer bytes, and 20 gives those and 8 of filler.
  if (tail.size() < spare) tail.append(spare - tail.size(), 'x');
  return Block(1, r + tail);
}

SavefileFixtureWriter& SavefileFixtureWriter::Overlong(uint32_t id, uint32_t parent, const std::string& name,
                                                       uint32_t over) {
  std::string r = Record(id, parent, name, 4 + over, "abcd");
  return Block(1, r);
}

// Stops at the first fault and returns the nodes gathered until then, so callers have to look at
// *error. A repeated id is such a fault. The version is 493 for an empty image and 0 when there is
// no header block.
std::map<uint32_t, PlainNode> ReadPlainSavefile(const std::string& bytes, std::string* error, uint32_t* version) {
  std::map<uint32_t, PlainNode> nodes;
  *error = "";
  *version = bytes.empty() ? 493 : 0;
  bool first = true;
  for (size_t at = 0; at < bytes.size();) {
    if (at + 5 > bytes.size()) {
      *error = "header past the end";
      return nodes;
    }
    uint32_t size = Get32(bytes, at);
    uint8_t type = static_cast<uint8_t>(bytes[at + 4]);
    size_t data = at + 5;
    // Block types are 0 and 1, and a block of type 0 may not be empty; those that pass are
    // skipped.
    if (type > 1 || data + size > bytes.size() || (type == 0 && size == 0)) {
      *error = "bad block at " + std::to_string(at);
      return nodes;
    }
    at = data + size;
    if (type != 1) continue;
    if (first) {
      first = false;
      // Only the first used block can be the header, known by its 16 bytes. Any later block of
      // that size is read as a node record.
      if (size == 16) {
        *version = Get32(bytes, data);
        continue;
      }
    }
    if (size < 13) {
      *error = "short record at " + std::to_string(data);
      return nodes;
    }
    uint32_t id = Get32(bytes, data);
    uint32_t parent = Get32(bytes, data + 4);
    uint8_t n = static_cast<uint8_t>(bytes[data + 8]);
    if (9u + n + 4 > size) {
      *error = "name past the block at " + std::to_string(data);
      return nodes;
    }
    uint32_t d = Get32(bytes, data + 9 + n);
    // Summed in 64 bits, as a huge data length would wrap in 32 and pass. A 3-byte name with 5
    // data bytes needs 13 + 3 + 5 = 21; bytes beyond that are spare and ignored.
    if (13u + n + static_cast<uint64_t>(d) > size) {
      *error = "data past the block at " + std::to_string(data);
      return nodes;
    }
    if (nodes.count(id)) {
      *error = "duplicate id " + std::to_string(id);
      return nodes;
    }
    nodes[id] = PlainNode{parent, Scrambled(bytes.substr(data + 9, n), kSavefileNameKey),
                          Scrambled(bytes.substr(data + 13 + n, d), kSavefileDataKey)};
  }
  return nodes;
}


SavefileStore::SavefileStore(const std::string& content, const char* file) {
  path = dir.Write(file, content);
  sd.file = fopen(path.c_str(), "r+b");
  sd.name = AddString(file);
  IncStringRef(sd.name);
  sd.realPath = strdup(path.c_str());
  sd.flags = kSavefileNeedsRead;
  sd.refCount = 1;
}

SavefileStore::~SavefileStore() {
  sd.nodes.Clear();
  sd.heap.Clear();
  if (sd.file) fclose(sd.file);
  DecStringRef(sd.name);
}

void SavefileStore::Read() {
  sd.flags |= kSavefileNeedsRead;
  ReadSavefileData(&sd);
}

std::string SavefileStore::Bytes() {
  // The file is read again through its path, so writes still buffered in sd.file have to be
  // flushed first.
  fflush(sd.file);
  return ReadFile(path);
}

FileNode* SavefileStore::Node(uint32_t id) { return FindNodeById(&sd, id); }

FileNode* SavefileStore::Child(FileNode* parent, const char* name) { return FindChildNode(&sd, parent, AddString(name)); }

std::string SavefileStore::Data(FileNode* n) {
  std::vector<uint8_t> d;
  // A failed read becomes a visible text, so a comparison of contents shows it.
  if (!ReadNodeData(&sd, n, &d)) return "<read error>";
  return std::string(d.begin(), d.end());
}

std::map<uint32_t, PlainNode> SavefileStore::Plain() {
  std::map<uint32_t, PlainNode> m;
  for (BagItem* i = sd.nodes.First(); i; i = sd.nodes.Next(i)) {
    FileNode* n = FileNode::Of(i);
    // Nodes with a zero blockOffset are left out of the comparison.
    if (n->blockOffset) m[n->id] = PlainNode{n->parentId, GetStringText(n->name), Data(n)};
  }
  return m;
}

bool SavefileStore::Store1(FileNode* n, const std::string& data) {
  return WriteFileNode(&sd, n, static_cast<uint32_t>(data.size()), reinterpret_cast<const uint8_t*>(data.data()));
}

}  // namespace vorntest
