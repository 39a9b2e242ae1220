// Savefile bytes for tests, made without the savefile code: a writer that lays out heap blocks and
// node records byte by byte, and a reader that follows the plain file rules (no record trailers,
// later duplicates dropped) to check what the real store leaves on disk.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "libvorn/server/savefile/filenode.h"
#include "tests/testlib/testlib.h"

namespace vorntest {

class SavefileFixtureWriter {
public:
  // A used block holding the 16-byte version header.
  SavefileFixtureWriter& Header(uint32_t version = 493, uint32_t minReader = 295);
  // A used block holding one node record, with spare bytes after the data. With a generation
  // the spare bytes start with a trailer (its check spoiled when badCrc).
  SavefileFixtureWriter& Node(uint32_t id, uint32_t parent, const std::string& name, const std::string& data,
                              uint32_t spare = 0, uint32_t generation = 0, bool badCrc = false);
  // A node record whose data length runs past its block by over bytes.
  SavefileFixtureWriter& Overlong(uint32_t id, uint32_t parent, const std::string& name, uint32_t over);
  // Any block.
  SavefileFixtureWriter& Block(uint8_t type, const std::string& content);

  std::string bytes;
};

struct PlainNode {
  uint32_t parent;
  std::string name;
  std::string data;
  bool operator==(const PlainNode& o) const { return parent == o.parent && name == o.name && data == o.data; }
};

// The nodes of a savefile image by id; "" or what is wrong with it in *error.
std::map<uint32_t, PlainNode> ReadPlainSavefile(const std::string& bytes, std::string* error, uint32_t* version);


// One savefile file opened for the node store, as the savefile table opens it.
struct SavefileStore {
  explicit SavefileStore(const std::string& content, const char* file = "players.sav");
  ~SavefileStore();
  SavefileStore(const SavefileStore&) = delete;
  SavefileStore& operator=(const SavefileStore&) = delete;
  void Read();
  std::string Bytes();
  FileNode* Node(uint32_t id);
  FileNode* Child(FileNode* parent, const char* name);
  std::string Data(FileNode* n);
  // The store's nodes in the form the plain reader gives.
  std::map<uint32_t, PlainNode> Plain();
  bool Store1(FileNode* n, const std::string& data);

  TempDir dir;
  std::string path;
  SavefileData sd;
};

}  // namespace vorntest
