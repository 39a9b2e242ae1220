// The client side of one TLS connection, over buffers in memory: the connection moves the raw
// bytes on its socket as it always does, and this turns them into plain bytes and back. The HTTP
// client uses it for "https" addresses. The server's certificate must chain to the system's
// trusted store (or to the extra certificates the "https-ca-file" setting names) and be made out
// to the host asked for; nothing plain goes out before that check has passed.
#pragma once

#include <cstdint>

#include "libvorn/utils/streditor.h"

// A file of extra trusted certificates (PEM), a setting of the "qorva" kind read from the system
// and user levels only: a world's or the working directory's files cannot add trust.
inline constexpr char kTlsCaFileSetting[] = "https-ca-file";

// TlsSession::Receive
enum : int {
  kTlsGoOn = 0,     // the bytes were taken; more may follow
  kTlsFailed = 1,   // the handshake or the record layer failed: Error() says how
  kTlsClosed = 2,   // the server ended the session
};

class TlsSession {
public:
  TlsSession();
  ~TlsSession();   // frees the session (no closing alert is sent)
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Starts the handshake with a server that must prove to be host (a name or an IP address); the
  // first bytes to send wait in the output. False, with Error() set, when the TLS library or the
  // trusted certificates cannot be loaded, or host is empty.
  bool Start(const char* host);
  // Raw bytes from the server. Plain bytes they carry are appended to plain (once Ready). Bytes
  // the handshake answers with wait in the output.
  int Receive(const char* bytes, uint32_t count, StringEditor* plain);
  // Encrypts plain bytes into the output; only once Ready (false otherwise, or on failure, with
  // Error() set).
  bool Send(const char* bytes, uint32_t count);
  // Moves every byte waiting to go to the server to the end of out; false when memory ran out.
  bool TakeOutput(StringEditor* out);
  // The handshake is done and the server's certificate passed the checks.
  bool Ready() const { return ready_; }
  // What failed, "" while nothing did.
  const char* Error() const { return error_.buffer ? error_.buffer : ""; }

private:
  void Fail(const char* what);
  bool Handshake();

  struct ssl_st* ssl_;
  struct bio_st* in_;    // raw bytes from the server (owned by ssl_)
  struct bio_st* out_;   // raw bytes for the server (owned by ssl_)
  bool ready_;
  StringEditor host_;
  StringEditor error_;
};
