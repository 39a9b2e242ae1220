// Resource batches: when a client needs many of the world's resource files at once they are
// packed into one temporary file holding one gzip stream of their cache entries, sent in one
// transfer and reused for other clients whose request the batch serves nearly as well. The world
// keeps a list of batches; a request is a value tree of resource Values (code 12).
#pragma once

#include <cstdint>
#include <cstdio>

#include "libvorn/utils/value.h"
#include "libvorn/utils/zstream.h"

struct ValueTreeNode;

class ResourceBatch {
public:
  ResourceBatch() { Init(); }
  ~ResourceBatch() { Destroy(); }
  ResourceBatch(const ResourceBatch&) = delete;
  ResourceBatch& operator=(const ResourceBatch&) = delete;

  void Init();
  // True when the resource was not in the batch yet.
  bool Add(const Value& resource);
  // Writes the file: its temporary file is made (and unlinked) the first time. True when every
  // resource was written and the stream reported no error.
  bool WriteFile();
  // Empties the batch for another request; the file (truncated) and path stay.
  void Reset();
  // Drops one reference; the last one destroys and frees the batch.
  void Release();
  // Out of the list, the tree freed, the file closed (and removed when it could not be unlinked).
  void Destroy();
  // How well the batch serves the request, 0 to 100.
  static int MatchScore(ValueTreeNode* request, ResourceBatch* batch);

  FILE* file;
  char* path;
  uint32_t uses;
  uint32_t lastUse;            // the world tick of the last use
  bool removeOnDestroy;
  bool written;
  uint32_t check;              // CRC of every byte written into the stream
  uint32_t total;              // bytes written into the stream before compression
  uint64_t fileSize;
  uint32_t spare;
  int32_t refs;
  ValueTreeNode* resources;
  ResourceBatch* next;
  ResourceBatch** link;        // the pointer in the list that points here, none off the list
  ZStream stream;

private:
  bool WriteResource(const Value& resource);
};

// A batch serving the request with a score of 90 or more (its use counted), a recycled or new
// one otherwise; none when it could not be made or written ("Failed to create rsc batch").
ResourceBatch* GetResourceBatch(ValueTreeNode* request);
void FreeResourceBatches();
// The batch list, newest first (tests).
ResourceBatch* FirstResourceBatch();
