// The world loader: turns a compiled world file (".qzb") into the running world's tables, builds
// the map, reads the world record and resource list, derives the server's view values and gives
// every area, turf, placed instance and the world its New call. The server's start of a world
// calls LoadWorld once; a failed load prints its reason and requests the server's stop.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libvorn/utils/value.h"

// The view values the server keeps, derived from the world record at load.
struct WorldView {
  int32_t halfWidth = 0, halfHeight = 0;
  int32_t marginX = 0, marginY = 0;
  int32_t width = 0, height = 0;
  int32_t defaultWidth = 0, defaultHeight = 0;   // the view size a client starts with
  float tickLag = 1.0f;                          // tenths of a second per tick
  float tickRate = 1.0f;                         // its reciprocal
};
WorldView& View();

// What the loader keeps of the world file after the load (the run time reads it).
struct WorldLoaderState {
  char* path = nullptr;             // absolute; malloc'ed
  long scrambleBase = 0;            // offset of the 'w' of the version line
  uint32_t version = 0;             // the file version
  uint32_t minClientVersion = 0;    // clients below it are refused
  bool rewrite = false;             // the file was converted from CR-LF line ends
  char* message = nullptr;          // the reason of a failed check
  char** texts = nullptr;           // the compiled strings' texts (inside ProtoMem)
  uint32_t textCount = 0;
  uint8_t* keyData = nullptr;       // the old world key's encoded data
  int32_t keyLength = 0;
  uint32_t keyName = 0xFFFF;        // canonical key name of the old world key
  char* worldKey = nullptr;         // the ticket key built from the world's domain text
  int32_t worldKeyLength = 0;
  Value params = {};                // the world's params list (counted)
  // Set by the server before the load: its safety level (0 trusted) and params text.
  int32_t safetyLevel = 0;
  const char* paramsText = nullptr;
  int32_t trustLibs = 0;            // the host's answer on external libraries
};
WorldLoaderState& Loader();

// The printable failure of a load: 0 a check failed (Loader().message set), 1 memory ran out,
// 2 the host refused to trust the world's external libraries.
struct LoadingException {
  int code;
};

// Loads the world at path; executorOptions is the option text the server was started with
// through the file's "#!" line, or none. Success leaves the world in the tables; a failure
// prints its reason and requests the server's stop (the teardown frees what was filled).
void LoadWorld(const char* path, const char* executorOptions);
// Throws code 0 "corrupt world file" (after the host notice) when the stream failed or ended.
void CheckWorldStream(FILE* f);
// malloc that throws code 1 when a non-zero size cannot be had.
void* LoaderAlloc(size_t size);
// Old worlds' key: parses the record's key text with its password (files up to 367).
void OpenWorldKey();
// The New calls of a loaded world: params, proc tables, the world's init proc, areas, turfs
// from the last cell down, the placed instances, the world.
void InitWorldObjects();
// The memory report through the server's log.
void PrintMemoryUsage();
// Frees what the loader keeps (the path, the texts taken from the heap, key data) and forgets
// the params list; FreeWorld calls it before ProtoMem goes.
void FreeLoaderState();

// The host's side of a load (the global server object's hooks): PutsSplash_SIO's answer (-1
// without a server, which shows nothing), ShowSysDialog_SIO(true), TrustLibs_SIO (-1 without one).
int LoaderPutsSplash(const char* text);
void LoaderShowSysDialog();
int LoaderTrustLibs();
