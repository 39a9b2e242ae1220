// The HTTP client: requests and their response parser, and the connection that carries a queue
// of them. Everything a server sends is bounded before it is kept: header lines and blocks,
// chunk sizes, Content-Length, the number of redirects.
#include "libvorn/net/httpcli.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "libvorn/net/sockloop.h"
#include "libvorn/net/tlssession.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/version.h"

namespace {

// By HttpHeader::index; matched exactly after upper-casing.
const char* const kKnownHeaders[] = {"CONNECTION",   "CONTENT-ENCODING", "CONTENT-LENGTH",
                                     "CONTENT-TYPE", "LOCATION",         "TRANSFER-ENCODING"};
constexpr int kKnownHeaderCount = sizeof kKnownHeaders / sizeof kKnownHeaders[0];

// One read; the byte after the last one read is set to NUL.
constexpr int kReadSize = 1023;

// Texts from the server are cut to this many bytes in error texts.
#define HTTP_TEXT "%.256s"

const char kUnreachable[] = "Unable to reach download URL.";
const char kTimedOut[] = "timed out";

// HttpClient::waitPhase
enum { kWaitNone, kWaitConnect, kWaitBytes };

int64_t MonotonicMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A time-out setting in milliseconds; the default unless it is a positive number of seconds
// below a day.
int32_t TimeoutSetting(const char* name, int32_t defaultMs) {
  const char* text = GetConfigValue(name, nullptr, kConfigQorva);
  if (!text) return defaultMs;
  char* end = nullptr;
  double seconds = strtod(text, &end);
  while (end && AsciiIsSpace(*end)) ++end;
  if (end == text || (end && *end) || !(seconds > 0) || seconds >= 86400) return defaultMs;
  int32_t ms = static_cast<int32_t>(seconds * 1000);
  return ms > 0 ? ms : 1;
}

void Trace(int line) {
  if (TraceEnabled) TraceMark(0, "net/httpcli", line);
}

bool IsSeparator(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"' || c == '\\' ||
         (c && strchr("(),:;<=>?@[]{}", c));
}

void SkipSpace(const char** p) {
  while (AsciiIsSpace(**p)) ++*p;
}

__attribute__((format(printf, 3, 4))) void SetError(HttpRequest* r, int32_t code,
                                                     const char* format, ...) {
  r->error = code;
  r->errorText.Empty();
  va_list args;
  va_start(args, format);
  r->errorText.FormatV(format, args);
  va_end(args);
  r->errorText.Terminate();
}

// A host or port that can go into the Host line as it is.
bool IsPlainHostText(const char* s, bool mayBeEmpty) {
  if (!s) return mayBeEmpty;
  if (!*s) return mayBeEmpty;
  for (; *s; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c <= ' ' || c == 0x7f || c == '@') return false;
  }
  return true;
}

bool IsSecure(const Url& url) { return url.scheme && strcmp(url.scheme, "https") == 0; }

const char* TargetPort(const Url& url) {
  if (url.port && *url.port) return url.port;
  return IsSecure(url) ? "443" : "80";
}

// Up to 9 decimal digits (more saturate); false when none.
bool ReadDecimal(const char** p, int32_t* out) {
  if (!AsciiIsDigit(**p)) return false;
  int64_t v = 0;
  while (AsciiIsDigit(**p)) {
    if (v < 1000000000) v = v * 10 + (**p - '0');
    ++*p;
  }
  *out = v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
  return true;
}

// The absolute address a Location value names, malloc'ed; null when it is neither an absolute
// http(s) address nor a path on the current server.
char* ResolveLocation(const HttpRequest* r, const char* value) {
  char* v = TrimCopy(value);
  if (!v) return nullptr;
  if (StrNCaseCmpNull(v, "http://", 7) == 0 || StrNCaseCmpNull(v, "https://", 8) == 0) return v;
  char* out = nullptr;
  if (v[0] == '/' && v[1] == '/') {
    out = StrPrepend(r->url.scheme && !strcmp(r->url.scheme, "https") ? "https:" : "http:", v);
  } else if (v[0] == '/' && r->url.host) {
    char* origin = BuildUrlText(r->url.scheme ? r->url.scheme : "http", r->url.host,
                                r->url.port, nullptr);
    out = origin ? StrAppendRealloc(origin, v) : nullptr;
    free(v);
  } else {
    free(v);
  }
  return out;
}

}  // namespace

// ---- Headers and tokens ----

namespace {

// Deletes a chain one link at a time, so a long list from a server cannot exhaust the stack.
template <class T>
void DeleteChain(T* first) {
  while (first) {
    T* after = first->next;
    first->next = nullptr;
    delete first;
    first = after;
  }
}

}  // namespace

HttpHeader::~HttpHeader() {
  free(name);
  free(value);
  DeleteChain(next);
}

HttpToken::~HttpToken() {
  free(text);
  DeleteChain(next);
}

bool HttpToken::ParseWord(const char** p, char** word) {
  *word = nullptr;
  const char* s = *p;
  SkipSpace(&s);
  StringEditor out;
  if (*s == '"') {
    for (++s;; ++s) {
      if (!*s) return false;
      if (*s == '"') break;
      if (*s == '\\' && s[1]) ++s;
      out.PutByte(*s);
    }
    ++s;
  } else {
    while (*s && !IsSeparator(*s)) out.PutByte(*s++);
  }
  SkipSpace(&s);
  char* copy = out.TakeBuffer();
  if (!copy) return false;
  *word = copy;
  *p = s;
  return true;
}

bool HttpToken::ParseParams(const char** p) {
  while (**p == ';') {
    const char* s = *p + 1;
    char* name = nullptr;
    char* value = nullptr;
    if (!ParseWord(&s, &name)) {
      *p = s;
      return false;
    }
    if (*s == '=') {
      ++s;
      if (!ParseWord(&s, &value)) {
        free(name);
        *p = s;
        return false;
      }
    }
    if (*name) params.Set(name, value ? value : "");
    free(name);
    free(value);
    *p = s;
  }
  return true;
}

HttpToken* HttpToken::ParseList(const char** p) {
  HttpToken* first = nullptr;
  HttpToken** tail = &first;
  for (;;) {
    auto* t = new (std::nothrow) HttpToken;
    if (!t) break;
    *tail = t;
    tail = &t->next;
    if (!ParseWord(p, &t->text) || !t->ParseParams(p)) break;
    if (**p != ',') {
      SkipSpace(p);
      return first;
    }
    ++*p;
  }
  delete first;
  return nullptr;
}

// ---- HttpRequest ----

HttpRequest::HttpRequest()
    : method(kHttpGet),
      connection(nullptr),
      connectionClose(false),
      body(nullptr),
      complete(false),
      sent(false),
      expectStatus(true),
      readingHeaders(false),
      readingBody(false),
      expectChunkSize(false),
      readingTrailer(false),
      headers(nullptr),
      chunked(false),
      contentLength(-1),
      chunkSize(0),
      bodyReceived(0),
      chunkReceived(0),
      urlText(nullptr),
      firstUrlText(nullptr),
      httpMajor(0),
      httpMinor(0),
      statusCode(0),
      statusText(nullptr),
      contentType(nullptr),
      contentEncoding(nullptr),
      error(kHttpNoError),
      next(nullptr),
      redirects(0),
      headerBytes(0),
      headerLines(0),
      lineWaiting(false),
      pins(0),
      ended(false) {
  fileName.Terminate();
}

HttpRequest::~HttpRequest() {
  delete headers;
  delete contentType;
  delete contentEncoding;
  free(urlText);
  free(firstUrlText);
  free(statusText);
  if (body && body != &ownBody) delete body;
  body = nullptr;
  if (connection) {
    HttpClient* c = connection;
    connection = nullptr;
    c->Release();
  }
}

bool HttpRequest::SetUrl(const char* text, bool alsoFirst) {
  free(urlText);
  urlText = StrDup(text);
  if (alsoFirst) {
    free(firstUrlText);
    firstUrlText = StrDup(text);
  }
  url.Clear();
  if (!url.ParseHttp(text)) return false;
  if (!IsPlainHostText(url.host, false) || !IsPlainHostText(url.port, true)) {
    url.Clear();
    return false;
  }
  return true;
}

void HttpRequest::SetOutputFile(FILE* f) {
  ownBody.Attach(f);
  SetBody(&ownBody);
}

FILE* HttpRequest::ReleaseOutputFile() { return ownBody.ReleaseFile(); }

void HttpRequest::SetBody(StringEditor* sink) {
  if (body && body != &ownBody && body != sink) delete body;
  body = sink;
}

void HttpRequest::SetConnection(HttpClient* client) {
  if (connection == client) return;
  if (client) client->Retain();
  HttpClient* old = connection;
  connection = client;
  if (old) old->Release();
}

void HttpRequest::Start() {
  if (!connection) {
    auto* c = new HttpClient;
    c->autoDestroy = true;
    SetConnection(c);
    connectionClose = true;
  }
  connection->Enqueue(this);   // may complete and delete this request
}

void HttpRequest::Send() {
  if (!connection) {
    Start();
    return;
  }
  for (HttpRequest* q = connection->queue; q; q = q->next) {
    if (q == this) {
      connection->Resend(this);
      return;
    }
  }
  connection->Enqueue(this);
}

void HttpRequest::ResetResponse() {
  delete headers;
  headers = nullptr;
  delete contentType;
  contentType = nullptr;
  delete contentEncoding;
  contentEncoding = nullptr;
  free(statusText);
  statusText = nullptr;
  httpMajor = httpMinor = statusCode = 0;
  complete = false;
  expectStatus = true;
  readingHeaders = readingBody = expectChunkSize = readingTrailer = false;
  chunked = false;
  contentLength = -1;
  chunkSize = chunkReceived = 0;
  bodyReceived = 0;
  line.Empty();
  lineWaiting = false;
  headerBytes = headerLines = 0;
  error = kHttpNoError;
  errorText.Empty();
  method = kHttpGet;
  fileName.Empty();
  fileName.Terminate();
}

bool HttpRequest::AddHeaderLine(const char* text) {
  const char* colon = strchr(text, ':');
  if (!colon) {
    SetError(this, kHttpBadHeader, "Invalid HTTP header: " HTTP_TEXT, text);
    return false;
  }
  char* name = StrNDup(text, static_cast<int>(colon - text));
  const char* v = colon + 1;
  SkipSpace(&v);
  char* value = StrDup(v);
  if (!name || !value) {
    free(name);
    free(value);
    SetError(this, kHttpNoMemory, "Invalid HTTP header: " HTTP_TEXT, text);
    return false;
  }
  for (char* c = name; *c; ++c) *c = static_cast<char>(AsciiToUpper(*c));
  int index = FindStringIndex(name, kKnownHeaders, kKnownHeaderCount);
  HttpHeader** tail = &headers;
  for (HttpHeader* h = headers; h; h = h->next) {
    if (h->index == index && strcmp(h->name, name) == 0) {
      free(name);
      char* merged = StrAppendRealloc(StrAppendRealloc(h->value, ", "), value);
      free(value);
      h->value = merged;
      if (!merged) {
        h->value = StrDup("");
        SetError(this, kHttpNoMemory, "Invalid HTTP header: " HTTP_TEXT, text);
        return false;
      }
      return true;
    }
    tail = &h->next;
  }
  auto* h = new (std::nothrow) HttpHeader;
  if (!h) {
    free(name);
    free(value);
    SetError(this, kHttpNoMemory, "Invalid HTTP header: " HTTP_TEXT, text);
    return false;
  }
  h->name = name;
  h->value = value;
  h->index = index;
  *tail = h;
  return true;
}

HttpHeader* HttpRequest::FindHeader(const char* upperName) const {
  for (HttpHeader* h = headers; h; h = h->next)
    if (strcmp(h->name, upperName) == 0) return h;
  return nullptr;
}

// What each known header does:
//   CONNECTION          token list; a "close" token (any case) sets connectionClose
//   CONTENT-ENCODING    token list kept in contentEncoding
//   CONTENT-LENGTH      decimal 0..2^31-1 between optional white space
//   CONTENT-TYPE        token list kept in contentType
//   LOCATION            during a redirect: the new URL (absolute, or a path on this server)
//   TRANSFER-ENCODING   exactly the one word "chunked"
// All but LOCATION must use their value up. Other headers are kept and ignored.
bool HttpRequest::ParseHeader(HttpHeader* h) {
  const char* p = h->value;
  const char* rest = "";
  switch (h->index) {
    case kHttpHdrConnection: {
      HttpToken* list = HttpToken::ParseList(&p);
      if (!list) goto fail;
      for (HttpToken* t = list; t; t = t->next)
        if (StrCaseCmpNull(t->text, "close") == 0) connectionClose = true;
      delete list;
      break;
    }
    case kHttpHdrContentEncoding:
    case kHttpHdrContentType: {
      HttpToken* list = HttpToken::ParseList(&p);
      if (!list) goto fail;
      HttpToken*& slot = h->index == kHttpHdrContentType ? contentType : contentEncoding;
      delete slot;
      slot = list;
      break;
    }
    case kHttpHdrContentLength: {
      SkipSpace(&p);
      const char* digits = p;
      int64_t v = 0;
      while (AsciiIsDigit(*p)) {
        v = v * 10 + (*p++ - '0');
        if (v > INT32_MAX) {
          rest = digits;
          goto fail;
        }
      }
      if (p == digits) {
        rest = p;
        goto fail;
      }
      SkipSpace(&p);
      contentLength = static_cast<int32_t>(v);
      break;
    }
    case kHttpHdrLocation: {
      if (error != kHttpRedirecting) return true;
      char* target = ResolveLocation(this, h->value);
      bool ok = target && StrCaseCmpNull(target, urlText) != 0 && SetUrl(target, false);
      free(target);
      if (!ok) {
        SetError(this, kHttpUnexpected, "%s", kUnreachable);
        return false;
      }
      return true;
    }
    case kHttpHdrTransferEncoding: {
      char* word = nullptr;
      if (!HttpToken::ParseWord(&p, &word)) goto fail;
      bool isChunked = StrCaseCmpNull(word, "chunked") == 0;
      free(word);
      if (!isChunked) {
        rest = h->value;
        goto fail;
      }
      chunked = true;
      break;
    }
    default:
      return true;
  }
  if (!*p) return true;
  rest = p;
fail:
  SetError(this, kHttpBadHeader, "Error parsing header %s: " HTTP_TEXT " (" HTTP_TEXT ")",
           h->name, h->value, rest);
  return false;
}

bool HttpRequest::ParseHeaders() {
  for (HttpHeader* h = headers; h; h = h->next) {
    if (!ParseHeader(h)) return false;
    if (h->index == kHttpHdrLocation && error == kHttpRedirecting) return true;
  }
  if (error == kHttpRedirecting) {
    // A redirect without a place to go would only ask for the same URL again.
    SetError(this, kHttpUnexpected, "%s", kUnreachable);
    return false;
  }
  return true;
}

void HttpRequest::MakeFileName() {
  fileName.Empty();
  if (url.path && url.ParsePath() && url.pathPart && *url.pathPart) {
    const char* full = MakeFullPath(url.pathPart);
    fileName.Append(PathFileName(full ? full : url.pathPart));
  }
  const char* type = contentType ? contentType->text : nullptr;
  const char* ext = nullptr;
  if (type && strcmp(type, "text/html") == 0)
    ext = ".html";
  else if (type && strncmp(type, "text/", 5) == 0)
    ext = ".txt";
  if (ext) {
    char* name = fileName.Terminate();
    char* dot = name ? strrchr(name, '.') : nullptr;
    if (!dot || StrCaseCmpNull(dot, ext) != 0) {
      if (dot) fileName.Truncate(static_cast<int>(dot - name));
      fileName.Append(ext);
    }
  }
  fileName.Terminate();
}

// ---- The response parser ----
//
// A response is read in phases: the status line, the header block up to its empty line, then
// the body by Content-Length, until the connection closes, or in chunks:
//   size in hex [; extensions] CR LF, data, CR LF, ... 0 CR LF, trailer lines, CR LF
// Lines end in CR LF (a bare LF is part of the line). A header line waits in `line` until the
// first byte of the next one shows whether that one continues it (a blank or tab).

namespace {

bool InLinePhase(const HttpRequest* r) {
  return r->expectStatus || r->readingHeaders || r->readingTrailer;
}

// The line buffer grows by doubling, so a line that arrives a byte at a time costs linear time.
bool AppendToLine(HttpRequest* r, const char* p, uint32_t n) {
  StringEditor& line = r->line;
  if (static_cast<int64_t>(line.length) + n > line.capacity) {
    int more = line.length > static_cast<int>(n) ? line.length : static_cast<int>(n);
    if (more < 128) more = 128;
    if (!line.Reserve(more)) return false;
  }
  return line.AppendBytes(p, static_cast<int>(n)) != nullptr;
}

// Appends n bytes of a line within the bound of the block and counts them as read; past the
// bound, what fits is kept for the error text.
bool AppendLineBytes(HttpRequest* r, const char* p, uint32_t n, uint32_t* off) {
  int64_t room = kHttpMaxHeaderBytes - static_cast<int64_t>(r->headerBytes);
  bool fits = n <= room;
  uint32_t take = fits ? n : static_cast<uint32_t>(room > 0 ? room : 0);
  r->headerBytes += static_cast<int32_t>(take);
  *off += take;
  if (take && !AppendToLine(r, p, take)) {
    SetError(r, kHttpNoMemory, "Invalid HTTP header: %s", "");
    return false;
  }
  if (fits) return true;
  const char* text = r->line.Terminate();
  SetError(r, kHttpNoMemory, "Invalid HTTP header: " HTTP_TEXT, text ? text : "");
  return false;
}

// The line in `line` is whole: the status line or one header (or trailer) line.
void FinishLine(HttpRequest* r) {
  const char* text = r->line.Terminate();
  if (!text) {
    SetError(r, kHttpNoMemory, "Invalid HTTP header: %s", "");
    return;
  }
  if (++r->headerLines > kHttpMaxHeaderLines) {
    SetError(r, kHttpNoMemory, "Invalid HTTP header: " HTTP_TEXT, text);
  } else if (r->expectStatus) {
    HttpClient::ParseStatus(r, text);
  } else {
    r->AddHeaderLine(text);
  }
  r->line.Empty();
}

// The empty line that ends the header block or the trailer.
void EndBlock(HttpRequest* r) {
  if (r->readingTrailer) {
    r->readingTrailer = false;
    r->readingBody = false;
    r->complete = true;
    return;
  }
  if (r->expectStatus) return;   // an empty line before the status line is skipped
  r->readingHeaders = false;
  if (r->statusCode == 100) {
    // An interim answer: the real status line follows.
    int32_t method = r->method;
    r->ResetResponse();
    r->method = method;
    return;
  }
  if (!r->ParseHeaders() || r->error == kHttpRedirecting) return;
  r->MakeFileName();
  if (r->method == kHttpHead) {
    r->complete = true;
    return;
  }
  r->readingBody = true;
  if (r->chunked) {
    // The chunks frame the body: a Content-Length beside them says nothing about it.
    r->contentLength = -1;
    r->expectChunkSize = true;
  } else if (r->contentLength == 0) {
    r->readingBody = false;
    r->complete = true;
  }
}

// Consumes the bytes of at most one line.
void LineStep(HttpRequest* r, const char* bytes, uint32_t count, uint32_t* off) {
  if (r->lineWaiting) {
    r->lineWaiting = false;
    char c = bytes[*off];
    if (c != ' ' && c != '\t') {
      FinishLine(r);
      return;
    }
    // A continuation: it joins the waiting line, its leading blank included.
  }
  const char* start = bytes + *off;
  const char* lf = static_cast<const char*>(memchr(start, '\n', count - *off));
  uint32_t n = lf ? static_cast<uint32_t>(lf - start) : count - *off;
  if (!AppendLineBytes(r, start, lf ? n + 1 : n, off) || !lf) return;
  if (r->line.length < 2 || r->line.buffer[r->line.length - 2] != '\r') return;   // bare LF
  r->line.Truncate(r->line.length - 2);
  if (r->line.length == 0) {
    EndBlock(r);
  } else if (r->expectStatus) {
    FinishLine(r);   // a status line never continues
  } else {
    r->lineWaiting = true;
  }
}

void DeliverBody(HttpRequest* r, const char* p, uint32_t n) {
  if (!n) return;
  if (!r->body) r->body = &r->ownBody;
  if (!r->body->AppendBytes(p, static_cast<int>(n))) {
    SetError(r, kHttpNoMemory, "Out of memory!");
    return;
  }
  r->bodyReceived += n;
  if (r->contentLength > 0)
    r->Event_DownloadProgress(r->fileName.buffer, static_cast<uint32_t>(r->contentLength),
                              static_cast<uint32_t>(r->bodyReceived));
  // The event may have cancelled the request: its caller checks r->ended before going on.
}

// A chunk-size line: hex digits (leading blanks allowed), then anything (extensions).
void ChunkSizeLine(HttpRequest* r) {
  const char* s = r->line.Terminate();
  if (!s) {
    SetError(r, kHttpNoMemory, "Out of memory!");
    return;
  }
  const char* p = s;
  while (*p == ' ' || *p == '\t') ++p;
  int64_t v = 0;
  const char* digits = p;
  for (; AsciiHexValue(*p) >= 0; ++p) {
    v = v * 16 + AsciiHexValue(*p);
    if (v > INT32_MAX) break;
  }
  if (p == digits || v > INT32_MAX) {
    SetError(r, kHttpBadHeader, "Invalid HTTP chunk size: " HTTP_TEXT, s);
    return;
  }
  r->chunkSize = static_cast<int32_t>(v);
  r->chunkReceived = 0;
  r->expectChunkSize = false;
  if (v == 0) {
    r->readingBody = false;
    r->chunked = false;
    r->readingTrailer = true;
    r->headerBytes = r->headerLines = 0;
  }
}

void BodyStep(HttpRequest* r, const char* bytes, uint32_t count, uint32_t* off) {
  uint32_t left = count - *off;
  if (!r->chunked) {
    uint32_t n = left;
    if (r->contentLength >= 0) {
      int64_t want = r->contentLength - r->bodyReceived;
      if (want < n) n = static_cast<uint32_t>(want);
    }
    DeliverBody(r, bytes + *off, n);
    *off += n;
    if (r->ended) return;
    if (!r->error && r->contentLength >= 0 && r->bodyReceived >= r->contentLength) {
      r->readingBody = false;
      r->complete = true;
    }
    return;
  }
  if (!r->expectChunkSize) {
    uint32_t want = static_cast<uint32_t>(r->chunkSize - r->chunkReceived);
    uint32_t n = left < want ? left : want;
    DeliverBody(r, bytes + *off, n);
    *off += n;
    if (r->ended) return;
    r->chunkReceived += static_cast<int32_t>(n);
    if (r->chunkReceived >= r->chunkSize) r->expectChunkSize = true;
    return;
  }
  const char* start = bytes + *off;
  const char* lf = static_cast<const char*>(memchr(start, '\n', left));
  uint32_t n = lf ? static_cast<uint32_t>(lf - start) + 1 : left;
  if (static_cast<int64_t>(r->line.length) + n > kHttpMaxHeaderBytes) {
    uint32_t take = static_cast<uint32_t>(kHttpMaxHeaderBytes - r->line.length);
    if (take) AppendToLine(r, start, take);
    *off += take;
    const char* text = r->line.Terminate();
    SetError(r, kHttpBadHeader, "Invalid HTTP chunk size: " HTTP_TEXT, text ? text : "");
    return;
  }
  if (!AppendToLine(r, start, n)) {
    SetError(r, kHttpNoMemory, "Out of memory!");
    return;
  }
  *off += n;
  if (!lf || r->line.length < 2 || r->line.buffer[r->line.length - 2] != '\r') return;
  r->line.Truncate(r->line.length - 2);
  // The empty line is the line end after a chunk's data.
  if (r->line.length > 0) ChunkSizeLine(r);
  r->line.Empty();
}

}  // namespace

void HttpClient::ParseStatus(HttpRequest* r, const char* text) {
  r->expectStatus = false;
  const char* p = text;
  int32_t major = 0, minor = 0, code = 0;
  const char* after;
  if (StrNCaseCmpNull(p, "http/", 5) != 0) goto bad;
  p += 5;
  if (!ReadDecimal(&p, &major) || *p != '.') goto bad;
  ++p;
  if (!ReadDecimal(&p, &minor)) goto bad;
  r->httpMajor = major;
  r->httpMinor = minor;
  if (major > 1) {
    SetError(r, kHttpBadVersion, "HTTP/%ld.%ld not supported\n", (long)major, (long)minor);
    return;
  }
  if (*p != ' ') goto bad;
  after = ++p;
  if (!ReadDecimal(&p, &code) || (*p && *p != ' ')) goto bad;
  r->statusCode = code;
  switch (code) {
    case 100:
    case 200:
    case 201:
    case 203:
      break;
    case 301:
    case 302:
      r->error = kHttpRedirecting;
      break;
    default:
      SetError(r, kHttpUnexpected, "HTTP server returned unexpected status: " HTTP_TEXT, after);
      return;
  }
  free(r->statusText);
  r->statusText = StrDup(*p ? p + 1 : "");
  r->readingHeaders = true;
  return;
bad:
  SetError(r, kHttpBadStatus, "Invalid HTTP status: " HTTP_TEXT, text);
}

void HttpClient::ParseResponse(HttpRequest* r, const char* bytes, uint32_t count,
                               uint32_t* offset) {
  uint32_t off = *offset;
  while (off < count && !r->complete && !r->ended) {
    if (r->error == kHttpRedirecting) {
      if (!InLinePhase(r)) break;   // the redirect's header block is done
    } else if (r->error) {
      break;
    }
    if (InLinePhase(r))
      LineStep(r, bytes, count, &off);
    else if (r->readingBody)
      BodyStep(r, bytes, count, &off);
    else
      break;
  }
  *offset = off;
}

// ---- HttpClient ----

namespace {

// Keeps a request alive for a scope in which its events may complete it: a request completed
// meanwhile (ended) is deleted when the last pin goes.
class RequestPin {
public:
  explicit RequestPin(HttpRequest* r) : r_(r) { ++r_->pins; }
  ~RequestPin() {
    if (--r_->pins == 0 && r_->ended) delete r_;
  }
  RequestPin(const RequestPin&) = delete;
  RequestPin& operator=(const RequestPin&) = delete;

private:
  HttpRequest* r_;
};

}  // namespace

HttpClient::HttpClient()
    : closing(false),
      queue(nullptr),
      host(nullptr),
      port(nullptr),
      autoDestroy(false),
      tls(nullptr),
      secure(false),
      waitPhase(kWaitNone),
      waitSince(0),
      connectBoundMs(kHttpConnectTimeoutMs),
      readBoundMs(kHttpReadTimeoutMs),
      netUp(false),
      dropping(false),
      inSendNext(false),
      sendAgain(false),
      generation(0) {
  waitTimer.Bind(this, &HttpClient::WaitTimerFired);
}

HttpClient::~HttpClient() {
  waitTimer.Stop();
  while (queue) {
    HttpRequest* r = queue;
    queue = r->next;
    r->next = nullptr;
    r->connection = nullptr;   // this connection is going: no reference to drop
    delete r;
  }
  // Nobody else can own these; ClientSocket's destructor only unwatches.
  if (descriptor >= 0) {
    SocketLib::CloseDescriptor(descriptor);
    descriptor = -1;
  }
  if (connectingDescriptor >= 0) {
    SocketLib::CloseDescriptor(connectingDescriptor);
    connectingDescriptor = -1;
  }
  ForgetTarget();
}

bool HttpClient::SameTarget(const HttpRequest* r) const {
  return host && port && r->url.host && IsSecure(r->url) == secure && strcmp(r->url.host, host) == 0 &&
         strcmp(TargetPort(r->url), port) == 0;
}

void HttpClient::Unlink(HttpRequest* r) {
  for (HttpRequest** p = &queue; *p; p = &(*p)->next) {
    if (*p == r) {
      *p = r->next;
      r->next = nullptr;
      return;
    }
  }
}

void HttpClient::Complete(HttpRequest* r) {
  Unlink(r);
  r->ended = true;
  r->Event_HttpRequestCompleted();
  Event_HttpRequestCompleted(r);
  Dispose(r);
}

void HttpClient::Dispose(HttpRequest* r) {
  if (r->pins <= 0) delete r;
}

// The connection is going away: whatever is still queued ends now, as cancelled unless it
// failed already. A handler that queues more on it meanwhile gets the same.
void HttpClient::CancelQueue() {
  while (HttpRequest* r = queue) {
    if (!r->error || r->error == kHttpRedirecting) r->error = kHttpCancelled;
    Complete(r);
  }
  ForgetTarget();
}

void HttpClient::ForgetTarget() {
  delete tls;
  tls = nullptr;
  free(host);
  free(port);
  host = port = nullptr;
}

// Closes the current connection on purpose: requests not yet sent stay queued for the next one.
void HttpClient::DropConnection() {
  SocketPin pin(this);
  if (state == kSockDown) {
    ForgetTarget();
    SendNext();
    return;
  }
  dropping = true;
  Close();   // Event_NetDown forgets the target and runs SendNext
}

bool HttpClient::FailUnreachable(HttpRequest* r) {
  if (r->url.host) return false;
  SetError(r, kHttpUnexpected, "%s", kUnreachable);
  Complete(r);
  return true;
}

void HttpClient::Enqueue(HttpRequest* r) {
  if (!r) return;
  SocketPin pin(this);
  if (r->connection && r->connection != this) {
    BugPrintf("HTTP request queued on a connection that is not its own\n");
    return;
  }
  HttpRequest** tail = &queue;
  for (; *tail; tail = &(*tail)->next) {
    if (*tail == r) {
      BugPrintf("HTTP request queued twice\n");
      return;
    }
  }
  r->SetConnection(this);
  if (!r->body) {
    r->body = &r->ownBody;
    r->ownBody.OpenTemp();
  }
  r->next = nullptr;
  *tail = r;
  r->sent = false;
  SendNext();
}

void HttpClient::Resend(HttpRequest* r) {
  SocketPin pin(this);
  r->sent = false;
  SendNext();
}

void HttpClient::CancelRequest(HttpRequest* request) {
  SocketPin pin(this);
  HttpRequest* r = request ? request : queue;
  bool found = false;
  for (HttpRequest* q = queue; q && !found; q = q->next) found = q == r;
  if (!found) return;
  bool first = r == queue;
  Unlink(r);
  r->ended = true;
  r->error = kHttpCancelled;
  Event_HttpRequestCompleted(r);
  r->Event_HttpRequestCompleted();
  Dispose(r);
  if (first && !markedForDeletion) DropConnection();
}

// Runs again (not nested) when one of the calls below raises an event that asks for it, so a
// chain of failing connects is a loop, not a recursion.
void HttpClient::SendNext() {
  if (inSendNext) {
    sendAgain = true;
    return;
  }
  SocketPin pin(this);
  inSendNext = true;
  do {
    sendAgain = false;
    if (markedForDeletion) {
      CancelQueue();   // never connect again from a connection that is going away
      break;
    }
    HttpRequest* r = queue;
    if (!r) {
      if (autoDestroy)
        Destroy();
      else if (state == kSockOpen)
        Shutdown();
      continue;
    }
    if (!host) {
      if (FailUnreachable(r)) {
        sendAgain = true;
        continue;
      }
      host = StrDup(r->url.host);
      port = StrDup(TargetPort(r->url));
      secure = IsSecure(r->url);
      netUp = false;
      dropping = false;
      connectBoundMs = TimeoutSetting(kHttpConnectTimeoutSetting, kHttpConnectTimeoutMs);
      readBoundMs = TimeoutSetting(kHttpReadTimeoutSetting, kHttpReadTimeoutMs);
      waitPhase = kWaitNone;   // a connect starts its own bound
      // Copies: an Event_NetDown raised inside ConnectTo forgets host and port.
      char* toHost = StrDup(host);
      char* toPort = StrDup(port);
      ConnectTo(toHost, toPort);   // may raise Event_NetUp or Event_NetDown before it returns
      free(toHost);
      free(toPort);
      continue;
    }
    if (r->sent) break;
    if (SameTarget(r) && !closing && state == kSockOpen) {
      // Still connecting, or the TLS handshake is not done: Event_NetUp or ReadMsg sends it.
      if (descriptor < 0 || !CanSend()) break;
      StringEditor text;
      BuildRequest(r, text);
      if (!text.length) {
        SetError(r, kHttpNoMemory, "Out of memory!");
        Complete(r);
        sendAgain = true;
        continue;
      }
      r->sent = true;
      waitSince = MonotonicMs();   // the reply is owed from now
      Trace(__LINE__);
      SendBytes(text.buffer, static_cast<uint32_t>(text.length));
      break;
    }
    // Another server, or a connection that carries no more requests: a new one for r.
    DropConnection();
  } while (sendAgain);
  inSendNext = false;
  UpdateWait();
}

void HttpClient::BuildRequest(HttpRequest* r, StringEditor& out) {
  out.Append(r->method == kHttpHead ? "HEAD " : "GET ");
  const char* path = r->url.path;
  if (!path || !*path) {
    out.Append("/");
  } else {
    if (*path != '/') out.PutByte('/');
    out.AppendUrlEncoded(path);
  }
  out.Append(" HTTP/1.1\r\nHost: ");
  out.Append(r->url.host);
  if (r->url.port && *r->url.port) {
    out.PutByte(':');
    out.Append(r->url.port);
  }
  out.Append("\r\n");
  if (r->connectionClose) out.Append("Connection: close\r\n");
  out.Format("User-Agent: libqorva/%lu.%lu\r\n", (unsigned long)GetVersionNumber(),
             (unsigned long)GetBuildNumber());
  out.Append("\r\n");
}

bool HttpClient::CanSend() const { return netUp && (!secure || (tls && tls->Ready())); }

void HttpClient::SendBytes(const void* bytes, uint32_t count) {
  if (!secure) {
    QueueOutput(bytes, count);
    return;
  }
  // Never in plain: without a checked session the bytes are dropped with the connection.
  if (!tls || !tls->Send(static_cast<const char*>(bytes), count)) {
    FailFront(kHttpSecureFailed, tls ? tls->Error() : "TLS is not set up");
    return;
  }
  FlushTls();
}

void HttpClient::FlushTls() {
  if (!tls) return;
  StringEditor out;
  if (!tls->TakeOutput(&out)) {
    FailFront(kHttpNoMemory, "Out of memory!");
    return;
  }
  if (out.length) QueueOutput(out.buffer, static_cast<uint32_t>(out.length));
}

void HttpClient::Event_NetUp() {
  SocketPin pin(this);
  netUp = true;
  if (secure) {
    delete tls;
    tls = new (std::nothrow) TlsSession;
    if (!tls || !tls->Start(host)) {
      FailFront(kHttpSecureFailed, tls ? tls->Error() : "Out of memory!");
      return;
    }
    FlushTls();   // the first flight of the handshake
  }
  SendNext();
  UpdateWait();
}

void HttpClient::Event_NetDown() {
  SocketPin pin(this);
  ++generation;
  closing = false;
  bool wasUp = netUp;
  bool deliberate = dropping;
  netUp = dropping = false;
  if (markedForDeletion) {
    CancelQueue();
    UpdateWait();
    return;
  }
  if (host && secure && wasUp && !deliberate && queue && SameTarget(queue) && !queue->sent) {
    // The server ended the connection before the handshake was done: another try would meet
    // the same end.
    SetError(queue, kHttpSecureFailed, "TLS with %s failed: the server closed the connection", host);
    queue->sent = true;   // fails below like a request cut off on the wire
  }
  if (host) {
    // A connection that came up cut off only the request on the wire; one that never came up
    // fails every request queued for its server.
    while (queue && SameTarget(queue)) {
      HttpRequest* r = queue;
      if (!r->sent && (wasUp || deliberate)) break;
      if (r->readingBody && !r->chunked && r->contentLength < 0) {
        r->readingBody = false;
        r->complete = true;   // the body ran until the close
      }
      Complete(r);
    }
  }
  ForgetTarget();
  SendNext();
  UpdateWait();
}

bool HttpClient::ReadMsg() {
  SocketPin pin(this);
  if (state == kSockDown || descriptor < 0) return false;
  NetMsg msg(kMsgHttpBytes);
  int n = SocketLib::Read(descriptor, msg.body, kReadSize);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
    Close();   // a failed socket stays readable: waiting on it would spin the loop
    return false;
  }
  if (n == 0) {
    Close();
    return false;
  }
  traffic.received.bytes += static_cast<uint32_t>(n);
  waitSince = MonotonicMs();
  msg.length = static_cast<uint32_t>(n);
  msg.body[n] = 0;
  if (state != kSockOpen) return true;   // shutting down: late bytes are dropped
  if (secure) return ReceiveTls(reinterpret_cast<const char*>(msg.body), msg.length);
  Trace(__LINE__);
  HandleMsg(&msg);
  Trace(__LINE__);
  return state != kSockDown && !markedForDeletion;
}

// Raw bytes of a TLS connection: the handshake's answers go out, a finished handshake lets the
// first request go, and plain bytes reach the response parser as those of a plain connection
// do, a read's worth at a time.
bool HttpClient::ReceiveTls(const char* bytes, uint32_t count) {
  if (!tls) {
    FailFront(kHttpSecureFailed, "TLS is not set up");
    return false;
  }
  bool wasReady = tls->Ready();
  StringEditor plain;
  int rc = tls->Receive(bytes, count, &plain);
  FlushTls();
  if (rc == kTlsFailed) {
    FailFront(kHttpSecureFailed, tls->Error());
    return false;
  }
  const uint32_t gen = generation;
  if (!wasReady && tls->Ready()) {
    SendNext();
    UpdateWait();
  }
  for (int at = 0; at < plain.length && gen == generation && state == kSockOpen && !markedForDeletion;) {
    int n = plain.length - at < kReadSize ? plain.length - at : kReadSize;
    DeliverPlain(plain.buffer + at, static_cast<uint32_t>(n));
    at += n;
  }
  if (rc == kTlsClosed && gen == generation && state != kSockDown) Close();
  return state != kSockDown && !markedForDeletion;
}

void HttpClient::DeliverPlain(const char* bytes, uint32_t count) {
  NetMsg msg(kMsgHttpBytes);
  if (count > kReadSize) count = kReadSize;
  memcpy(msg.body, bytes, count);
  msg.length = count;
  msg.body[count] = 0;
  Trace(__LINE__);
  HandleMsg(&msg);
  Trace(__LINE__);
}

bool HttpClient::WriteMsg(NetMsg* msg) {
  SocketPin pin(this);
  if (!msg) return false;
  if (msg->type == kMsgHttpBytes)
    SendBytes(msg->body, msg->length);
  else if (msg->type == 0)
    Close();
  else
    BugPrintf("HttpClient sending message %hu/%lu\n", msg->type, (unsigned long)msg->length);
  return state == kSockOpen;
}

void HttpClient::HandleMsg(NetMsg* msg) {
  SocketPin pin(this);
  const char* bytes = reinterpret_cast<const char*>(msg->body);
  uint32_t count = msg->length;
  uint32_t off = 0;
  const uint32_t gen = generation;
  while (queue && off < count) {
    if (closing) break;   // what follows a closing response is dropped
    HttpRequest* r = queue;
    if (!r->sent) break;  // bytes nobody asked for
    RequestPin requestPin(r);
    uint32_t before = off;
    ParseResponse(r, bytes, count, &off);
    // A progress event may have cancelled the request or ended the connection.
    if (r->ended || gen != generation || markedForDeletion) return;
    if (r->error == kHttpRedirecting && !InLinePhase(r)) {
      if (++r->redirects > kHttpMaxRedirects) {
        SetError(r, kHttpUnexpected, "%s", kUnreachable);
      } else {
        r->sent = false;
        r->ResetResponse();
        DropConnection();   // SendNext connects to the new location
        return;
      }
    }
    if (!r->complete && !r->error) {
      if (off == before) {
        BugPrintf("HTTP response parser stopped at %lu of %lu bytes\n", (unsigned long)off,
                  (unsigned long)count);
        break;
      }
      continue;
    }
    // HTTP/1.0 and older servers close after every response unless told otherwise.
    if (r->connectionClose || r->error || r->httpMajor == 0 ||
        (r->httpMajor == 1 && r->httpMinor == 0))
      closing = true;
    Complete(r);
    SendNext();
    if (gen != generation) return;
  }
  if (closing && gen == generation) {
    closing = false;
    if (state == kSockOpen) Shutdown();
  }
  UpdateWait();
}

// The phase follows from the connection's state: connecting (a target, not up yet), owing bytes
// (up, the first request sent), or nothing. A new phase starts its bound from now.
void HttpClient::UpdateWait() {
  int phase = kWaitNone;
  if (!markedForDeletion && host && state != kSockDown) {
    if (!netUp)
      phase = kWaitConnect;
    else if ((queue && queue->sent) || (secure && tls && !tls->Ready()))
      phase = kWaitBytes;
  }
  if (phase == waitPhase) return;
  waitPhase = phase;
  if (phase == kWaitNone) {
    waitTimer.Stop();
    return;
  }
  waitSince = MonotonicMs();
  int32_t bound = phase == kWaitConnect ? connectBoundMs : readBoundMs;
  waitTimer.Start(bound / 1000, (bound % 1000) * 1000, kTimerOneShot);
}

void HttpClient::WaitTimerFired() {
  if (waitPhase == kWaitNone) return;
  int32_t bound = waitPhase == kWaitConnect ? connectBoundMs : readBoundMs;
  int64_t left = waitSince + bound - MonotonicMs();
  if (left > 0) {   // bytes came meanwhile: wait for the rest of the bound
    waitTimer.Start(static_cast<int>(left / 1000), static_cast<int>(left % 1000) * 1000,
                    kTimerOneShot);
    return;
  }
  FailFront(kHttpTimedOut, kTimedOut);
}

// The request in front fails and the connection is closed; what is queued behind it goes on
// over a new connection.
void HttpClient::FailFront(int32_t code, const char* text) {
  SocketPin pin(this);
  waitPhase = kWaitNone;
  waitTimer.Stop();
  const uint32_t gen = generation;
  if (HttpRequest* r = queue) {
    SetError(r, code, "%s", text);
    closing = true;   // nothing more goes out on this connection, even from the handlers
    Complete(r);
  }
  if (!markedForDeletion && gen == generation) DropConnection();
}
