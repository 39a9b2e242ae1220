// A zip archive from outside: opened on an in-memory FILE, listed, searched, and extracted into
// a scratch directory (answering every overwrite question inside the question), which is emptied
// after each input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "libvorn/utils/debugio.h"
#include "libvorn/utils/zipfile.h"

namespace {

class QuietSink : public DebugIO {
public:
  void DebugIO_Event(const char*) override {}
};

class FuzzZip : public ZipFile {
public:
  void UnzipReturn(int, const char*) override { finished = true; }
  void QueryOverwrite(const char*) override { AnswerOverwrite(true, (++asked & 1) != 0); }
  bool finished = false;
  int asked = 0;
};

std::string scratch;  // the scratch directory, ending in '/'

void RemoveScratch() {
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink quiet;
  if (scratch.empty()) {
    char pattern[] = "/tmp/zipfile_fuzz.XXXXXX";
    if (!mkdtemp(pattern)) return 0;
    scratch = std::string(pattern) + "/";
    atexit(RemoveScratch);
  }
  if (size == 0) return 0;
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!f) return 0;
  {
    FuzzZip z;
    if (z.OpenArchive(f)) {
      if (z.Rewind()) {
        int n = 0;
        do {
          const char* name;
          if (!z.CurrentEntryName(&name)) break;
        } while (z.NextEntry() && ++n < 10000);
      }
      free(z.FindShallowestEntry("index.", ".html|.htm"));
      z.StripPrefix((size & 1) ? "a/" : "");
      z.StartUnzip((scratch + "out/").c_str());
      z.Close();
    }
  }
  fclose(f);
  std::error_code ec;
  std::filesystem::remove_all(scratch + "out", ec);
  return 0;
}
