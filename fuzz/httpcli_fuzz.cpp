// The HTTP response parser fed arbitrary bytes: status lines, header blocks with folds and
// repeats, lengths, chunked framing with extensions and trailers, redirects. The first byte
// chooses the method and the size of the reads the rest arrives in; a redirect's answer is
// followed by the next response, as on a new connection. The parser must never keep more than
// its bounds and the body it reports must be the body it delivered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "libvorn/net/httpcli.h"
#include "libvorn/utils/debugio.h"

namespace {

class QuietSink : public DebugIO {
public:
  void DebugIO_Event(const char*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink sink;
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const uint32_t piece = 1 + (flags >> 1) % 97;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const uint32_t count = static_cast<uint32_t>(size - 1);

  HttpRequest r;
  r.SetUrl("http://fuzz.example:8080/dir/file.zip?x=1", true);
  r.method = (flags & 1) ? kHttpHead : kHttpGet;
  auto* body = new StringEditor;
  r.SetBody(body);
  uint32_t at = 0;
  int responses = 0;
  while (at < count && responses < 20) {
    const uint32_t want = count - at > piece ? piece : count - at;
    uint32_t off = 0;
    HttpClient::ParseResponse(&r, bytes + at, want, &off);
    if (off > want) abort();
    at += off;
    if (r.line.length > kHttpMaxHeaderBytes || r.headerBytes > kHttpMaxHeaderBytes) abort();
    if (r.bodyReceived != body->length) abort();
    if (r.contentLength >= 0 && !r.chunked && r.bodyReceived > r.contentLength) abort();
    if (r.error == kHttpRedirecting && !(r.expectStatus || r.readingHeaders)) {
      r.ResetResponse();
      ++responses;
      continue;
    }
    if (r.complete || r.error) break;
    if (off != want) abort();   // an unfinished response reads everything it is given
  }
  return 0;
}
