// Savefile bytes from outside (players upload them, and worlds ship them): the bytes become a
// savefile in a temporary folder that is read with its repairs (and rebuilt when damaged), every
// node's data is read and exported as text, a node is stored, the repairs are written and the
// file is read again.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "libvorn/server/savefile/filenode.h"
#include "libvorn/server/savefile/sfile_text.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/streditor.h"
#include "fuzz/fuzz_tempdir.h"

namespace {
class QuietSink : public DebugIO {
public:
  void DebugIO_Event(const char*) override {}
};

void ReadAll(SavefileData* sd) {
  std::vector<uint8_t> data;
  for (BagItem* i = sd->nodes.First(); i; i = sd->nodes.Next(i)) ReadNodeData(sd, FileNode::Of(i), &data);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink quiet;
  static std::string dir = FuzzProcessDir("savefile_fuzz");
  if (dir.empty()) return 0;
  std::string path = dir + "/fuzz.sav";
  FILE* f = fopen(path.c_str(), "w+b");
  if (!f) return 0;
  if (size && fwrite(data, 1, size, f) != size) {
    fclose(f);
    return 0;
  }
  fflush(f);
  {
    SavefileData sd;
    sd.file = f;
    sd.name = AddString("fuzz.sav");
    sd.realPath = strdup(path.c_str());
    sd.flags = kSavefileNeedsRead;
    ReadSavefileData(&sd);
    ReadAll(&sd);
    if (FileNode* top = FindNodeById(&sd, 0)) {
      StringEditor text;
      ExportNodeTextTo(&sd, top, 0, text);
    }
    if (!(sd.flags & kSavefileCorrupt)) {
      ApplySavefileRepairs(&sd);
      FileNode* root = FindNodeById(&sd, 0);
      if (!root) root = CreateFileNode(&sd, nullptr, 0);
      if (FileNode* n = CreateFileNode(&sd, root, AddString("fuzz"))) {
        const uint8_t bytes[] = {1, 2, 3, 4};
        WriteFileNode(&sd, n, sizeof bytes, bytes);
      }
      sd.flags |= kSavefileNeedsRead;
      ReadSavefileData(&sd);
      ReadAll(&sd);
    }
    sd.nodes.Clear();
    sd.heap.Clear();
    f = sd.file;   // a recovery puts the rebuilt file in its place
  }
  if (f) fclose(f);
  unlink(path.c_str());
  for (const char* leftover : {"/fuzz_lost.txt", "/fuzz_bad_000.sav", "/fuzz_bad_000.txt", "/fuzz_rebuild.tmp"})
    unlink((dir + leftover).c_str());
  FreeStringTable();
  return 0;
}
