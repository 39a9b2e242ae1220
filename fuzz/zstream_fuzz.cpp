// Gzip member decoding from outside bytes: the first byte picks the size of the pieces in which
// the rest reaches ZStream::Read, so that headers, data and trailers split at every place.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "libvorn/utils/debugio.h"
#include "libvorn/utils/zstream.h"

namespace {
// Reports of bad input are expected by the thousand; they go nowhere.
class QuietSink : public DebugIO {
public:
  void DebugIO_Event(const char*) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink quiet;
  static FILE* sink = fopen("/dev/null", "wb");
  if (!sink || size == 0) return 0;
  size_t piece = (size_t)data[0] % 64 + 1;
  if (data[0] >= 192) piece = size;  // now and then all in one piece
  data++;
  size--;
  ZStream z;
  if (!z.BeginRead(sink, 0)) return 0;
  for (size_t at = 0; at < size && !z.error; at += piece) {
    size_t n = size - at < piece ? size - at : piece;
    z.Read(data + at, (uint32_t)n);
  }
  z.EndRead();
  return 0;
}
