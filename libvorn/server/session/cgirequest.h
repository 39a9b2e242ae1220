// The request of a world server started behind a web server (-cgi): the CGI environment's
// method, content type and length, cookies and query, and the posted body read from standard
// input, urlencoded or multipart (with file uploads). The CGI run (cgilink.cpp) reads it once and
// hands cookies and parameters to the world's /CGI object.
#pragma once

#include <cstdint>
#include <cstdio>

// The environment texts a request is read from (null: unset).
struct CgiEnvironment {
  const char* method = nullptr;        // REQUEST_METHOD
  const char* contentLength = nullptr; // CONTENT_LENGTH
  const char* contentType = nullptr;   // CONTENT_TYPE
  const char* cookie = nullptr;        // HTTP_COOKIE
  const char* query = nullptr;         // QUERY_STRING
  // The process's own environment.
  static CgiEnvironment FromProcess();
};

// The largest body a request may post: the "cgi-max-body" setting of the wendrake kind (system
// and user levels only), 16 MiB by default.
uint64_t CgiMaxBody();

class CGI {
public:
  CGI();
  virtual ~CGI();
  CGI(const CGI&) = delete;
  CGI& operator=(const CGI&) = delete;

  // Reads the request from the environment and the body from in (never more than the declared
  // length, and never a length beyond maxBody). False for a malformed request, after an error
  // line through PrintError (none for a content type that is neither form kind).
  bool ReadRequest(const CgiEnvironment& env, FILE* in);
  bool ReadRequest(FILE* in) { return ReadRequest(CgiEnvironment::FromProcess(), in); }

  // The error lines of the reader; standard error by default (flushed).
  virtual void PrintError(const char* text);
  // A posted file (positioned at its start, size bytes) of the form field; *out receives the
  // field's value as a malloc'ed text. False when the file cannot be kept; the caller closes it.
  virtual bool AddUpload(FILE* file, const char* fileName, const char* fieldName, char** out);

  // SCRIPT_NAME and REMOTE_USER, read on first use ("" when unset).
  const char* ScriptName();
  const char* RemoteUser();

  char* cookies = nullptr;   // HTTP_COOKIE ("" when unset)
  char* query = nullptr;     // QUERY_STRING, the urlencoded body, or the text of a multipart body
  uint64_t maxBody;          // CgiMaxBody() at construction

protected:
  void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
  bool ParseMultipart(FILE* in, int64_t length, const char* boundary);
  char* scriptName = nullptr;
  char* remoteUser = nullptr;
};

// The request of a world's CGI run: uploads become resources of the world ("[0x…]" references of
// resource files), a file field with no file chosen the empty text.
class VornCGI : public CGI {
public:
  bool AddUpload(FILE* file, const char* fileName, const char* fieldName, char** out) override;
};
