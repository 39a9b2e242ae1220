// A CGI request comes from a web server's environment and a browser's body: the method, the
// content type with its boundary, the declared length and the body bytes must all be taken,
// whatever they hold. Input layout: four NUL-terminated texts (method, content type, content
// length, query), then the body.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "libvorn/server/session/cgirequest.h"

namespace {

class QuietCGI : public CGI {
public:
  void PrintError(const char*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string texts[4];
  size_t at = 0;
  for (std::string& t : texts) {
    while (at < size && data[at]) t += (char)data[at++];
    if (at < size) ++at;
  }
  std::string body(reinterpret_cast<const char*>(data) + at, size - at);
  FILE* in = fmemopen(body.empty() ? (void*)"" : (void*)body.data(), body.size(), "rb");
  if (!in) return 0;
  QuietCGI cgi;
  cgi.maxBody = 1 << 16;   // bounds what one input may make the reader keep
  CgiEnvironment env;
  env.method = texts[0].c_str();
  env.contentType = texts[1].c_str();
  env.contentLength = texts[2].c_str();
  env.query = texts[3].c_str();
  env.cookie = "a=b";
  if (cgi.ReadRequest(env, in) && !cgi.query) abort();
  fclose(in);
  return 0;
}
