// The HTTP/1.1 client: GET and HEAD over TCP, or over TLS for "https" addresses (tlssession.h),
// redirects, bodies with a length, until the connection closes, or chunked, delivered into
// memory, a spilling temporary file or the caller's file, with bounds on the time a connect and a
// silent server may take. World downloads, files fetched for world code and the client's web
// resources use it.
// An HttpRequest is one URL and its response; an HttpClient is one connection on the select loop
// that carries a queue of requests, strictly one after the other.
#pragma once

#include <cstdint>

#include "libvorn/net/clisock.h"
#include "libvorn/utils/callback.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/url.h"

class HttpClient;
class TlsSession;

// The type of the messages that carry raw response bytes from HttpClient::ReadMsg to HandleMsg,
// and raw request bytes through HttpClient::WriteMsg. Never framed, never on a binary link.
inline constexpr uint16_t kMsgHttpBytes = 76;

// HttpRequest::error. The texts that go with them are in httpcli.cpp.
enum : int32_t {
  kHttpNoError = 0,
  kHttpBadStatus = 1,        // the status line has the wrong shape
  kHttpBadHeader = 2,        // a header line without ':', an unparsable value, a bad chunk size
  kHttpBadVersion = 3,       // HTTP major version above 1
  kHttpNoMemory = 4,         // a header line or block past its bound, or memory ran out
  kHttpCancelled = 6,        // HttpClient::CancelRequest
  kHttpUnexpected = 7,       // a status not accepted, a redirect that cannot be followed
  kHttpRedirecting = 8,      // internal: a 301 or 302 is being followed
  kHttpTimedOut = 9,         // no connection within the connect bound, or no byte within the
                             // read bound ("timed out")
  kHttpSecureFailed = 10,    // "https": TLS cannot be set up, the handshake or the server's
                             // certificate check failed, or a record did not decode
};

// HttpRequest::method
enum : int32_t { kHttpGet = 0, kHttpHead = 1 };

// Bounds on what a server may make the client hold. A header block (status line and headers, or
// a trailer) and a chunk-size line longer than kHttpMaxHeaderBytes, or a block of more than
// kHttpMaxHeaderLines lines, end the request with kHttpNoMemory; a chain of more than
// kHttpMaxRedirects redirects ends it with kHttpUnexpected.
inline constexpr int32_t kHttpMaxHeaderBytes = 64 * 1024;
inline constexpr int32_t kHttpMaxHeaderLines = 1000;
inline constexpr int32_t kHttpMaxRedirects = 10;

// The time-outs, settings of the "qorva" kind in seconds (a fraction allowed): how long a connect
// may take, and how long a connection that owes bytes (a reply to a sent request) may stay
// silent between two of them. A value that is not a positive number below a day gives the
// default. Read at every connect.
inline constexpr char kHttpConnectTimeoutSetting[] = "http-connect-timeout";
inline constexpr char kHttpReadTimeoutSetting[] = "http-read-timeout";
inline constexpr int32_t kHttpConnectTimeoutMs = 30 * 1000;
inline constexpr int32_t kHttpReadTimeoutMs = 60 * 1000;

// Names of the headers the client acts on, by HttpHeader::index.
enum : int32_t {
  kHttpHdrConnection = 0,
  kHttpHdrContentEncoding = 1,
  kHttpHdrContentLength = 2,
  kHttpHdrContentType = 3,
  kHttpHdrLocation = 4,
  kHttpHdrTransferEncoding = 5,
};

// One header of a response. Lines with the same name are merged into the first one's value
// ("old, new").
struct HttpHeader {
  HttpHeader() = default;
  ~HttpHeader();   // frees the texts and every header chained behind next
  HttpHeader(const HttpHeader&) = delete;
  HttpHeader& operator=(const HttpHeader&) = delete;

  char* name = nullptr;    // malloc'ed, upper-cased
  char* value = nullptr;   // malloc'ed, leading white space removed
  HttpHeader* next = nullptr;
  int32_t index = -1;      // kHttpHdr*, -1 for any other name
};

// One element of a parsed header value: a word (token or quoted string) with its parameters.
class HttpToken {
public:
  HttpToken() = default;
  ~HttpToken();    // frees the text and every token chained behind next
  HttpToken(const HttpToken&) = delete;
  HttpToken& operator=(const HttpToken&) = delete;

  // Reads one word at *p: white space skipped, then a quoted string ('\' quotes the next byte)
  // or a run of characters up to a separator, then white space skipped; *p moves past it.
  // *word receives a malloc'ed copy (caller frees; "" for an empty run). False, with *word null
  // and *p where the word began, for a quoted string without its closing quote or short memory.
  static bool ParseWord(const char** p, char** word);
  // After the word: parameters "; name[=value]" into params (an absent value is ""). False when
  // a word fails; *p then stands where that word began.
  bool ParseParams(const char** p);
  // A comma-separated list of words with parameters, white space after it skipped. Returns the
  // first token (caller deletes; the rest hang on next) or null when a word fails; *p stands
  // where parsing stopped, which the caller checks for the end of the value.
  static HttpToken* ParseList(const char** p);

  char* text = nullptr;
  ParamList params;
  int32_t number = 0;
  HttpToken* next = nullptr;
};

// One URL and its response. Created with new by its owner, configured, started; from then on
// the connection owns it: it completes exactly once (success, error, cancel or connection loss:
// Event_HttpRequestCompleted), and the connection deletes it right after that event. Read status,
// error, body and fileName inside the handler. Never delete a started request yourself; cancel
// it through its connection. Any of its events may cancel it or end its connection: the
// connection then stops using it, and deletes it once the code that raised the event returns.
class HttpRequest : public ClassyCallbackCleanup {
public:
  // No URL, GET, no connection, no body sink, expecting a status line, contentLength -1.
  HttpRequest();
  // Frees the headers, texts and tokens; deletes a body sink that is not ownBody; drops the
  // reference on the connection.
  ~HttpRequest() override;
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // The response is complete or the request failed; the request is deleted after this returns.
  virtual void Event_HttpRequestCompleted() {}
  // Body bytes arrived for a response that announced its length.
  virtual void Event_DownloadProgress(const char* name, uint32_t total, uint32_t received) {
    (void)name, (void)total, (void)received;
  }

  // urlText (and with alsoFirst firstUrlText) becomes a copy of text, and url its parse. False
  // for anything but "http://" and "https://", and for a host or port
  // that is empty or holds control characters, blanks or '@', which could not go into the
  // request's Host line as they are; url is then empty.
  bool SetUrl(const char* text, bool alsoFirst);
  // The body goes to f, which the request owns from now on (closed when the request dies unless
  // taken back with ReleaseOutputFile).
  void SetOutputFile(FILE* f);
  // Writes out buffered body bytes and hands the file back, not closed and not rewound.
  FILE* ReleaseOutputFile();
  // Makes sink the body sink; the request deletes it when it dies. Call before Start.
  void SetBody(StringEditor* sink);
  // Makes the request use an existing connection (one more reference on it). Call before Start.
  void SetConnection(HttpClient* client);
  // Queues the request. Without a connection it makes its own, which asks the server to close
  // after this response and goes away when the request is done; without a body sink the body
  // goes to ownBody, which spills into a temporary file. The request may complete (and be
  // deleted) before Start returns, for instance when the connect is refused at once.
  void Start();
  // As Start for a request that is already queued: it is sent again when it is first in line.
  void Send();

  // The response state back to "expecting a status line": headers, status, tokens, flags and
  // counters cleared, error 0, method GET. url, urlText, firstUrlText and the body sink stay.
  void ResetResponse();
  // One header line ("Name: value"); merges a repeated name. False (error set) without ':' or
  // when memory runs out.
  bool AddHeaderLine(const char* text);
  // Acts on the headers, in order, at the end of the header block; stops at the first that fails
  // (error set) or at the Location of a redirect. True when none failed.
  bool ParseHeaders();
  // Acts on one header (see httpcli.cpp for what each known one does); false with error set.
  bool ParseHeader(HttpHeader* header);
  // fileName from the URL's last path component and the content type (".html", ".txt").
  void MakeFileName();
  // The first header of the name (upper-cased), or null.
  HttpHeader* FindHeader(const char* upperName) const;

  Url url;
  int32_t method;
  HttpClient* connection;    // one reference held
  bool connectionClose;      // send "Connection: close"; also set by a response that closes
  StringEditor* body;        // ownBody or the owner's sink (owned by the request)
  bool complete;
  bool sent;                 // the request text went out on the current connection
  bool expectStatus;
  bool readingHeaders;
  bool readingBody;
  bool expectChunkSize;
  bool readingTrailer;
  StringEditor line;         // the protocol line being assembled across reads
  HttpHeader* headers;
  bool chunked;
  int32_t contentLength;     // -1 when none was announced
  int32_t chunkSize;
  int64_t bodyReceived;      // 64-bit: bodies without a length may pass 2 GiB
  int32_t chunkReceived;
  char* urlText;             // the URL now fetched (malloc'ed)
  char* firstUrlText;        // the URL first asked for, kept across redirects
  int32_t httpMajor, httpMinor, statusCode;
  char* statusText;          // reason text after the code, "" when none
  HttpToken* contentType;
  HttpToken* contentEncoding;   // kept, not acted on
  StringToFile ownBody;
  StringEditor errorText;
  int32_t error;             // kHttp*
  StringEditor fileName;     // suggested file name of the body; always terminated
  HttpRequest* next;         // the connection's queue
  int32_t redirects;         // redirects followed so far
  int32_t headerBytes;       // bytes of the header block or trailer being read
  int32_t headerLines;       // lines of it
  bool lineWaiting;          // line holds a whole header line; the next byte tells if it folds
  int32_t pins;              // calls on the stack that still use the request after its events
  bool ended;                // completed (events raised); deleted once no pin is left
};

// One connection carrying a queue of requests to one host and port at a time. Created with new;
// each queued request holds a reference on it. An owner that shares one among its requests ends
// it with Destroy: every request still queued then completes with kHttpCancelled, and nothing
// connects again. Completion events run from the loop (HandleMsg, Event_NetDown) or from the
// calls below, with the connection pinned, so a handler may queue or cancel requests, destroy
// the connection and drop references freely.
class HttpClient : public ClientSocket {
public:
  HttpClient();
  // Deletes every request still queued (no events), then the connection.
  ~HttpClient() override;

  void HandleMsg(NetMsg* msg) override;
  void Event_NetUp() override;
  void Event_NetDown() override;
  // One read of at most 1023 bytes; true when bytes were handled and the connection is still
  // wanted, false when the read would block, the connection ended or went away.
  bool ReadMsg() override;
  // kMsgHttpBytes is written raw, type 0 closes, any other type is reported and dropped. True
  // while the connection is open.
  bool WriteMsg(NetMsg* msg) override;
  // Runs for every request this connection completes, after the request's own event.
  virtual void Event_HttpRequestCompleted(HttpRequest* request) { (void)request; }

  // Appends the request (taking a reference for it when it has no connection yet), clears its
  // sent flag and sends or connects as needed. May complete requests before it returns.
  void Enqueue(HttpRequest* request);
  // Clears the request's sent flag and sends or connects as needed.
  void Resend(HttpRequest* request);
  // Ends a queued request (null: the first) with kHttpCancelled: the connection's event, the
  // request's, then its deletion. Cancelling the first also closes the connection, and the rest
  // of the queue continues on a new one. A request not in the queue is left alone.
  void CancelRequest(HttpRequest* request);
  // Sends the first request when the connection suits it, else connects (or reconnects) for it;
  // with the queue empty the connection is shut down.
  void SendNext();
  // The request text for r, appended to out.
  static void BuildRequest(HttpRequest* r, StringEditor& out);

  // The response parser: feeds bytes[*offset, count) to r and advances *offset, until the bytes
  // are used up, the response is complete, or it failed (r->error). Stops early, leaving bytes,
  // only at the end of a redirect's header block. Never touches a connection.
  static void ParseResponse(HttpRequest* r, const char* bytes, uint32_t count, uint32_t* offset);
  // One status line; sets r's version, status, error and phase flags.
  static void ParseStatus(HttpRequest* r, const char* text);

  bool closing;          // the connection carries no more requests after the current response
  HttpRequest* queue;
  char* host;            // target of the current connection (malloc'ed), null when none
  char* port;            // its port text, "80" ("443" for "https") when the URL had none
  bool autoDestroy;      // made by HttpRequest::Start for one request: destroyed once idle

private:
  bool SameTarget(const HttpRequest* r) const;
  void Unlink(HttpRequest* r);
  void Complete(HttpRequest* r);
  void DropConnection();
  void ForgetTarget();
  bool FailUnreachable(HttpRequest* r);
  void CancelQueue();
  static void Dispose(HttpRequest* r);

  // The time-out watch: while connecting, and while a sent request waits for its reply, a
  // one-shot timer checks how long the connection has been silent.
  void UpdateWait();
  void WaitTimerFired();
  // Fails the request in front with code and text, closes the connection, and lets the rest of
  // the queue go on over a new one.
  void FailFront(int32_t code, const char* text);

  // "https" targets: every byte goes through the TLS session, and nothing is sent before its
  // handshake and certificate check are done.
  bool CanSend() const;
  void SendBytes(const void* bytes, uint32_t count);
  void FlushTls();
  bool ReceiveTls(const char* bytes, uint32_t count);
  void DeliverPlain(const char* bytes, uint32_t count);

  TlsSession* tls;       // the session of a connection to an "https" target, else null
  bool secure;           // the current target is "https"

  ClassyTimer<HttpClient> waitTimer;
  int waitPhase;         // what the connection waits for now (none, the connect, bytes)
  int64_t waitSince;     // monotonic ms: when the phase began or the last byte came
  int32_t connectBoundMs, readBoundMs;
  bool netUp;            // the current connection came up (Event_NetUp since the last connect)
  bool dropping;         // this connection is being closed on purpose, not lost
  bool inSendNext;       // SendNext is on the stack: a nested call only asks for another pass
  bool sendAgain;
  uint32_t generation;   // counts connections ended, so HandleMsg sees its bytes go stale
};
