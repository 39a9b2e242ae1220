// Address texts over arbitrary bytes: they are typed by users, read from configuration and sent
// by the hub. Every parse, the path split and its composition, the joins, the address checks of
// the identity object and the bounded copies must cope with any text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/utils/cstr.h"
#include "libvorn/utils/url.h"
#include "libvorn/utils/version.h"

namespace {

bool Same(const char* a, const char* b) { return StrCmpNull(a, b) == 0; }

void CheckPathRoundTrip(Url& url) {
  if (!url.ParsePath()) return;
  url.PathText();
  url.ParseQueryParams();
  url.ParseFragmentParams();
  Url again;
  again.pathPart = StrDup(url.pathPart);
  again.query = StrDup(url.query);
  again.fragment = StrDup(url.fragment);
  again.path = again.ComposePath();
  again.ParsePath();
  if (!Same(again.pathPart, url.pathPart) || !Same(again.query, url.query) ||
      !Same(again.fragment, url.fragment))
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  const char* t = text.c_str();

  Url url;
  url.Parse(t);
  CheckPathRoundTrip(url);
  free(url.Compose());
  delete url.Clone();
  url.ParseStrict(t);
  url.ParseHttp(t);
  if (url.ParseHttp(t)) CheckPathRoundTrip(url);

  Url forScheme;
  char* host = nullptr;
  char* port = nullptr;
  char* path = nullptr;
  uint32_t type = 0;
  ParseUrlParts(t, forScheme, &host, &port, &path, &type);
  ParseUrlPartsStrict(t, forScheme, &host, &port, &path, &type);
  if (type > kUrlResourceFile) abort();
  free(host);
  free(port);
  free(path);

  size_t half = text.size() / 2;
  std::string base = text.substr(0, half);
  free(JoinUrlPaths(base.c_str(), t + half));
  free(BuildUrlText(t, t + half, t, t + half));
  IsWebUrl(t);
  IsWorldUrl(t);
  IsKnownUrl(t);

  ProgramInfo& info = TheProgramInfo();
  info.IsHubPageAddress(t);
  info.IsWorldAddress(t);
  info.IsRunningServerAddress(t);
  info.IsOpenableAddress(t);
  char* parts[6] = {};
  info.SplitUrl(t, &parts[0], &parts[1], &parts[2], &parts[3], &parts[4], &parts[5]);
  for (char* p : parts) free(p);

  // The copy must stay inside its capacity, which the first byte chooses.
  char buffer[300];
  memset(buffer, 'z', sizeof buffer);
  int capacity = size > 0 ? data[0] : 0;
  HtmlEscapeCopy(t, buffer, capacity);
  if (capacity > 0 && strlen(buffer) >= static_cast<size_t>(capacity)) abort();
  for (size_t i = static_cast<size_t>(capacity); i < sizeof buffer; ++i)
    if (buffer[i] != 'z') abort();
  return 0;
}
