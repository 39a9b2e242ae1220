// Certificates come from browsers (query and cookie texts) and from the hub (key-data texts).
// The input is split at newlines into: a selector byte, QUERY_STRING, HTTP_COOKIE, SERVER_NAME,
// a certificate text, an expiry text and a hub answer. Each run verifies the environment's
// certificate, checks the certificate text against the files, feeds the hub answer to a request,
// writes a cookie line from the texts and logs out. Every header line must stay one line with no
// attribute but the ones it was given. The hub is switched off, so nothing leaves the process.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "libvorn/utils/cgicert.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/dirs.h"
#include "fuzz/fuzz_tempdir.h"

namespace {

class QuietSink : public DebugIO {
public:
  void DebugIO_Event(const char*) override {}
};

void Ignore(ClassyCallback* callback) {
  auto* c = static_cast<CgiCertCallback*>(callback);
  if (c->key && strlen(c->key) > 30 && !getenv("REMOTE_USER")) abort();
  if (c->gender && strlen(c->gender) > 19) abort();
}

// Each "Set-cookie" line of text: one line, with as many separators as attributes given.
void CheckCookieLines(const std::string& text, int separators) {
  size_t at = 0;
  int lines = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) abort();
    std::string line = text.substr(at, end - at);
    if (line.rfind("Set-cookie: ", 0) != 0 || line.find('\r') != std::string::npos) abort();
    int semicolons = 0;
    for (char c : line) semicolons += c == ';';
    if (semicolons != separators) abort();
    ++lines;
    at = end + 1;
  }
  if (lines < 1 || lines > 2) abort();
}

int runs = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& home = FuzzProcessDir("cgicert_fuzz");
  if (home.empty()) abort();
  setenv("HOME", home.c_str(), 1);
  unsetenv("QORVA_SYSTEM");
  unsetenv("REMOTE_USER");
  setenv("SERVER_PORT", "8080", 1);
  setenv("SCRIPT_NAME", "/w.cgi", 1);
  static QuietSink sink;
  SetConfig("hub-address", "none", kConfigQorva, kConfigAny, true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(7);
  size_t part = 0;
  for (size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == '\n' && part + 1 < parts.size()) {
      ++part;
    } else if (c != 0) {
      parts[part] += c;
    }
  }
  uint8_t selector = parts[0].empty() ? 0 : static_cast<uint8_t>(parts[0][0]);
  const std::string& cert = parts[4];
  const std::string& expiry = parts[5];
  const std::string& answer = parts[6];
  setenv("QUERY_STRING", parts[1].c_str(), 1);
  setenv("HTTP_COOKIE", parts[2].c_str(), 1);
  setenv("SERVER_NAME", parts[3].c_str(), 1);

  // The files grow with every certificate issued: start again now and then.
  if (++runs % 256 == 0) {
    ResetCgiCertState();
    unlink(std::string(UserConfigPath("cgicert.db")).c_str());
    unlink(std::string(UserConfigPath("cgicert.str")).c_str());
  }

  FILE* out = fopen("/dev/null", "w");
  if (!out) abort();
  StartCgiCertificate(new CgiCertCallback(Ignore, nullptr, nullptr), out, nullptr,
                      selector & 1 ? cert.c_str() : nullptr, selector & 2);

  if (OpenCertFiles()) {
    CgiCertRecord record;
    CertLoginAccess(record, cert.c_str());
    CloseCertFiles();
  }

  auto* request = new CgiCertRequest;
  if (OpenCertFiles()) request->filesOpen = true;
  request->out = out;
  request->quiet = selector & 4;
  request->cert = strdup(cert.empty() ? "HUB" : cert.c_str());
  request->domain = strdup(parts[3].c_str());
  request->callback = new CgiCertCallback(Ignore, nullptr, nullptr);
  CgiCertHubAnswer(request, static_cast<int8_t>(selector >> 3), answer.c_str());

  // Cookie lines from arbitrary texts.
  char* text = nullptr;
  size_t length = 0;
  FILE* lines = open_memstream(&text, &length);
  if (!lines) abort();
  {
    CgiCertRequest r;
    r.out = lines;
    r.cert = strdup(cert.c_str());
    r.domain = strdup(parts[3].c_str());
    if (!expiry.empty()) {
      snprintf(r.expiryText, sizeof r.expiryText, "%s", expiry.c_str());
      r.expiry = r.expiryText;
    }
    SetCertCookie(&r);
    fflush(lines);
    std::string written(text, length);
    // The value's own separator, then one for each attribute that survived the filtering.
    int separators = 1;
    std::string cleanExpiry, cleanDomain;
    for (char c : std::string(cert.empty() ? kCertCookiePast : r.expiryText))
      if (c != ';' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) cleanExpiry += c;
    if (!cert.empty() && !r.expiry) cleanExpiry.clear();
    for (char c : parts[3])
      if (c != ';' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) cleanDomain += c;
    int dots = 0;
    for (char c : cleanDomain) dots += c == '.';
    separators += !cleanExpiry.empty();
    separators += dots >= 2;
    CheckCookieLines(written, separators);
  }
  fclose(lines);
  free(text);

  CgiLogout(out, selector & 0x40 ? answer.c_str() : nullptr, selector & 0x80, nullptr);
  fclose(out);
  return 0;
}
