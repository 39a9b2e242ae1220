// The HTTP client: the response parser fed whole, at every split point and byte by byte; the
// request text; and whole exchanges over loopback with the scripted test server (bodies
// split across reads, chunked framing, until-close bodies, status errors, redirects and their
// bound, queued requests across closing responses, refused connects, cancels, hostile answers,
// silent and slow servers against the time-outs), with python3's http.server serving a
// temporary directory, and over TLS with python3's ssl and certificates made for the test.
#include "libvorn/net/httpcli.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libvorn/net/sockloop.h"
#include "libvorn/net/tlssession.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/streditor.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/pythonhttpd.h"
#include "tests/testlib/recording_debugio.h"
#include "tests/testlib/scripthttpd.h"
#include "tests/testlib/testlib.h"

namespace {

using vorntest::PythonServer;
using vorntest::PythonTlsServer;
using vorntest::TempDir;
using vorntest::TlsFiles;

// ---- Response parser, no connection ----

struct Parsed {
  int32_t error = 0;
  std::string errorText;
  bool complete = false;
  int32_t status = 0;
  std::string body;
  // Sum of the bytes ParseResponse reports as read over successive pieces, so a test can tell
  // where the response ended and that the bytes behind it were left alone.
  uint32_t consumed = 0;

  // Folds the fields into one string so that two ways of cutting the same bytes can be compared in
  // one check. A 200 answer with Content-Length 5 and the body hello gives
  // "0||complete|200|43|hello": 17 bytes of status line, 21 of header and blank line, 5 of body.
  std::string Summary() const {
    return std::to_string(error) + "|" + errorText + "|" + (complete ? "complete" : "open") + "|" +
           std::to_string(status) + "|" + std::to_string(consumed) + "|" + body;
  }
};

// Tells Feed when to stop handing over bytes. An ordinary error ends the response at once, but a
// redirect counts as finished only when neither the status line nor headers are still awaited, so
// header lines after Location are still read.
bool Stopped(const HttpRequest& r) {
  if (r.complete) return true;
  if (r.error == kHttpRedirecting) return !(r.expectStatus || r.readingHeaders);
  return r.error != 0;
}

// Feeds bytes cut at the given offsets, as successive reads would deliver them.
Parsed Feed(const std::string& url, int32_t method, const std::string& bytes,
            const std::vector<size_t>& cuts, const std::function<void(HttpRequest&)>& check = {}) {
  // The request never gets a connection or a Start here; it only holds the parser's state between
  // the calls to ParseResponse.
  HttpRequest r;
  r.SetUrl(url.c_str(), true);
  r.method = method;
  r.SetBody(new StringEditor);
  Parsed p;
  size_t at = 0;
  // N cuts make N + 1 pieces, the last one running to the end of the bytes; no cuts at all means
  // one piece holding everything. The cuts must be in rising order, since each piece starts where
  // the one before ended.
  for (size_t i = 0; i <= cuts.size() && at < bytes.size(); ++i) {
    size_t end = i < cuts.size() ? cuts[i] : bytes.size();
    // Starts at 0 for each piece, because the offset counts from the start of the piece and not of
    // the whole response.
    uint32_t off = 0;
    HttpClient::ParseResponse(&r, bytes.data() + at, static_cast<uint32_t>(end - at), &off);
    p.consumed += off;
    if (Stopped(r)) break;
    // The next piece starts at end whatever the parser read, so bytes left over from an unfinished
    // response would be lost to it. The parser has to keep a partial line or chunk size in the
    // request itself.
    EXPECT_EQ(off, end - at) << "an unfinished response leaves bytes unread";
    at = end;
  }
  p.error = r.error;
  p.errorText = r.errorText.length ? std::string(r.errorText.buffer, r.errorText.length) : "";
  p.complete = r.complete;
  p.status = r.statusCode;
  // A body that received nothing may have no buffer, so the empty string stands in for the null
  // pointer.
  p.body.assign(r.body->buffer ? r.body->buffer : "", r.body->length);
  // Runs while the request still exists, which lets a case look at headers, URL or content type
  // that Parsed does not copy.
  if (check) check(r);
  return p;
}

// One response and what must come of it. The members with defaults stand last so that most rows
// can leave them out.
struct ParseCase {
  const char* name;
  std::string response;
  int32_t error;
  std::string errorText;
  bool complete;
  std::string body;
  std::string extra = "";   // bytes after the response: they must stay unread
  int32_t method = kHttpGet;
  std::function<void(HttpRequest&)> check = {};
};

// Ends after the status line, without the blank line, so that a case can go on with its headers.
// It is a std::string, which lets the literals behind it be joined with +.
const std::string kOk = "HTTP/1.1 200 OK\r\n";

// The expected values in the table are checked once, against the response fed in one piece. The
// runs with cuts are then compared with that first run through Summary, so a parser that depends
// on where a read ends fails even if its answer looks plausible.
TEST(HttpParse, EveryResponseParsesTheSameWhateverTheReadsAre) {
  // The port, the .htm ending and the query are used by the cases below: a redirect to a path
  // keeps 8080 and drops the query, and the text/html type turns page.htm into page.html.
  const std::string url = "http://example.org:8080/dir/page.htm?x=1";
  // Chunk sizes are hexadecimal, so A announces the ten digits. 2147483648 and hex 80000000 are
  // the same number, one more than a signed 32-bit integer holds. The until-close case stays
  // incomplete because the parser cannot see the connection close; the loopback test further down
  // sees such a body completed. Headers of the same name are merged whatever their case, so two
  // lengths become "5, 6", which is no number.
  std::vector<ParseCase> cases = {
      {"length", kOk + "Content-Length: 5\r\n\r\nhello", 0, "", true, "hello",
       "HTTP/1.1 200 OK\r\n\r\n"},
      {"chunked with extensions and a trailer",
       kOk + "Transfer-Encoding: chunked\r\n\r\n5;name=value\r\nhello\r\n6 ; a=\"b;c\"\r\n world"
             "\r\nA\r\n0123456789\r\n0\r\nX-Trailer: 1\r\n\r\n",
       0, "", true, "hello world0123456789", "more"},
      {"chunked beside a length: the chunks frame the body",
       kOk + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 0, "", true,
       "hello", "more", kHttpGet, [](HttpRequest& r) { EXPECT_EQ(r.contentLength, -1); }},
      {"until close", kOk + "Content-Type: application/zip\r\n\r\nall of it\r\n\r\nand more", 0,
       "", false, "all of it\r\n\r\nand more"},
      {"length 0 ends with the header block", kOk + "Content-Length: 0\r\n\r\n", 0, "", true, "",
       "next"},
      {"HEAD ends with the header block", kOk + "Content-Length: 100\r\n\r\n", 0, "", true, "",
       "next", kHttpHead},
      {"interim 100 before the answer",
       "HTTP/1.1 100 Continue\r\n\r\n" + kOk + "Content-Length: 2\r\n\r\nok", 0, "", true, "ok"},
      {"empty line before the status line", "\r\n" + kOk + "Content-Length: 1\r\n\r\nx", 0, "",
       true, "x"},
      {"version 2", "HTTP/2.0 200 OK\r\n\r\n", kHttpBadVersion, "HTTP/2.0 not supported\n",
       false, ""},
      {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!", kHttpUnexpected,
       "HTTP server returned unexpected status: 404 Not Found", false, ""},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", kHttpUnexpected,
       "HTTP server returned unexpected status: 204 No Content", false, ""},
      {"accepted", "HTTP/1.1 202 Accepted\r\n\r\n", kHttpUnexpected,
       "HTTP server returned unexpected status: 202 Accepted", false, ""},
      {"not a status line", "ICY 200 OK\r\n\r\n", kHttpBadStatus,
       "Invalid HTTP status: ICY 200 OK", false, ""},
      {"code run into the reason", "HTTP/1.1 200OK\r\n\r\n", kHttpBadStatus,
       "Invalid HTTP status: HTTP/1.1 200OK", false, ""},
      {"header without colon", kOk + "Bogus\r\n\r\n", kHttpBadHeader,
       "Invalid HTTP header: Bogus", false, ""},
      {"gzip then chunked", kOk + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
       kHttpBadHeader,
       "Error parsing header TRANSFER-ENCODING: gzip, chunked (gzip, chunked)", false, ""},
      {"negative length", kOk + "Content-Length: -5\r\n\r\nhello", kHttpBadHeader,
       "Error parsing header CONTENT-LENGTH: -5 (-5)", false, ""},
      {"length past 31 bits", kOk + "Content-Length: 2147483648\r\n\r\n", kHttpBadHeader,
       "Error parsing header CONTENT-LENGTH: 2147483648 (2147483648)", false, ""},
      {"two lengths", kOk + "Content-Length: 5\r\ncontent-length: 6\r\n\r\n", kHttpBadHeader,
       "Error parsing header CONTENT-LENGTH: 5, 6 (, 6)", false, ""},
      {"unclosed quote", kOk + "Content-Type: text/html; charset=\"utf\r\n\r\n", kHttpBadHeader,
       "Error parsing header CONTENT-TYPE: text/html; charset=\"utf ()", false, ""},
      {"chunk size not hex", kOk + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", kHttpBadHeader,
       "Invalid HTTP chunk size: zz", false, ""},
      {"chunk size past 31 bits", kOk + "Transfer-Encoding: chunked\r\n\r\n80000000\r\n",
       kHttpBadHeader, "Invalid HTTP chunk size: 80000000", false, ""},
      {"content type, folded and merged headers",
       kOk + "Content-Type: text/html;\r\n charset=\"utf-8\"\r\nX-A: 1\r\nConnection: keep-alive,"
             "\r\n\tclose\r\nx-a: 2\r\nContent-Length: 3\r\n\r\nabc",
       0, "", true, "abc", "", kHttpGet, [](HttpRequest& r) {
         // An ASSERT inside this lambda leaves only the lambda; Feed still returns its result and
         // the checks of the case go on.
         ASSERT_NE(r.contentType, nullptr);
         EXPECT_STREQ(r.contentType->text, "text/html");
         EXPECT_STREQ(r.contentType->params.Get("charset", "?"), "utf-8");
         EXPECT_TRUE(r.connectionClose);   // the folded line belongs to the Connection header
         ASSERT_NE(r.FindHeader("X-A"), nullptr);
         // The two lines are joined in order of arrival although their names differ in case and a
         // Connection header stands between them.
         EXPECT_STREQ(r.FindHeader("X-A")->value, "1, 2");
         EXPECT_STREQ(r.fileName.buffer, "page.html");
         EXPECT_STREQ(r.statusText, "OK");
       }},
      {"redirect to a path on the same server",
       "HTTP/1.1 302 Found\r\nLocation: /elsewhere/w.zip\r\nContent-Length: 4\r\n\r\n",
       kHttpRedirecting, "", false, "", "body", kHttpGet, [](HttpRequest& r) {
         EXPECT_STREQ(r.urlText, "http://example.org:8080/elsewhere/w.zip");
         // A redirect changes urlText but not firstUrlText, so the address first asked for can
         // still be found afterwards.
         EXPECT_STREQ(r.firstUrlText, "http://example.org:8080/dir/page.htm?x=1");
         EXPECT_STREQ(r.url.port, "8080");
       }},
      {"redirect to itself", "HTTP/1.1 301 Moved\r\nLocation: HTTP://EXAMPLE.ORG:8080/dir/page.htm?x=1\r\n\r\n",
       kHttpUnexpected, "Unable to reach download URL.", false, ""},
      {"redirect nowhere", "HTTP/1.1 301 Moved\r\nContent-Length: 0\r\n\r\n", kHttpUnexpected,
       "Unable to reach download URL.", false, ""},
      {"redirect to another scheme", "HTTP/1.1 302 Found\r\nLocation: ftp://example.org/x\r\n\r\n",
       kHttpUnexpected, "Unable to reach download URL.", false, ""},
      {"header line without end", kOk + "X-Endless: " + std::string(70000, 'a'), kHttpNoMemory,
       "Invalid HTTP header: X-Endless: " + std::string(245, 'a'), false, ""},
      {"too many header lines", kOk + [] {
         std::string s;
         // The loop includes its bound and so writes one line more than kHttpMaxHeaderLines.
         // Numbering starts at X-0, which makes the X-999 of the expected message the thousandth
         // of them.
         for (int i = 0; i <= kHttpMaxHeaderLines; ++i) s += "X-" + std::to_string(i) + ": v\r\n";
         return s + "\r\n";
       }(), kHttpNoMemory, "Invalid HTTP header: X-999: v", false, ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The extra bytes travel with the response, as the start of a next answer would when both
    // arrive in one read.
    const std::string all = c.response + c.extra;
    Parsed whole = Feed(url, c.method, all, {}, c.check);
    EXPECT_EQ(whole.error, c.error);
    // The message quotes only the beginning of an overlong line: "X-Endless: " has 11 characters
    // and 245 letters follow, so 256 of its 70011 characters appear.
    EXPECT_EQ(whole.errorText, c.errorText);
    EXPECT_EQ(whole.complete, c.complete);
    EXPECT_EQ(whole.body, c.body);
    // Where reading stops after another error is not compared with a fixed number. Summary still
    // contains the count, though, so it has to be the same however the bytes are cut.
    if (c.error == 0 || c.error == kHttpRedirecting) {
      EXPECT_EQ(whole.consumed, c.response.size()) << "bytes after the response stay unread";
    }
    // Trying every split point costs the square of the length, which for the endless header line
    // of about 70000 bytes would mean billions of bytes parsed. Long inputs are cut once, at every
    // thousandth byte.
    if (all.size() > 4096) {
      std::vector<size_t> cuts;
      for (size_t k = 1000; k < all.size(); k += 1000) cuts.push_back(k);
      EXPECT_EQ(Feed(url, c.method, all, cuts).Summary(), whole.Summary());
      continue;
    }
    std::vector<size_t> bytewise;
    for (size_t k = 1; k < all.size(); ++k) {
      // Two pieces, with the cut moving through the whole input. At k = 16, for example, a
      // response that begins with kOk is cut between the CR and the LF of its status line.
      EXPECT_EQ(Feed(url, c.method, all, {k}, c.check).Summary(), whole.Summary()) << "cut at " << k;
      bytewise.push_back(k);
    }
    // By now bytewise holds each offset from 1 to the last byte, so every piece is a single byte
    // long.
    EXPECT_EQ(Feed(url, c.method, all, bytewise, c.check).Summary(), whole.Summary());
  }
}

// The name is what follows the last slash or backslash of the path, without the query. The content
// type then settles the ending: readme with text/plain becomes readme.txt and page.htm with
// text/html becomes page.html, while INDEX.HTML keeps its spelling and notes.TXT keeps its ending
// under text/css. A path ending in a slash has no name, so text/html leaves just .html.
TEST(HttpParse, FileNameComesFromThePathAndTheContentType) {
  struct Row {
    const char* url;
    const char* type;   // null: no Content-Type
    const char* fileName;
  } rows[] = {
      {"http://h/a/b/world.zip", nullptr, "world.zip"},
      {"http://h/a/page.htm?x=1", "text/html", "page.html"},
      {"http://h/readme", "text/plain", "readme.txt"},
      {"http://h/INDEX.HTML", "text/html", "INDEX.HTML"},
      {"http://h/notes.TXT", "text/css", "notes.TXT"},
      {"http://h/data.bin", "application/octet-stream", "data.bin"},
      {"http://h/", "text/html", ".html"},
      {"http://h", nullptr, ""},
      {"http://h/dir/", "application/zip", ""},
      {"http://h/dir\\evil.zip", nullptr, "evil.zip"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    std::string response = kOk;
    if (row.type) response += std::string("Content-Type: ") + row.type + "\r\n";
    // With a length of 0 the response is complete at the blank line, so no body is needed to get
    // at the file name.
    response += "Content-Length: 0\r\n\r\n";
    Feed(row.url, kHttpGet, response, {}, [&](HttpRequest& r) {
      EXPECT_TRUE(r.complete);
      // EXPECT_STREQ does not take a null pointer for an empty string, so a request without a file
      // name must still have a buffer with "" in it.
      EXPECT_STREQ(r.fileName.buffer, row.fileName);
    });
  }
}

// The path is encoded where a request line could not carry it: a space becomes %20 and CR LF
// becomes %0d%0a, so they cannot start a new header line, while an existing %41 is left as it is.
// In the host the same characters make SetUrl fail. An empty path is sent as a slash, and Host
// names the port only when the URL does.
TEST(HttpRequestText, UrlsBecomeRequestLinesAndUnsafeHostsAreRefused) {
  struct Row {
    const char* url;
    int32_t method;
    bool close;
    const char* text;   // null: SetUrl refuses the URL
  } rows[] = {
      {"http://example.com/a b%41?q=1&r=2", kHttpGet, false,
       "GET /a%20b%41?q=1&r=2 HTTP/1.1\r\nHost: example.com\r\n"
       "User-Agent: libqorva/493.1116\r\n\r\n"},
      {"http://h:8080", kHttpHead, true,
       "HEAD / HTTP/1.1\r\nHost: h:8080\r\nConnection: close\r\n"
       "User-Agent: libqorva/493.1116\r\n\r\n"},
      {"HTTPS://h?x", kHttpGet, false,
       "GET /?x HTTP/1.1\r\nHost: h\r\nUser-Agent: libqorva/493.1116\r\n\r\n"},
      {"http://h/line\r\nX-Injected: 1", kHttpGet, false,
       "GET /line%0d%0aX-Injected:%201 HTTP/1.1\r\nHost: h\r\n"
       "User-Agent: libqorva/493.1116\r\n\r\n"},
      {"ftp://h/x", kHttpGet, false, nullptr},
      {"http://a b/", kHttpGet, false, nullptr},
      {"http://h\r\nX-Injected: 1", kHttpGet, false, nullptr},
      {"http://user@h/", kHttpGet, false, nullptr},
      {"http:///x", kHttpGet, false, nullptr},
      {"http://h:8\t0/", kHttpGet, false, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    HttpRequest r;
    bool ok = r.SetUrl(row.url, true);
    // Both texts are kept exactly as given even when SetUrl refuses the URL.
    EXPECT_STREQ(r.urlText, row.url);
    EXPECT_STREQ(r.firstUrlText, row.url);
    if (!row.text) {
      EXPECT_FALSE(ok);
      // A refused URL leaves no host behind, so no half-parsed address can be used for a
      // connection.
      EXPECT_EQ(r.url.host, nullptr);
      continue;
    }
    ASSERT_TRUE(ok);
    r.method = row.method;
    // Set by hand here; it alone decides whether the Connection: close line stands in the request
    // text.
    r.connectionClose = row.close;
    StringEditor out;
    HttpClient::BuildRequest(&r, out);
    EXPECT_EQ(std::string(out.buffer, out.length), row.text);
  }
}

// ---- Whole exchanges over loopback ----

using Step = vorntest::HttpStep;
using vorntest::HttpRequestLine;
using vorntest::ScriptHttpServer;

// What a request looked like when it completed (the request itself is deleted right after).
struct Outcome {
  // A counter and not a flag, so that a second completion of the same request shows up as 2.
  int done = 0;
  // Starts at a value other than 0, so a request that never completed cannot pass for one that
  // succeeded.
  int32_t error = -1;
  std::string errorText;
  bool complete = false;
  int32_t status = 0;
  std::string body;
  std::string fileName, url, firstUrl;
  int progress = 0;
  // The numbers of the latest progress event only; earlier ones are overwritten.
  uint32_t lastTotal = 0, lastReceived = 0;
  FILE* file = nullptr;   // taken back from SetOutputFile
  std::function<void(HttpRequest*)> onProgress;   // run at every progress event
};

// Reads a body from wherever it ended up: the editor a test supplied, the request's own memory,
// or, when Flush returns a file, that file.
std::string BodyText(HttpRequest* r) {
  if (r->body != &r->ownBody) return std::string(r->body->buffer ? r->body->buffer : "", r->body->length);
  FILE* f = r->ownBody.Flush();
  if (!f) return std::string(r->ownBody.buffer ? r->ownBody.buffer : "", r->ownBody.length);
  fflush(f);
  // The stream stands behind the last byte written, so its position is the length of the body. It
  // has to be taken before the rewind, which also allows reading on a stream that was being
  // written.
  long end = ftell(f);
  rewind(f);
  // ftell returns -1 on failure, which is turned into an empty text instead of a huge size.
  std::string s(static_cast<size_t>(end > 0 ? end : 0), '\0');
  if (!s.empty()) {
    EXPECT_EQ(fread(&s[0], 1, s.size(), f), s.size());
  }
  return s;
}

class TestRequest : public HttpRequest {
public:
  TestRequest(Outcome* out, bool keepFile = false) : out_(out), keepFile_(keepFile) {}
  void Event_HttpRequestCompleted() override {
    // Everything a test wants to know is copied now, because the pointers in the request are not
    // valid after it is deleted.
    ++out_->done;
    out_->error = error;
    out_->errorText = errorText.length ? std::string(errorText.buffer, errorText.length) : "";
    out_->complete = complete;
    out_->status = statusCode;
    out_->fileName = fileName.buffer ? fileName.buffer : "";
    out_->url = urlText ? urlText : "";
    out_->firstUrl = firstUrlText ? firstUrlText : "";
    // With keepFile the FILE passes to the Outcome and the test has to close it; the body text
    // then stays empty. Otherwise the body is read here, while the request still owns it.
    if (keepFile_)
      out_->file = ReleaseOutputFile();
    else
      out_->body = BodyText(this);
  }
  void Event_DownloadProgress(const char*, uint32_t total, uint32_t received) override {
    ++out_->progress;
    out_->lastTotal = total;
    out_->lastReceived = received;
    // Stands last because the callback may cancel this request or destroy its connection; no
    // member is touched after it returns.
    if (out_->onProgress) out_->onProgress(this);
  }

private:
  Outcome* out_;
  bool keepFile_;
};

// Counts completions on one connection and lets a test act inside the event. Requests without a
// shared connection are not counted here.
class TestClient : public HttpClient {
public:
  ~TestClient() override {
    // Reports through a pointer to a variable of the test, since the object itself can no longer
    // be asked once it is deleted.
    if (gone) *gone = true;
  }
  void Event_HttpRequestCompleted(HttpRequest* r) override {
    // Counted before the callback runs, because a callback that destroys the connection makes
    // further requests complete, and be counted, before it returns.
    ++completed;
    if (onCompleted) onCompleted(this, r);
  }
  int completed = 0;
  std::function<void(TestClient*, HttpRequest*)> onCompleted;
  bool* gone = nullptr;   // set when the connection is deleted
};

// One reference on a connection shared by several requests; at the end what is still queued is
// cancelled and the connection destroyed.
class SharedClient {
public:
  // The reference taken here keeps the connection alive while its queue is empty, so a test can
  // still read completed, label and queue after its requests are gone.
  SharedClient() : c_(new TestClient) { c_->Retain(); }
  ~SharedClient() {
    while (c_->queue) c_->CancelRequest(nullptr);
    // A test may already have called Destroy itself, so this can be the second call. Release comes
    // last, since the pointer must not be used once the reference is given back.
    c_->Destroy();
    c_->Release();
  }
  TestClient* operator->() const { return c_; }
  TestClient* get() const { return c_; }

private:
  TestClient* c_;
};

// Starts a GET of url into memory, on the shared connection when one is given.
void Get(const std::string& url, Outcome* out, TestClient* via = nullptr, int32_t method = kHttpGet) {
  // Allocated with new and never deleted here: the request goes away by itself after its
  // completion event.
  auto* r = new TestRequest(out);
  EXPECT_TRUE(r->SetUrl(url.c_str(), true));
  r->method = method;
  r->SetBody(new StringEditor);
  // Has to come before Start. A request without a shared connection runs on one of its own and
  // asks the server to close it, as the test of chunked bodies checks.
  if (via) r->SetConnection(via);
  r->Start();   // may already have completed and deleted r
}

bool AllDone(const std::vector<Outcome*>& outs) {
  for (Outcome* o : outs)
    if (!o->done) return false;
  return true;
}

class HttpLoopTest : public ::testing::Test {
protected:
  void TearDown() override {
    // Runs after each test built on this fixture, so a bug reported to the debug output fails the
    // test even if its own checks pass.
    EXPECT_EQ(sink.BugCount(), 0) << sink.Joined();
    // Clears the global socket state so that the next test does not start with what this one left.
    ResetClientSocketGlobals();
  }
  RecordingDebugIO sink;
};

TEST_F(HttpLoopTest, LengthBodySplitAcrossReadsAndTheBytesAfterItAnswerTheNextRequest) {
  ScriptHttpServer server([](const std::string&, int index) {
    // The last piece carries the end of the first body and the whole second response, before /two
    // was asked for. The client has to stop after 5 bytes and keep the rest for the request
    // behind.
    if (index == 0)
      return Step{{"HTTP/1.1 200 OK\r\nContent-Le", "ngth: 5\r\n\r\nhel",
                   "lo" "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"}};
    return Step{};   // already answered above
  });
  SharedClient client;
  Outcome first, second;
  Get(server.Url("/one"), &first, client.get());
  Get(server.Url("/two"), &second, client.get());
  ASSERT_TRUE(PumpLoop(3000, [&] { return first.done && second.done; }));
  EXPECT_EQ(first.body, "hello");
  EXPECT_TRUE(first.complete);
  // How the pieces arrive is up to TCP, which may join them, so only a lower bound is certain.
  EXPECT_GE(first.progress, 1);
  EXPECT_EQ(first.lastTotal, 5u);
  EXPECT_EQ(first.lastReceived, 5u);
  EXPECT_EQ(second.body, "abc");
  EXPECT_TRUE(second.complete);
  EXPECT_EQ(client->completed, 2);
  // The second answer was already in the client's hands, so its request may reach the server's
  // record later than the completion reaches the test.
  ASSERT_TRUE(PumpLoop(2000, [&] { return server.Requests().size() == 2; }));
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_EQ(HttpRequestLine(server.Requests()[1]), "GET /two HTTP/1.1");
  // On a shared connection the client must not ask for the close, or the second request could not
  // use it.
  EXPECT_EQ(server.Requests()[0].find("Connection: close"), std::string::npos);
}

// The chunked pieces are cut at awkward places: inside the data of the first chunk, between the CR
// and the LF behind it, and between the last chunk's line and the blank line that ends the body.
TEST_F(HttpLoopTest, ChunkedAndUntilCloseBodies) {
  struct Row {
    const char* name;
    Step step;
    std::string body;
  } rows[] = {
      {"chunked, every part in a read of its own",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "5;name=value\r\nhel", "lo\r",
         "\n3\r\n" "abc\r\n", "0\r\n", "\r\n"}},
       "helloabc"},
      {"until the server closes",
       {{"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\npart one, ", "part two"}, true},
       "part one, part two"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new server for each row, so its lists of connections and requests start empty.
    ScriptHttpServer server([&](const std::string&, int) { return row.step; });
    Outcome out;
    Get(server.Url("/file"), &out);   // a connection of its own, gone when the request is
    ASSERT_TRUE(PumpLoop(3000, [&] { return out.done; }));
    EXPECT_EQ(out.error, 0) << out.errorText;
    // Without a length or chunks the close itself is the proper end of the body, so the request
    // counts as complete.
    EXPECT_TRUE(out.complete);
    EXPECT_EQ(out.body, row.body);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(server.Requests()[0].find("\r\nConnection: close\r\n"), std::string::npos);
  }
}

// After an answer that ends the connection, the next request in the queue needs a new one, whether
// or not the server closes its side. In the rows with serverCloses false the client must let go by
// itself, and it must not take stray bytes for the second answer.
TEST_F(HttpLoopTest, QueuedRequestsGoOnAfterAResponseThatEndsTheConnection) {
  struct Row {
    const char* name;
    std::string first;
    bool serverCloses;
    int32_t error;
  } rows[] = {
      {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok",
       true, 0},
      {"HTTP/1.0 keeps nothing open", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, 0},
      {"a status error", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", false,
       kHttpUnexpected},
      {"bytes after a closing response",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n",
       false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptHttpServer server([&](const std::string&, int index) {
      // The index runs on across connections, so the request that arrives on the second one gets
      // index 1 and the answer below.
      if (index == 0) return Step{{row.first}, row.serverCloses};
      return Step{{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond"}};
    });
    SharedClient client;
    Outcome first, second;
    Get(server.Url("/1"), &first, client.get());
    Get(server.Url("/2"), &second, client.get());
    ASSERT_TRUE(PumpLoop(3000, [&] { return first.done && second.done; }));
    EXPECT_EQ(first.error, row.error);
    if (row.error == 0) {
      EXPECT_EQ(first.body, "ok");
    }
    EXPECT_EQ(second.error, 0) << second.errorText;
    EXPECT_TRUE(second.complete);
    EXPECT_EQ(second.body, "second");
    EXPECT_EQ(server.Connections(), 2);
    // Exactly two, so /2 was not also written to the connection that was ending.
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(HttpRequestLine(server.Requests()[1]), "GET /2 HTTP/1.1");
  }
}

TEST_F(HttpLoopTest, RedirectsAreFollowedOnNewConnectionsAndTheirChainIsBounded) {
  ScriptHttpServer target([](const std::string& request, int) {
    if (HttpRequestLine(request) == "GET /final.zip HTTP/1.1")
      return Step{{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nmoved"}};
    return Step{{"HTTP/1.1 404 Not Found\r\n\r\n"}, true};
  });
  const std::string final = target.Url("/final.zip");
  ScriptHttpServer server([&](const std::string& request, int) {
    std::string line = HttpRequestLine(request);
    // The redirect has a body of its own, which must not show up in the result: the final body is
    // moved and not skip.
    if (line == "GET /old HTTP/1.1")
      return Step{{"HTTP/1.1 302 Found\r\nLocation: " + final + "\r\nContent-Length: 4\r\n\r\nskip"}};
    if (line == "GET /a HTTP/1.1") return Step{{"HTTP/1.1 301 Moved\r\nLocation: /b\r\n\r\n"}};
    if (line == "GET /b HTTP/1.1") return Step{{"HTTP/1.1 301 Moved\r\nLocation: /a\r\n\r\n"}};
    return Step{{"HTTP/1.1 404 Not Found\r\n\r\n"}, true};
  });

  Outcome moved;
  Get(server.Url("/old"), &moved);
  ASSERT_TRUE(PumpLoop(3000, [&] { return moved.done; }));
  EXPECT_EQ(moved.error, 0) << moved.errorText;
  EXPECT_TRUE(moved.complete);
  EXPECT_EQ(moved.body, "moved");
  // url follows the redirect and firstUrl does not; the file name comes from the address that
  // finally answered.
  EXPECT_EQ(moved.url, final);
  EXPECT_EQ(moved.firstUrl, server.Url("/old"));
  EXPECT_EQ(moved.fileName, "final.zip");
  EXPECT_EQ(target.Connections(), 1);

  // /a and /b point at each other. Neither redirects to itself, so only the bound on the number of
  // redirects ends the chain.
  Outcome loop;
  Get(server.Url("/a"), &loop);
  ASSERT_TRUE(PumpLoop(5000, [&] { return loop.done; }));
  EXPECT_EQ(loop.error, kHttpUnexpected);
  EXPECT_EQ(loop.errorText, "Unable to reach download URL.");
  EXPECT_FALSE(loop.complete);
  // One connection for /old, one for the first /a and one more for each redirect followed. The
  // redirect after the last permitted one is not followed and gives the error. The server may
  // count a connection a moment after the client has finished, hence the wait.
  ASSERT_TRUE(PumpLoop(2000, [&] { return server.Connections() == 1 + kHttpMaxRedirects + 1; }));
  EXPECT_EQ(server.Requests().size(), 1u + kHttpMaxRedirects + 1);
}

TEST_F(HttpLoopTest, ARedirectWithoutAPortConnectsToPort80) {
  ScriptHttpServer server([](const std::string&, int) {
    return Step{{"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1/x\r\n\r\n"}};
  });
  SharedClient client;
  Outcome out;
  Get(server.Url("/start"), &out, client.get());
  // The label names the peer while the connection is being made, so the port can be checked
  // without a server on it. It may still be null at first, which is tested before it is read.
  ASSERT_TRUE(PumpLoop(3000, [&] { return client->label && std::string(client->label) == "127.0.0.1:80"; }));
  PumpLoop(1000, [&] { return out.done; });   // whatever may listen on port 80 here
}

TEST_F(HttpLoopTest, ARefusedConnectCompletesEveryQueuedRequestOnce) {
  // The port stays 0, so the system picks a free one, and getsockname tells which. Closing the
  // socket without ever listening leaves a port where a connect is refused.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  close(probe);   // nothing listens there now
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x";

  SharedClient client;
  Outcome one, two, alone;
  Get(url, &one, client.get());
  Get(url, &two, client.get());
  Get(url, &alone);
  ASSERT_TRUE(PumpLoop(3000, [&] { return one.done && two.done && alone.done; }));
  // Turns the loop a little longer so that a completion delivered twice would be counted.
  PumpLoop(50);
  for (Outcome* o : {&one, &two, &alone}) {
    EXPECT_EQ(o->done, 1);
    EXPECT_FALSE(o->complete);
  }
  // Two and not three, because the request called alone has its own connection.
  EXPECT_EQ(client->completed, 2);
  EXPECT_EQ(client->queue, nullptr);
}

TEST_F(HttpLoopTest, CancellingTheFirstRequestLetsTheRestGoOnANewConnection) {
  ScriptHttpServer server([](const std::string& request, int) {
    if (HttpRequestLine(request) == "GET /slow HTTP/1.1") return Step{};   // never answered
    return Step{{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfast"}};
  });
  SharedClient client;
  Outcome slow, fast, later;
  Get(server.Url("/slow"), &slow, client.get());
  Get(server.Url("/fast"), &fast, client.get());
  Get(server.Url("/later"), &later, client.get());
  // Waits until /slow has really been sent, so the cancel below hits a request whose answer is
  // still owed by the server.
  ASSERT_TRUE(PumpLoop(3000, [&] { return server.Requests().size() == 1; }));
  client->CancelRequest(client->queue->next->next);   // one behind the first: only it goes
  // Checked without pumping: a cancel completes the request before it returns.
  EXPECT_EQ(later.done, 1);
  EXPECT_EQ(later.error, kHttpCancelled);
  // A null pointer means the request in front, here /slow. Its answer could still arrive on the
  // old connection and would be taken for the one to /fast, so /fast has to go out on a new
  // connection.
  client->CancelRequest(nullptr);
  EXPECT_EQ(slow.done, 1);
  EXPECT_EQ(slow.error, kHttpCancelled);
  ASSERT_TRUE(PumpLoop(3000, [&] { return fast.done; }));
  EXPECT_EQ(fast.body, "fast");
  EXPECT_EQ(server.Connections(), 2);
  EXPECT_EQ(client->completed, 3);
}

// A connection that closes too early gives error 0 but leaves complete false, so a caller has to
// look at both to know whether the whole body came. The error codes in the other rows are the
// parser's own.
TEST_F(HttpLoopTest, HostileResponsesEndTheRequestAndNeverHang) {
  struct Row {
    const char* name;
    Step step;
    int32_t error;
  } rows[] = {
      {"endless header line", {{"HTTP/1.1 200 OK\r\nX: " + std::string(200000, 'x')}}, kHttpNoMemory},
      {"garbage", {{std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n"}},
       kHttpBadStatus},
      {"chunk size overflow",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffff\r\n"}}, kHttpBadHeader},
      {"closed in the middle of a body",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this"}, true}, 0},
      {"chunked body cut off by the close",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"}, true}, 0},
      {"closed in the middle of the headers", {{"HTTP/1.1 200 OK\r\nContent-Le"}, true}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptHttpServer server([&](const std::string&, int) { return row.step; });
    Outcome out;
    Get(server.Url("/x"), &out);
    ASSERT_TRUE(PumpLoop(3000, [&] { return out.done; }));
    // Gives a second completion the chance to appear before done is checked.
    PumpLoop(20);
    EXPECT_EQ(out.done, 1);
    EXPECT_EQ(out.error, row.error) << out.errorText;
    EXPECT_FALSE(out.complete);
  }
}

// ---- Time-outs ----

// Short bounds for one test, the defaults back afterwards.
class ShortTimeouts {
public:
  ShortTimeouts(const char* connectSeconds, const char* readSeconds) {
    // The bounds are texts in seconds and may have a fraction, such as 0.4.
    SetConfig(kHttpConnectTimeoutSetting, connectSeconds, kConfigQorva, kConfigAny, false);
    SetConfig(kHttpReadTimeoutSetting, readSeconds, kConfigQorva, kConfigAny, false);
  }
  ~ShortTimeouts() {
    // Deletes the settings instead of writing earlier values back, so two of these objects should
    // not be alive at once: the first to go would take the other's bounds away.
    TheConfig().Delete(kHttpConnectTimeoutSetting, kConfigQorva, kConfigAny);
    TheConfig().Delete(kHttpReadTimeoutSetting, kConfigQorva, kConfigAny);
  }
};

// Whole milliseconds on the steady clock, which a change of the system time does not affect.
int Elapsed(std::chrono::steady_clock::time_point since) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - since)
                              .count());
}

// A peer that stops answering fails the request in front once, as timed out, after about the
// bound; the request queued behind it goes on over a new connection. One that keeps sending,
// however slowly, within the bound is waited for.
TEST_F(HttpLoopTest, ASilentServerTimesOutTheRequestInFrontAndTheNextGetsANewConnection) {
  // Only the read bound is short. The connect bound stays at 5 seconds, more than the 3 seconds
  // permitted below, so a pass shows that the read bound did the work.
  ShortTimeouts bounds("5", "0.4");
  const std::string next = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext";
  struct Row {
    const char* name;
    Step first;
  } rows[] = {
      {"accepts and never answers", Step{}},
      {"half a header, then nothing", Step{{"HTTP/1.1 200 OK\r\nContent-Le"}}},
      {"half a body, then nothing", Step{{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhalf"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptHttpServer server([&](const std::string&, int index) {
      return index == 0 ? row.first : Step{{next}};
    });
    SharedClient client;
    Outcome first, second;
    auto start = std::chrono::steady_clock::now();
    Get(server.Url("/silent"), &first, client.get());
    Get(server.Url("/next"), &second, client.get());
    ASSERT_TRUE(PumpLoop(5000, [&] { return first.done && second.done; }));
    int took = Elapsed(start);
    // Keeps the loop turning after both are done, so a late second completion would be counted.
    PumpLoop(50);
    EXPECT_EQ(first.done, 1);
    EXPECT_EQ(first.error, kHttpTimedOut);
    EXPECT_EQ(first.errorText, "timed out");
    EXPECT_FALSE(first.complete);
    // The bound is 400 ms; 350 leaves room for timer rounding, and the wide upper limit room for a
    // busy machine.
    EXPECT_GE(took, 350);
    EXPECT_LT(took, 3000);
    EXPECT_EQ(second.done, 1);
    EXPECT_EQ(second.error, 0) << second.errorText;
    EXPECT_EQ(second.body, "next");
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_EQ(client->completed, 2);
  }
}

TEST_F(HttpLoopTest, AServerTricklingWithinTheBoundIsWaitedFor) {
  // The whole answer takes longer than this bound of one second. It succeeds only if the time is
  // measured from the last bytes received and not from the start of the request.
  ShortTimeouts bounds("5", "1");
  ScriptHttpServer server([](const std::string&, int) {
    // About 1.4 s in all, never more than 0.2 s between two bytes.
    return Step{{"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n", "t", "r", "i", "c", "k", "l", "e"},
                false, 200};
  });
  Outcome out;
  auto start = std::chrono::steady_clock::now();
  Get(server.Url("/slow"), &out);
  ASSERT_TRUE(PumpLoop(5000, [&] { return out.done; }));
  // Seven pauses of 200 ms make about 1400 ms. Anything over 1000 shows that the exchange really
  // outlasted the bound, and 1100 keeps clear of rounding.
  EXPECT_GE(Elapsed(start), 1100);
  EXPECT_EQ(out.error, 0) << out.errorText;
  EXPECT_TRUE(out.complete);
  EXPECT_EQ(out.body, "trickle");
}

// A listener on 127.0.0.1 and a port the system chose, which *address names.
int LoopbackListener(int backlog, sockaddr_in* address) {
  // Returns the listening socket, which the caller has to close, or -1 with nothing left open.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof *address;
  // The order matters: the port is chosen at bind, and getsockname then writes it into *address
  // over the 0 that was passed in. The first step that fails skips the rest.
  if (bind(listener, reinterpret_cast<sockaddr*>(address), len) != 0 || listen(listener, backlog) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(address), &len) != 0) {
    close(listener);
    return -1;
  }
  return listener;
}

// A connect the peer's system never completes (its accept queue is full, so the handshake is
// dropped) fails the request in front as timed out.
TEST_F(HttpLoopTest, AConnectThatNeverCompletesTimesOut) {
  // The other way round from the silent server: here the connect bound is the short one.
  ShortTimeouts bounds("0.4", "5");
  sockaddr_in a;
  int listener = LoopbackListener(0, &a);
  ASSERT_GE(listener, 0);
  std::vector<int> fillers;
  // Nobody ever accepts, so with a backlog of 0 these few connects fill the queue. They are
  // non-blocking because a connect that finds the queue full would otherwise hold up the test
  // itself.
  for (int i = 0; i < 3; ++i) {
    int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  PumpLoop(50);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x";
  Outcome out;
  auto start = std::chrono::steady_clock::now();
  Get(url, &out);
  ASSERT_TRUE(PumpLoop(4000, [&] { return out.done; }));
  int took = Elapsed(start);
  EXPECT_GE(took, 350);
  EXPECT_LT(took, 3000);
  EXPECT_EQ(out.error, kHttpTimedOut);
  EXPECT_EQ(out.errorText, "timed out");
  // The fillers must stay open until the request has timed out; closing them earlier could make
  // room in the queue.
  for (int f : fillers) close(f);
  close(listener);
}

// Whatever a request's progress event does to the request or its connection, the request
// completes once, no event follows, and nothing touches it afterwards (the sanitizer build sees
// any use after free). A cancelled first request leaves the rest of the queue to a new
// connection; a destroyed connection cancels them.
TEST_F(HttpLoopTest, AProgressEventMayCancelItsRequestOrDestroyItsConnection) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
  struct Row {
    const char* name;
    std::vector<std::string> pieces;
    bool destroy;   // destroy the connection instead of cancelling the request
  } rows[] = {
      {"cancel at the last bytes, stray bytes behind them", {head + "helloworldHTTP/1.1"}, false},
      {"cancel in the middle of the body", {head + "hello", "world"}, false},
      {"destroy in the middle of the body", {head + "hello", "world"}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // In the first row "HTTP/1.1" follows the cancelled body. On a reused connection it would be
    // read as the start of the second answer, so the second request has to come in on a new
    // connection to get index 1.
    ScriptHttpServer server([&](const std::string&, int index) {
      if (index == 0) return Step{row.pieces};
      return Step{{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext"}};
    });
    SharedClient client;
    Outcome first, second;
    // Runs inside the client's handling of received bytes, at the point where the request and its
    // connection are still in use by the caller.
    first.onProgress = [&](HttpRequest* r) {
      if (row.destroy)
        client->Destroy();
      else
        r->connection->CancelRequest(r);
    };
    Get(server.Url("/first"), &first, client.get());
    Get(server.Url("/second"), &second, client.get());
    ASSERT_TRUE(PumpLoop(3000, [&] { return first.done && second.done; }));
    PumpLoop(50);
    EXPECT_EQ(first.done, 1);
    EXPECT_EQ(first.error, kHttpCancelled);
    // The request is cancelled at its first event, so the piece that follows must not cause
    // another.
    EXPECT_EQ(first.progress, 1);
    EXPECT_EQ(second.done, 1);
    // Destroying the connection takes the waiting request with it and opens nothing new.
    // Cancelling only the front request leaves the second to succeed on a second connection.
    if (row.destroy) {
      EXPECT_EQ(second.error, kHttpCancelled);
      EXPECT_EQ(server.Connections(), 1);
    } else {
      EXPECT_EQ(second.error, 0) << second.errorText;
      EXPECT_EQ(second.body, "next");
      EXPECT_EQ(server.Connections(), 2);
    }
    EXPECT_EQ(client->completed, 2);
  }
}

// A shared connection destroyed with requests still queued, from the loop or from a completion
// event, completes each of them once as cancelled, never connects again, and is deleted once its
// owner lets go (the sanitizer build checks that nothing leaks).
TEST_F(HttpLoopTest, DestroyingASharedConnectionCancelsWhatIsQueued) {
  for (bool fromEvent : {false, true}) {
    SCOPED_TRACE(fromEvent ? "from a completion event" : "from the loop");
    ScriptHttpServer server([&](const std::string&, int) {
      if (!fromEvent) return Step{};   // never answered
      return Step{{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none"}};
    });
    // Declared before the client and outside it, so it can still be read after the connection is
    // deleted.
    bool gone = false;
    auto* c = new TestClient;
    c->gone = &gone;
    // The test's own reference. It keeps c readable after Destroy, until the Release further down.
    c->Retain();
    // The first completion destroys the connection from inside its own event. The handler is
    // cleared first, because Destroy completes the other two requests and each of them would call
    // it again.
    if (fromEvent) {
      c->onCompleted = [](TestClient* self, HttpRequest*) {
        self->onCompleted = nullptr;
        self->Destroy();
      };
    }
    Outcome first, second, third;
    Get(server.Url("/1"), &first, c);
    Get(server.Url("/2"), &second, c);
    Get(server.Url("/3"), &third, c);
    if (fromEvent) {
      ASSERT_TRUE(PumpLoop(3000, [&] { return first.done; }));
    } else {
      ASSERT_TRUE(PumpLoop(3000, [&] { return server.Requests().size() == 1; }));
      c->Destroy();
    }
    // No pumping in between: Destroy must have completed the waiting requests before it returned.
    for (Outcome* o : {&second, &third}) {
      EXPECT_EQ(o->done, 1);
      EXPECT_EQ(o->error, kHttpCancelled);
    }
    EXPECT_EQ(first.done, 1);
    EXPECT_EQ(first.error, fromEvent ? 0 : kHttpCancelled);
    EXPECT_EQ(first.body, fromEvent ? "one" : "");
    EXPECT_EQ(c->queue, nullptr);
    EXPECT_EQ(c->completed, 3);
    // Gives back the last reference, so the deletion must have happened by the next line; c is not
    // used after this.
    c->Release();
    EXPECT_TRUE(gone);
    // A connect started by mistake would reach the server in this time and be counted.
    PumpLoop(50);
    EXPECT_EQ(server.Connections(), 1);
    // Only /1 was ever written: a request waits in the queue until the one before it is finished.
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

// ---- Against python3's http.server ----

TEST_F(HttpLoopTest, FilesFromPythonHttpServer) {
  TempDir dir;
  std::string world(200000, '\0');
  uint32_t x = 12345;
  // A linear congruential generator fills the file with the same bytes on each run. The unsigned
  // arithmetic wraps at 32 bits, and the top byte of each state is used: from 12345 the next state
  // is 3554416254, which gives 0xd3 as the first byte.
  for (char& c : world) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  dir.Write("world.zip", world);
  dir.Write("notes.txt", "hello notes\n");
  dir.Write("pages/index.html", "<html>pages</html>\n");
  PythonServer python(dir.path());
  ASSERT_GT(python.port(), 0) << "python3 -m http.server did not start";

  // Alone on a connection of its own, into the spilling temporary file.
  Outcome alone;
  // No SetBody here, so the data goes to the request's own body and BodyText reads it back from
  // there.
  auto* r = new TestRequest(&alone);
  ASSERT_TRUE(r->SetUrl(python.Url("/world.zip").c_str(), true));
  r->Start();

  // Queued together on one connection, which the server closes after every answer.
  SharedClient client;
  Outcome zip, notes, missing, pages;
  Get(python.Url("/world.zip"), &zip, client.get());
  auto* toFile = new TestRequest(&notes, true);
  ASSERT_TRUE(toFile->SetUrl(python.Url("/notes.txt").c_str(), true));
  // Opened for reading and writing and handed to the request, which gives it back to the Outcome
  // at completion because keepFile is set.
  FILE* f = fopen(dir.Sub("downloaded.txt").c_str(), "w+");
  ASSERT_NE(f, nullptr);
  toFile->SetOutputFile(f);
  toFile->SetConnection(client.get());
  toFile->Start();
  Get(python.Url("/missing"), &missing, client.get());
  // A directory asked for without its slash: the server answers with a redirect to /pages/, which
  // the checks on url and fileName rely on.
  Get(python.Url("/pages"), &pages, client.get());

  ASSERT_TRUE(PumpLoop(10000, [&] { return AllDone({&alone, &zip, &notes, &missing, &pages}); }));
  for (Outcome* o : {&alone, &zip}) {
    EXPECT_EQ(o->error, 0) << o->errorText;
    EXPECT_TRUE(o->complete);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not 200000 bytes.
    EXPECT_TRUE(o->body == world) << o->body.size() << " bytes";
    EXPECT_EQ(o->fileName, "world.zip");
    EXPECT_GT(o->progress, 1);
    EXPECT_EQ(o->lastReceived, world.size());
  }
  EXPECT_TRUE(notes.complete);
  EXPECT_EQ(notes.fileName, "notes.txt");
  ASSERT_NE(notes.file, nullptr);
  // Closing writes out what the stream still buffers, so it has to come before the file is read
  // back by name.
  fclose(notes.file);
  EXPECT_EQ(vorntest::ReadFile(dir.Sub("downloaded.txt")), "hello notes\n");
  EXPECT_EQ(missing.error, kHttpUnexpected);
  EXPECT_EQ(missing.errorText, "HTTP server returned unexpected status: 404 File not found");
  EXPECT_EQ(pages.error, 0) << pages.errorText;
  EXPECT_EQ(pages.url, python.Url("/pages/"));
  EXPECT_EQ(pages.body, "<html>pages</html>\n");
  EXPECT_EQ(pages.fileName, ".html");
  // The redirect counts as part of one request, so /pages adds one and not two; the request called
  // alone is not on this connection.
  EXPECT_EQ(client->completed, 4);
}

// ---- "https" over TLS, against python3's ssl ----

class HttpsTest : public HttpLoopTest {
protected:
  // Run once for the whole suite, so the certificates and the files are made once and shared by
  // its tests.
  static void SetUpTestSuite() {
    files = new TlsFiles;
    site = new TempDir;
    std::string world(200000, '\0');
    uint32_t x = 777;
    for (char& c : world) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    site->Write("world.zip", world);
    site->Write("notes.txt", "secret notes\n");
  }
  static void TearDownTestSuite() {
    delete site;
    delete files;
  }
  void SetUp() override {
    ASSERT_TRUE(files->ok()) << "the openssl tool could not make the test certificates";
    // Makes the test authority the one to trust. A test that needs a different store changes the
    // setting itself.
    SetConfig(kTlsCaFileSetting, files->Path("ca.pem").c_str(), kConfigQorva, kConfigAny, false);
  }
  void TearDown() override {
    // Removed before the base class finishes, so that later tests do not inherit the test
    // authority.
    TheConfig().Delete(kTlsCaFileSetting, kConfigQorva, kConfigAny);
    HttpLoopTest::TearDown();
  }
  // A TLS server of the site with the named certificate ("local", "other", "self").
  static std::unique_ptr<PythonServer> Serve(const std::string& cert) {
    auto server = std::make_unique<PythonTlsServer>(site->path(), *files, cert);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns something.
    EXPECT_GT(server->port(), 0) << "the python3 TLS server did not start";
    return server;
  }
  static std::string World() { return vorntest::ReadFile(site->Sub("world.zip")); }

  static TlsFiles* files;
  static TempDir* site;
};

TlsFiles* HttpsTest::files = nullptr;
TempDir* HttpsTest::site = nullptr;

// The same server is addressed once by name and once by number, so its certificate has to be valid
// for both localhost and 127.0.0.1.
TEST_F(HttpsTest, FilesComeOverTlsFromAServerWhoseCertificateIsTrustedAndNamedForTheHost) {
  auto server = Serve("local");
  SharedClient client;
  Outcome byName, byAddress, alone;
  Get(server->Url("/world.zip", "https://localhost"), &byName, client.get());
  Get(server->Url("/notes.txt", "https://127.0.0.1"), &byAddress, client.get());
  Get(server->Url("/notes.txt", "https://localhost"), &alone);
  ASSERT_TRUE(PumpLoop(10000, [&] { return AllDone({&byName, &byAddress, &alone}); }));
  EXPECT_EQ(byName.error, 0) << byName.errorText;
  EXPECT_TRUE(byName.complete);
  EXPECT_TRUE(byName.body == World()) << byName.body.size() << " bytes";
  // Progress counts bytes of the file, not the encrypted bytes that carried them.
  EXPECT_EQ(byName.lastReceived, 200000u);
  for (Outcome* o : {&byAddress, &alone}) {
    EXPECT_EQ(o->error, 0) << o->errorText;
    EXPECT_TRUE(o->complete);
    EXPECT_EQ(o->body, "secret notes\n");
  }
}

TEST_F(HttpsTest, ARedirectFromHttpToHttpsIsFollowedOverTls) {
  auto secure = Serve("local");
  const std::string target = secure->Url("/notes.txt", "https://localhost");
  // Answers whatever it is asked with the redirect, so the notes can only have come from the TLS
  // server.
  ScriptHttpServer plain([&](const std::string&, int) {
    return Step{{"HTTP/1.1 301 Moved Permanently\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n"}};
  });
  Outcome out;
  Get(plain.Url("/notes.txt"), &out);
  ASSERT_TRUE(PumpLoop(10000, [&] { return out.done; }));
  EXPECT_EQ(out.error, 0) << out.errorText;
  EXPECT_TRUE(out.complete);
  EXPECT_EQ(out.body, "secret notes\n");
  EXPECT_EQ(out.url, target);
  EXPECT_EQ(out.firstUrl, plain.Url("/notes.txt"));
}

// A server that cannot prove it is the host asked for fails the request with a TLS error, and
// the request never reaches it; the request queued behind gets a connection of its own.
TEST_F(HttpsTest, CertificatesThatDoNotProveTheHostAreRefused) {
  struct Row {
    const char* name;
    const char* cert;
    bool trustTestAuthority;
    const char* why;
  } rows[] = {
      {"made out to another name", "other", true, "hostname mismatch"},
      {"self-signed, not in the store", "self", true, "self-signed certificate"},
      {"from an authority the store does not hold", "local", false,
       "unable to get local issuer certificate"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The setting is written or removed for each row, because the row before may have left it the
    // other way. Without it the certificate named local, good in the other tests, has no known
    // issuer.
    if (row.trustTestAuthority)
      SetConfig(kTlsCaFileSetting, files->Path("ca.pem").c_str(), kConfigQorva, kConfigAny, false);
    else
      TheConfig().Delete(kTlsCaFileSetting, kConfigQorva, kConfigAny);
    auto server = Serve(row.cert);
    SharedClient client;
    Outcome first, second;
    Get(server->Url("/notes.txt", "https://localhost"), &first, client.get());
    Get(server->Url("/world.zip", "https://localhost"), &second, client.get());
    ASSERT_TRUE(PumpLoop(10000, [&] { return first.done && second.done; }));
    // The second request meets the same certificate on its own connection, so it must fail in the
    // same way and not slip through after the first.
    for (Outcome* o : {&first, &second}) {
      EXPECT_EQ(o->done, 1);
      EXPECT_EQ(o->error, kHttpSecureFailed);
      EXPECT_NE(o->errorText.find("TLS with localhost failed: the server's certificate is refused"),
                std::string::npos) << o->errorText;
      EXPECT_NE(o->errorText.find(row.why), std::string::npos) << o->errorText;
      EXPECT_EQ(o->body, "");
    }
    EXPECT_EQ(client->completed, 2);
  }
}

// "https" addresses whose server does not speak TLS: what goes out is a TLS handshake, never the
// request, and the request fails once, with a TLS error or as timed out, without a second try.
TEST_F(HttpsTest, AnHttpsRequestNeverGoesOutInPlain) {
  ShortTimeouts bounds("5", "0.4");
  struct Row {
    const char* name;
    std::string reply;   // written after the first bytes came
    bool hold;           // then keeps the connection open until the client closes it
    int32_t error;
    const char* text;
  } rows[] = {
      {"answers in plain HTTP", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nplain", false,
       kHttpSecureFailed, "TLS with 127.0.0.1 failed: "},
      {"closes at once", "", false, kHttpSecureFailed,
       "TLS with 127.0.0.1 failed: the server closed the connection"},
      {"never answers", "", true, kHttpTimedOut, "timed out"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sockaddr_in a;
    int listener = LoopbackListener(4, &a);
    ASSERT_GE(listener, 0);
    // Written by the peer thread and read by the test only after the join, so it needs no lock.
    std::string received;
    std::atomic<int> accepted{0};
    std::atomic<bool> stop{false};
    std::thread peer([&] {
      while (!stop) {
        // Polls in steps of 10 ms so that the thread notices stop soon; a plain accept could block
        // for good.
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        // Only the first connection is read and answered. Later ones are closed at once but still
        // counted, which is how a second try would be seen.
        if (++accepted == 1) {
          pollfd q{fd, POLLIN, 0};
          char buf[4096];
          if (poll(&q, 1, 3000) > 0) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n > 0) received.assign(buf, static_cast<size_t>(n));
          }
          // MSG_NOSIGNAL keeps a client that has already gone from ending the test program with
          // SIGPIPE. With hold set, the loop below then waits for recv to return 0, the sign that
          // the client closed its side; -1 only means that nothing has arrived yet.
          send(fd, row.reply.data(), row.reply.size(), MSG_NOSIGNAL);
          while (row.hold && !stop && recv(fd, buf, sizeof buf, MSG_DONTWAIT) != 0) usleep(5000);
        }
        close(fd);
      }
    });
    Outcome out;
    // The path holds a word that can be searched for in the bytes received, to show that the
    // request did not leave unencrypted.
    Get("https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/secret?token=1", &out);
    // EXPECT and not ASSERT: leaving the function here would destroy a thread that has not been
    // joined, and that ends the program.
    EXPECT_TRUE(PumpLoop(5000, [&] { return out.done; }));
    PumpLoop(100);
    stop = true;
    // The thread uses the listener and the local variables, so it has to be finished before the
    // socket is closed or received is read.
    peer.join();
    close(listener);
    EXPECT_EQ(out.done, 1);
    EXPECT_EQ(out.error, row.error) << out.errorText;
    // Found at position 0 means that the message begins with this text; what follows may vary.
    EXPECT_EQ(out.errorText.find(row.text), 0u) << out.errorText;
    EXPECT_EQ(out.body, "");
    EXPECT_EQ(accepted, 1);
    // Must hold before the first byte is looked at below.
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0], '\x16') << "a TLS handshake record";
    EXPECT_EQ(received.find("secret"), std::string::npos);
    EXPECT_EQ(received.find("GET"), std::string::npos);
  }
}

TEST_F(HttpLoopTest, AnHttpsAddressWithoutAPortConnectsToPort443) {
  SharedClient client;
  Outcome out;
  Get("https://127.0.0.1/x", &out, client.get());
  // Without a port in the address the scheme decides: 443 here, where plain http gave 80 in the
  // test further up.
  EXPECT_TRUE(PumpLoop(3000, [&] { return client->label && std::string(client->label) == "127.0.0.1:443"; }));
  PumpLoop(1000, [&] { return out.done; });   // whatever may listen on that port here
}

}  // namespace
