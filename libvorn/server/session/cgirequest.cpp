/*
 * Turns a CGI request into two texts, the cookies and a query, whatever form the parameters
 * arrived in. ReadRequest takes the query from the URL for GET and replaces it with the posted
 * body for POST; ParseMultipart rewrites a multipart body as an urlencoded query. Part collects
 * one field or file at a time, in memory or in a temporary file, and uploads pass through the
 * virtual AddUpload, whose answer becomes the field's value. VornCGI overrides that step to store
 * the file among the world's resources.
 */
#include "libvorn/server/session/cgirequest.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "libvorn/builder/value.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/worldrsc.h"

namespace {

constexpr uint64_t kDefaultMaxBody = 16u << 20;
constexpr uint32_t kMultipartLine = 1024;
// Part data from this size on is kept in a temporary file.
constexpr size_t kPartMemoryLimit = 4096;

const char* Or(const char* s) { return s ? s : ""; }

// A decimal length: false for anything but digits (an empty text is 0).
bool ParseLength(const char* text, uint64_t limit, int64_t* out) {
  // The limit is checked after each digit: with limit 100, the text 1234 is refused at 123.
  uint64_t n = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + (uint64_t)(*p - '0');
    if (n > limit) return false;
  }
  *out = (int64_t)n;
  return true;
}

// One part of a multipart body while it is read.
struct Part {
  ~Part() { Reset(); }
  void Reset() {
    free(field), free(fileName);
    field = fileName = nullptr;
    data.clear();
    // Closing a tmpfile also deletes it.
    if (file) fclose(file);
    file = nullptr;
    size = 0;
  }
  bool Append(const char* bytes, size_t n) {
    size += n;
    // With 4000 bytes held, 95 more stay in memory (4095), while 96 more reach 4096 and move the
    // part to a file.
    if (!file && data.size() + n < kPartMemoryLimit) {
      data.append(bytes, n);
      return true;
    }
    if (!file && !ToFile()) return false;
    return fwrite(bytes, 1, n, file) == n;
  }
  // Can be called at any time: storePart uses it to give even a small or empty upload a real file.
  bool ToFile() {
    if (file) return true;
    file = tmpfile();
    if (!file) return false;
    if (!data.empty() && fwrite(data.data(), 1, data.size(), file) != data.size()) return false;
    data.clear();
    return true;
  }
  char* field = nullptr;
  char* fileName = nullptr;
  std::string data;
  FILE* file = nullptr;
  uint64_t size = 0;
};

}  // namespace

// The pointers belong to the process environment and are not freed; ReadRequest copies the cookie
// and the query.
CgiEnvironment CgiEnvironment::FromProcess() {
  CgiEnvironment env;
  env.method = getenv("REQUEST_METHOD");
  env.contentLength = getenv("CONTENT_LENGTH");
  env.contentType = getenv("CONTENT_TYPE");
  env.cookie = getenv("HTTP_COOKIE");
  env.query = getenv("QUERY_STRING");
  return env;
}

uint64_t CgiMaxBody() {
  const char* v = GetConfigValueAtLevels("cgi-max-body", nullptr, kConfigWendrake, kConfigOwnerLevels);
  if (!v || !*v) return kDefaultMaxBody;
  char* end = nullptr;
  // strtoull reports overflow only through errno, so an earlier error must be cleared first. An
  // unset, non-numeric, negative or overflowing setting gives the default, while 0 is accepted and
  // allows only empty bodies.
  errno = 0;
  unsigned long long n = strtoull(v, &end, 10);
  return errno || end == v || *v == '-' ? kDefaultMaxBody : (uint64_t)n;
}

CGI::CGI() : maxBody(CgiMaxBody()) {}

CGI::~CGI() {
  free(cookies);
  free(query);
  free(scriptName);
  free(remoteUser);
}

void CGI::PrintError(const char* text) {
  fputs(text, stderr);
  fflush(stderr);
}

// Without an override the field's value is just the file name, and the contents are not kept.
bool CGI::AddUpload(FILE* file, const char* fileName, const char* fieldName, char** out) {
  (void)file, (void)fieldName;
  *out = StrDup(fileName);
  return *out != nullptr;
}

void CGI::Error(const char* format, ...) {
  // Longer texts are cut to fit; the formats limit what they quote of the request for the same
  // reason.
  char buffer[1200];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  PrintError(buffer);
}

const char* CGI::ScriptName() {
  if (!scriptName) scriptName = StrDup(Or(getenv("SCRIPT_NAME")));
  return Or(scriptName);
}

const char* CGI::RemoteUser() {
  if (!remoteUser) remoteUser = StrDup(Or(getenv("REMOTE_USER")));
  return Or(remoteUser);
}

bool CGI::ReadRequest(const CgiEnvironment& env, FILE* in) {
  free(cookies), free(query);
  cookies = StrDup(Or(env.cookie));
  query = StrDup(Or(env.query));
  if (!cookies || !query) return false;
  const char* method = Or(env.method);
  // A missing method counts as GET. The query string is already in place, so no body is read.
  if (!*method || !strcasecmp(method, "get")) return true;
  if (strcasecmp(method, "post")) {
    Error("CGI Error: unexpected HTTP request method: %.200s\n", method);
    return false;
  }
  int64_t length = 0;
  // The declared length decides what is read and kept: it is refused beyond the limit.
  if (!ParseLength(Or(env.contentLength), maxBody, &length)) {
    Error("CGI Error: bad content length: %.40s\n", Or(env.contentLength));
    return false;
  }
  ParamList type;
  type.ParseHeaderParams(Or(env.contentType));
  // The media type is looked up like a parameter name; only its presence matters.
  if (type.Get("application/x-www-form-urlencoded", nullptr)) {
    char* body = (char*)malloc((size_t)length + 1);
    if (!body) return false;
    // Fewer bytes than declared make the request malformed; more are left unread.
    if (fread(body, 1, (size_t)length, in) != (size_t)length) {
      free(body);
      Error("CGI Error: failed to read posted data.\n");
      return false;
    }
    body[length] = 0;
    free(query);
    query = body;
    return true;
  }
  if (type.Get("multipart/form-data", nullptr)) return ParseMultipart(in, length, type.Get("boundary", ""));
  return false;
}

// Reads line by line through three states: before the first boundary, in a part's headers, in its
// body. A boundary line stores the part before it and starts the next one's headers. The query is
// replaced only after the closing boundary, so a failure leaves the earlier one.
bool CGI::ParseMultipart(FILE* in, int64_t length, const char* boundary) {
  std::string delimiter = std::string("--") + boundary;
  enum { kBeforeFirst, kHeaders, kBody } state = kBeforeFirst;
  bool heldLineEnd = false, finished = false, storeFailed = false;
  int64_t remaining = length;
  Part part;
  StringEditor built;
  // Two bytes beyond the line limit: one for a line feed joined to a cut line end, one for the
  // closing zero.
  char line[kMultipartLine + 2];

  // The part just read becomes "name=value" of the query (';' between fields).
  auto storePart = [&]() -> bool {
    // A part whose headers gave no field name cannot become a pair.
    if (!part.field) {
      Error("Unexpected multipart boundary\n");
      return false;
    }
    char* value = nullptr;
    if (part.fileName && !part.ToFile()) {
      storeFailed = true;
      return false;
    }
    // A file field with an empty name skips AddUpload and takes the part's contents as its value,
    // which is the empty text when no file was chosen.
    if (part.fileName && *part.fileName) {
      rewind(part.file);
      bool ok = AddUpload(part.file, part.fileName, part.field, &value);
      fclose(part.file);
      // Cleared so that Reset does not close the file a second time.
      part.file = nullptr;
      if (!ok) {
        storeFailed = true;
        return false;
      }
    } else if (part.file) {
      value = (char*)malloc((size_t)part.size + 1);
      if (!value) return storeFailed = true, false;
      rewind(part.file);
      size_t got = fread(value, 1, (size_t)part.size, part.file);
      value[got] = 0;
    } else {
      value = StrDup(part.data.c_str());
    }
    if (!value) return storeFailed = true, false;
    if (built.length) built.Append(";");
    built.AppendFormEncoded(part.field);
    built.Append("=");
    built.AppendFormEncoded(value);
    free(value);
    part.Reset();
    return true;
  };

  bool ok = true;
  while (ok && !finished) {
    if (remaining < 1) {
      // The body ended without its closing boundary.
      Error("Unexpected EOF (missing %" PRId64 " bytes)\n", remaining);
      ok = false;
      break;
    }
    uint32_t n = 0;
    // Keeps the reading within the declared length: with 10 bytes remaining, at most 10 are read.
    uint32_t cap = remaining < (int64_t)kMultipartLine ? (uint32_t)remaining : kMultipartLine;
    int c = 0;
    while (n < cap && (c = getc(in)) != EOF) {
      line[n++] = (char)c;
      if (c == '\n') break;
    }
    // A line end cut by the line limit stays one line end: its '\n' joins the line.
    if (n == cap && line[n - 1] == '\r' && remaining > n) {
      if ((c = getc(in)) == '\n') line[n++] = '\n';
      else if (c != EOF) ungetc(c, in);
    }
    line[n] = 0;
    // The input ended before the declared length did.
    if (n < cap && c == EOF) {
      Error("Unexpected EOF (missing %" PRId64 " bytes)\n", remaining - n);
      ok = false;
      break;
    }
    remaining -= n;
    bool crlf = n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n';
    if (n >= delimiter.size() && !memcmp(line, delimiter.data(), delimiter.size())) {
      const char* rest = line + delimiter.size();
      uint32_t restLength = n - (uint32_t)delimiter.size();
      // For a boundary X, the line --X-- ends the body and --X starts another part; anything else
      // after the delimiter is refused.
      bool last = restLength == 4 && !memcmp(rest, "--\r\n", 4);
      if (!last && !(restLength == 2 && !memcmp(rest, "\r\n", 2))) {
        Error("Unterminated multipart boundary\n");
        ok = false;
        break;
      }
      // The first boundary has no part before it to store.
      if (state != kBeforeFirst && !storePart()) {
        ok = false;
        break;
      }
      if (last) {
        // The closing boundary must also be the end of the declared length.
        if (remaining > 0) {
          Error("Premature terminal multipart boundary (content_length = %" PRId64 ")\n", length);
          ok = false;
          break;
        }
        finished = true;
      }
      state = kHeaders;
      // The line end held back before a boundary belongs to the boundary, not to the part, and is
      // dropped here.
      heldLineEnd = false;
      continue;
    }
    switch (state) {
      case kBeforeFirst:
        Error("Expected multipart boundary\n");
        ok = false;
        break;
      case kHeaders: {
        // A header line must end in CRLF within the line buffer; one that is too long or ends in a
        // bare line feed is refused.
        if (!crlf) {
          Error("Multipart header overflow: '%.1024s'\n", line);
          ok = false;
          break;
        }
        // An empty line ends the headers.
        if (n == 2) {
          state = kBody;
          break;
        }
        static const char kDisposition[] = "Content-Disposition: ";
        if (!strncasecmp(line, kDisposition, sizeof kDisposition - 1)) {
          line[n - 2] = 0;
          ParamList params;
          params.ParseHeaderParams(line + sizeof kDisposition - 1);
          if (const char* name = params.Get("name", nullptr)) free(part.field), part.field = StrDup(name);
          if (const char* file = params.Get("filename", nullptr)) free(part.fileName), part.fileName = StrDup(file);
        }
        break;
      }
      case kBody:
        // A line end is added only once another body line follows. The lines ab and cd before a
        // boundary give ab, CRLF, cd, without the CRLF after cd.
        if (heldLineEnd && !part.Append("\r\n", 2)) ok = false, storeFailed = true;
        heldLineEnd = crlf;
        if (ok && !part.Append(line, crlf ? n - 2 : n)) ok = false, storeFailed = true;
        break;
    }
  }
  if (!ok) {
    if (storeFailed) Error("CGI Error: failure to write multipart POST!\n");
    else
      Error("CGI Error: malformed multipart POST!  (varname=%.200s;filename=%.200s)\n",
            part.field ? part.field : "null", part.fileName ? part.fileName : "null");
    return false;
  }
  // A body that is only the closing boundary gives an empty query. Otherwise the built buffer
  // passes to query, which the destructor frees.
  char* text = built.length ? built.TakeBuffer() : StrDup("");
  if (!text) return false;
  free(query);
  query = text;
  return true;
}

bool VornCGI::AddUpload(FILE* file, const char* fileName, const char* fieldName, char** out) {
  (void)fieldName;
  *out = nullptr;
  // Browsers may send the whole client-side path; the resource is named by its last part.
  const char* base = fileName;
  // Both separators count, so C:\pics\a.png and pics/a.png are each stored as a.png.
  for (const char* p = fileName; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  fseek(file, 0, SEEK_END);
  long size = ftell(file);
  rewind(file);
  // Only a missing name together with no contents means no file; an empty file that has a name is
  // still added.
  if (!*base && size <= 0) {
    *out = StrDup("");   // a file field with no file chosen
    return *out != nullptr;
  }
  WorldResources* world = WorldCtx() ? WorldCtx()->resources : nullptr;
  uint32_t index = world ? world->AddFile(base, file) : kNoResourceIndex;
  if (index == kNoResourceIndex || index == 0xFFFF) {
    const char* cache = world ? (world->hasDynamic ? world->dynamicCache.path : world->mainCache.path) : nullptr;
    ServerPrintf("QORVA Error: failed to add upload (%s) to %s\n", base, cache ? cache : "");
    return false;
  }
  char text[24];
  // The reference is the resource type in the top byte with the index below it, in hexadecimal;
  // index 26 ends in 00001a.
  snprintf(text, sizeof text, "[0x%lx]", (unsigned long)((uint32_t)kValResource << 24 | index));
  *out = StrDup(text);
  return *out != nullptr;
}
