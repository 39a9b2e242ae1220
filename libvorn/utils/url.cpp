// Address parsing, composition and the small address helpers.

#include "libvorn/utils/url.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "libvorn/utils/cstr.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/streditor.h"

// The games page of the product's web site, to which HubPageUrl adds the entry's parameters.
#ifndef VORN_GAMES_PAGE_URL
#define VORN_GAMES_PAGE_URL "http://www.qorva.example/games/hub"
#endif

namespace {

// Addresses are typed or come from configuration and hub replies; anything longer than this is
// refused so that every length below fits the int counts of the text helpers.
constexpr size_t kMaxAddressLength = 1u << 24;

// The longest "?hub=%ld;channel=%ld" with 32-bit numbers is 36 characters, and HubPageUrl
// promises the whole link within 90 bytes.
static_assert(sizeof(VORN_GAMES_PAGE_URL) + 36 <= 90, "games page address too long for HubPageUrl");

// Takes over value, which must be null or malloc'ed and must not be the pointer the field already
// holds, since that is freed first.
void Replace(char** field, char* value) {
  free(*field);
  *field = value;
}

char* Dup(const char* s, size_t n) { return StrNDup(s, static_cast<int>(n)); }

// Ignores case, so schemes are recognised however they are typed.
bool HasPrefix(const char* text, const char* prefix) {
  return StrNCaseCmpNull(text, prefix, static_cast<int>(strlen(prefix))) == 0;
}

bool IsComponentBreak(char c) {
  return c == ':' || c == '#' || c == '?' || c == '/' || c == '\\';
}

// End of the component starting at start: a separator (if the text has one there) and the run up
// to the next one; or a drive prefix "X:/" as the first component.
size_t ComponentEnd(const char* text, size_t start, bool first) {
  // The && chain stops at the first mismatch, so a short text is not read past its terminator.
  // Without this case the ':' of a drive would end the component and later be taken for a port.
  if (first && AsciiIsAlpha(text[start]) && text[start + 1] == ':' &&
      (text[start + 2] == '/' || text[start + 2] == '\\'))
    return start + 3;
  size_t end = start;
  // Consuming a leading separator means a non-empty rest always yields at least one character,
  // which FileRule's loop needs to make progress. For example a/b#x splits into a, /b and #x.
  if (IsComponentBreak(text[end])) ++end;
  while (text[end] && !IsComponentBreak(text[end])) ++end;
  return end;
}

// On success the suffix stays in buf, so the caller ends up with the name that really exists; on
// failure buf is cut back to its old length and the next suffix can be tried.
bool ExistsWithSuffix(StringEditor& buf, const char* suffix) {
  int keep = buf.length;
  buf.Append(suffix);
  if (buf.Terminate() && FileExists(buf.buffer)) return true;
  if (buf.length >= keep) buf.Truncate(keep);
  return false;
}

// Finds the longest prefix of text that names something on disk (see Url::Parse). On success
// *host holds it and the answer is the number of characters consumed; 0 when nothing was found.
size_t FileRule(const char* text, char** host) {
  // The buffer may grow longer than the text consumed. With a directory worlds and a file
  // worlds/demo.qzb, the text worlds/demo?x=1 gives the host worlds/demo.qzb and the answer 11,
  // leaving ?x=1 for SplitHostPort.
  StringEditor buf;
  size_t pos = 0;
  bool first = true;
  while (text[pos]) {
    size_t end = ComponentEnd(text, pos, first);
    int before = buf.length;
    buf.AppendBytes(text + pos, static_cast<int>(end - pos));
    if (!buf.Terminate()) return 0;
    if (FileExists(buf.buffer)) {
      pos = end;
      first = false;
      continue;
    }
    if (ExistsWithSuffix(buf, ".qzs") || ExistsWithSuffix(buf, ".qzb")) {
      pos = end;
      break;
    }
    // Takes the component that was not found off again, so buf holds only what exists.
    buf.Truncate(before);
    buf.Terminate();
    // A path whose first part exists names a file that may not exist yet: keep the rest of the
    // path, but never swallow a ':', '#' or '?' part behind a world or script file.
    if (!first && !HasExtension(buf.buffer, ".qzb|.qzs")) {
      // pos still stands at the component that failed. If that begins with ':', '#' or '?',
      // nothing is added: with an existing directory worlds, worlds:6000 keeps worlds as host and
      // leaves :6000 as the port.
      size_t stop = pos + strcspn(text + pos, ":#?");
      buf.AppendBytes(text + pos, static_cast<int>(stop - pos));
      pos = stop;
    }
    break;
  }
  if (buf.length == 0 || !buf.Terminate()) return 0;
  *host = buf.TakeBuffer();
  return *host ? pos : 0;
}

bool IsDecimal(const char* s) {
  if (!s || !*s) return false;
  for (; *s; ++s)
    if (!AsciiIsDigit(*s)) return false;
  return true;
}

// Host, port and path from what is left after the scheme and the file rule.
void SplitHostPort(const char* rest, char** host, char** port, char** path) {
  // Without a file, myhost:6000/a?b gives the host myhost, the port 6000 and the path /a?b. The
  // path keeps its leading separator, which ParsePath needs to tell the parts apart. A text
  // starting with ':' means localhost, and one starting with '/', '#' or '?' gets a path but no
  // host.
  size_t end = strcspn(rest, ":#?/");
  if (!*host) {
    if (end > 0) {
      *host = Dup(rest, end);
      rest += end;
    } else if (*rest == ':') {
      *host = StrDup("localhost");
    }
  } else if (end > 0) {
    // The file rule stops at a separator, so this is text it chose not to take: keep it as path.
    *path = StrDup(rest);
    return;
  }
  if (*host && *rest == ':') {
    ++rest;
    size_t portEnd = strcspn(rest, "#?/");
    *port = Dup(rest, portEnd);
    rest += portEnd;
  }
  if (*rest) *path = StrDup(rest);
}

bool ParseInto(const char* text, bool strict, char** scheme, char** host, char** port, char** path,
               uint32_t* type) {
  // The old fields are freed before text is read, so text must not point into any of them. They
  // must hold null or malloc'ed text on entry.
  Replace(scheme, nullptr);
  Replace(host, nullptr);
  Replace(port, nullptr);
  Replace(path, nullptr);
  *type = kUrlOther;
  if (!text || strlen(text) >= kMaxAddressLength) return false;

  const char* rest = text;
  bool fileRule = false;
  if (HasPrefix(rest, "vorn://") || HasPrefix(rest, "qorva://")) {
    // The prefix test guarantees that the separator is found. Both spellings are stored as qorva,
    // so later code sees a single scheme name.
    rest = strstr(rest, "://") + 3;
    *scheme = StrDup("qorva");
    *type = kUrlWorld;
  } else if (HasPrefix(rest, "mirrowen://")) {
    rest += 11;
    *scheme = StrDup("mirrowen");
    *type = kUrlClient;
  } else if (HasPrefix(rest, "file://")) {
    rest += 7;
    *scheme = StrDup("file");
    *type = kUrlFile;
    fileRule = true;
  } else if (HasPrefix(rest, "telnet:")) {
    rest += 7;
    if (rest[0] == '/' && rest[1] == '/') rest += 2;
    *scheme = StrDup("telnet");
    *type = kUrlTelnet;
  } else if (HasPrefix(rest, "irc:")) {
    rest += 4;
    if (rest[0] == '/' && rest[1] == '/') rest += 2;
    *scheme = StrDup("irc");
    *type = kUrlIrc;
  } else if (HasPrefix(rest, "mailto:")) {
    *scheme = StrDup("mailto");
    *host = StrDup(rest + 7);
    // The whole remainder is the host; no port or path is split off and the type stays kUrlOther.
    return true;
  } else if (const char* sep = strstr(rest, "://")) {
    *scheme = Dup(rest, static_cast<size_t>(sep - rest));
    *host = StrDup(sep + 3);
    // Any other scheme is left unsplit in the same way, so a web address keeps its port and path
    // inside host here; ParseHttp is the one that separates them.
    return true;
  } else {
    fileRule = true;
  }

  if (fileRule) {
    size_t used = FileRule(rest, host);
    if (*host) {
      // Giving a bare text that names something on disk the file scheme makes the test after
      // SplitHostPort return, so it is not turned into a world address.
      if (!*scheme) *scheme = StrDup("file");
      if (HasExtension(*host, ".qzs")) *type = kUrlScriptFile;
      else if (HasExtension(*host, ".qzb")) *type = kUrlWorldFile;
      else if (HasExtension(*host, ".rsc")) *type = kUrlResourceFile;
      else *type = kUrlFile;
      rest += used;
    }
  }
  SplitHostPort(rest, host, port, path);
  if (*scheme) return true;

  // No scheme: the text named nothing on disk, so it is a world on a server.
  if (*host && !*port && IsDecimal(*host)) {
    // A bare number is a port on this machine: 6000 becomes localhost with port 6000. The host
    // text moves to port, so host is then assigned directly; freeing it through Replace would
    // destroy the port.
    Replace(port, *host);
    *host = StrDup("localhost");
  } else if (*host && !*port && strict) {
    // Strict parsing refuses a bare name such as myhost, which the lenient form takes as a world
    // without a port.
    return false;
  } else if (!*host && !*path) {
    // Nothing was found at all, as with an empty text. A path without a host is still accepted.
    return false;
  }
  *scheme = StrDup("qorva");
  *type = kUrlWorld;
  return true;
}

}  // namespace

Url::Url()
    : scheme(nullptr),
      host(nullptr),
      port(nullptr),
      path(nullptr),
      type(kUrlOther),
      pathPart(nullptr),
      query(nullptr),
      fragment(nullptr),
      pathText(nullptr) {}

Url::~Url() { Clear(); }

void Url::Clear() {
  for (char** field : {&scheme, &host, &port, &path, &pathPart, &query, &fragment, &pathText})
    Replace(field, nullptr);
  type = kUrlOther;
}

// Sets scheme, host, port, path and type only; splitting the path into its parts is left to
// ParsePath.
bool Url::Parse(const char* text) {
  return ParseInto(text, false, &scheme, &host, &port, &path, &type);
}

bool Url::ParseStrict(const char* text) {
  return ParseInto(text, true, &scheme, &host, &port, &path, &type);
}

// Only the scheme goes into forScheme; the other results go to the caller's pointers. Those are
// freed first, so they must be null or malloc'ed when passed in, and the caller owns them
// afterwards.
bool ParseUrlParts(const char* text, Url& forScheme, char** host, char** port, char** path,
                   uint32_t* type) {
  return ParseInto(text, false, &forScheme.scheme, host, port, path, type);
}

bool ParseUrlPartsStrict(const char* text, Url& forScheme, char** host, char** port, char** path,
                         uint32_t* type) {
  return ParseInto(text, true, &forScheme.scheme, host, port, path, type);
}

// Splits like SplitHostPort but never looks at the disk, and leaves the type at kUrlOther even on
// success. Any other scheme fails with all four fields null.
bool Url::ParseHttp(const char* text) {
  Replace(&scheme, nullptr);
  Replace(&host, nullptr);
  Replace(&port, nullptr);
  Replace(&path, nullptr);
  type = kUrlOther;
  if (!text || strlen(text) >= kMaxAddressLength) return false;
  const char* rest;
  if (HasPrefix(text, "http://")) {
    scheme = StrDup("http");
    rest = text + 7;
  } else if (HasPrefix(text, "https://")) {
    scheme = StrDup("https");
    rest = text + 8;
  } else {
    return false;
  }
  size_t end = strcspn(rest, ":#?/");
  host = Dup(rest, end);
  rest += end;
  if (*rest == ':') {
    ++rest;
    end = strcspn(rest, "#?/");
    port = Dup(rest, end);
    rest += end;
  }
  if (*rest) path = StrDup(rest);
  return true;
}

bool Url::ParsePath() {
  // PathText caches its answer here, so it has to go before the parts change.
  Replace(&pathText, nullptr);
  if (!path) return false;
  Replace(&pathPart, nullptr);
  Replace(&query, nullptr);
  Replace(&fragment, nullptr);
  const char* p = path;
  if (*p == '/') {
    ++p;
    size_t end = strcspn(p, "?#");
    pathPart = Dup(p, end);
    p += end;
  }
  bool fragmentNext = false;
  if (*p == '?') {
    // For example /a/b?x=1#top gives pathPart a/b without its slash, query x=1 and fragment top. A
    // single '#' straight after the path opens a query just as '?' does, so /a#x=1 has the query
    // x=1, while /a##top has only a fragment.
    ++p;
  } else if (p[0] == '#' && p[1] == '#') {
    fragmentNext = true;
  } else if (*p == '#') {
    ++p;
  } else {
    return true;
  }
  if (!fragmentNext) {
    size_t end = strcspn(p, "#");
    query = Dup(p, end);
    p += end;
    if (*p != '#') return true;
  }
  while (*p == '#') ++p;
  fragment = StrDup(p);
  return true;
}

bool Url::ParseQueryParams() {
  queryParams.Clear();
  if (!query) return false;
  queryParams.ParseUrlParams(query);
  return true;
}

bool Url::ParseFragmentParams() {
  fragmentParams.Clear();
  if (!fragment) return false;
  fragmentParams.ParseUrlParams(fragment);
  return true;
}

// The result belongs to the Url and is cached until ParsePath or Clear, so a query changed in
// between does not show up. The fragment is left out.
const char* Url::PathText() {
  if (pathText) return pathText;
  StringEditor out;
  out.Append("/");
  out.Append(pathPart);
  if (query) {
    out.Append("?");
    out.Append(query);
  }
  pathText = out.TakeBuffer();
  return pathText;
}

char* Url::ComposePath() const {
  // A whole path wins over the separate parts, which count only while path is null.
  if (path) return StrDup(path);
  StringEditor out;
  out.Reserve(1);
  if (pathPart) {
    out.Append("/");
    out.Append(pathPart);
  }
  if (query) {
    out.Append("?");
    out.Append(query);
  }
  if (fragment) {
    // Two signs are needed: without a query, ParsePath would read a single '#' as the start of one
    // and the fragment would not survive the round trip.
    out.Append("##");
    out.Append(fragment);
  }
  return out.TakeBuffer();
}

char* Url::Compose() {
  // The composed path is stored, so parts changed after this call have no effect until path is
  // cleared.
  if (!path && (pathPart || query || fragment)) path = ComposePath();
  return BuildUrlText(scheme, host, port, path);
}

Url* Url::Clone() const {
  Url* copy = new (std::nothrow) Url;
  if (!copy) return nullptr;
  // The two tables are matched by position and must keep the same order. The cached path text and
  // the parsed parameter lists are not copied; a clone has to parse its parameters again.
  const char* const from[] = {scheme, host, port, path, pathPart, query, fragment};
  char** const to[] = {&copy->scheme, &copy->host,     &copy->port,    &copy->path,
                       &copy->pathPart, &copy->query, &copy->fragment};
  for (size_t i = 0; i < sizeof from / sizeof from[0]; ++i) {
    *to[i] = StrDup(from[i]);
    // A null copy of a field that is set means memory ran out; deleting the copy frees the fields
    // already duplicated.
    if (from[i] && !*to[i]) {
      delete copy;
      return nullptr;
    }
  }
  copy->type = type;
  return copy;
}

char* BuildUrlText(const char* scheme, const char* host, const char* port, const char* path) {
  StringEditor out;
  out.Reserve(1);
  if (scheme && *scheme) {
    out.Append(scheme);
    out.Append("://");
  }
  out.Append(host);
  if (port) {
    out.Append(":");
    out.Append(port);
  }
  // The path is appended as it stands, so it must bring its own leading separator.
  out.Append(path);
  return out.TakeBuffer();
}

// For example /a/b/?x=1 joined with /c?y=2 gives /a/b/c?x=1. The base's query wins and the
// relative one is used only if the base has none; the fragment comes from the base alone. One null
// argument counts as empty, two give null.
char* JoinUrlPaths(const char* base, const char* relative) {
  if (!base && !relative) return nullptr;
  Url b, r, joined;
  b.path = StrDup(base ? base : "");
  r.path = StrDup(relative ? relative : "");
  if (!b.path || !r.path) return nullptr;
  b.ParsePath();
  r.ParsePath();

  StringEditor built;
  built.Reserve(1);
  if (b.pathPart) {
    built.Append("/");
    built.Append(b.pathPart);
  }
  if (r.pathPart) {
    int keep = built.length;
    while (keep > 0 && built.buffer[keep - 1] == '/') --keep;
    // Trailing slashes of the base are cut so that the joint has exactly one.
    if (keep < built.length) built.Truncate(keep);
    built.Append("/");
    built.Append(r.pathPart);
  }
  if (!built.Terminate()) return nullptr;
  // Skips the leading '/', which pathPart is stored without and ComposePath writes back.
  if (built.length > 0) joined.pathPart = StrDup(built.buffer + 1);
  joined.query = StrDup(b.query ? b.query : r.query);
  joined.fragment = StrDup(b.fragment);
  return joined.ComposePath();
}

bool IsWebUrl(const char* text) {
  if (!text) return false;
  for (const char* prefix : {"http:", "https:", "file:", "mailto:"})
    if (strncmp(text, prefix, strlen(prefix)) == 0) return true;
  return false;
}

bool IsWorldUrl(const char* text) {
  if (!text) return false;
  for (const char* prefix : {"qorva://", "telnet:", "irc:"})
    if (strncmp(text, prefix, strlen(prefix)) == 0) return true;
  return false;
}

bool IsKnownUrl(const char* text) {
  return !text || !*text || IsWorldUrl(text) || IsWebUrl(text);
}

char* HubPageUrl(int32_t hub, int32_t channel, char* buffer, int capacity) {
  if (!buffer || capacity <= 0) return buffer;
  // A buffer of 90 bytes holds the longest link, as the assertion at the top checks, so the
  // snprintf calls below cannot truncate. A smaller one gets an empty text instead of part of a
  // link.
  if (capacity < 90) {
    buffer[0] = '\0';
    return buffer;
  }
  size_t size = static_cast<size_t>(capacity);
  // Two channel values are special: -1 leaves the channel out and -2 writes dlsub=1 in its place.
  // Hub 7 with channel 3 ends in ?hub=7;channel=3.
  if (channel == -1)
    snprintf(buffer, size, "%s?hub=%ld", VORN_GAMES_PAGE_URL, static_cast<long>(hub));
  else if (channel == -2)
    snprintf(buffer, size, "%s?hub=%ld;dlsub=1", VORN_GAMES_PAGE_URL, static_cast<long>(hub));
  else
    snprintf(buffer, size, "%s?hub=%ld;channel=%ld", VORN_GAMES_PAGE_URL, static_cast<long>(hub),
             static_cast<long>(channel));
  return buffer;
}

char* HtmlEscapeCopy(const char* text, char* buffer, int capacity) {
  if (!buffer || capacity <= 0) return buffer;
  const char* escaped = text ? HtmlEscapeStatic(text, -1) : "";
  size_t n = strlen(escaped);
  size_t room = static_cast<size_t>(capacity) - 1;
  if (n > room) {
    n = room;
    // Every '&' of escaped text opens an entity; drop one that the cut would leave unfinished.
    for (size_t i = n; i-- > 0;) {
      // Scanning back from the cut, a ';' met first means the last entity is whole. With a&lt;b
      // and a capacity of 5, four bytes would fit, the scan meets '&' at index 1, and only a is
      // kept; a capacity of 6 keeps a&lt; complete.
      if (escaped[i] == ';') break;
      if (escaped[i] == '&') {
        n = i;
        break;
      }
    }
  }
  memcpy(buffer, escaped, n);
  buffer[n] = '\0';
  return buffer;
}
