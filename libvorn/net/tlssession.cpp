// One client TLS session on memory buffers, and the one context every session of the process
// shares: the system's trusted store plus the configured extra certificates, peers verified,
// TLS 1.2 at least.
#include "libvorn/net/tlssession.h"

#include <arpa/inet.h>

#include <cstring>

#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/lazylib.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace {

// The TLS library is opened on the first "https" connection (lazylib.h). The macros of its
// headers that the code would use (SSL_set_tlsext_host_name, SSL_CTX_set_min_proto_version,
// BIO_pending) are spelled as the control calls they stand for.
#define VORN_SSL_CALLS(X) X(TLS_client_method) X(SSL_CTX_new) X(SSL_CTX_free) \
   X(SSL_CTX_set_verify) X(SSL_CTX_set_default_verify_paths) X(SSL_CTX_load_verify_locations) \
   X(SSL_CTX_ctrl) X(SSL_new) X(SSL_free) X(SSL_set_bio) X(SSL_set_connect_state) \
   X(SSL_do_handshake) X(SSL_read) X(SSL_write) X(SSL_get_error) X(SSL_ctrl) X(SSL_set1_host) \
   X(SSL_get0_param) X(SSL_get_verify_result)
VORN_LAZY_CALLS(SslCalls, Ssl, VORN_SSL_SONAME, VORN_SSL_CALLS)

#define VORN_CRYPTO_CALLS(X) X(BIO_new) X(BIO_s_mem) X(BIO_read) X(BIO_write) \
   X(BIO_ctrl_pending) X(ERR_get_error) X(ERR_clear_error) X(ERR_error_string_n) \
   X(X509_verify_cert_error_string) X(X509_VERIFY_PARAM_set1_ip_asc)
VORN_LAZY_CALLS(CryptoCalls, Crypto, VORN_CRYPTO_SONAME, VORN_CRYPTO_CALLS)

// One read of plain bytes from the session.
constexpr int kPlainChunk = 4096;

// The shared context, made again when the extra certificate file named by the setting changes.
struct SharedContext {
  SSL_CTX* ctx = nullptr;
  StringEditor caFile;   // the setting it was made with ("" none)
};

SharedContext& Context() {
  static SharedContext* shared = new SharedContext;   // lives as long as the process
  return *shared;
}

bool IsIpAddress(const char* host) {
  unsigned char a[16];
  return inet_pton(AF_INET, host, a) == 1 || inet_pton(AF_INET6, host, a) == 1;
}

// The library's oldest queued error as text, "" when none; the queue is emptied.
void AppendLibraryError(const CryptoCalls* crypto, StringEditor* out) {
  unsigned long code = crypto->ERR_get_error();
  if (code) {
    char text[256];
    crypto->ERR_error_string_n(code, text, sizeof text);
    out->Format(": %s", text);
  }
  crypto->ERR_clear_error();
}

}  // namespace

TlsSession::TlsSession() : ssl_(nullptr), in_(nullptr), out_(nullptr), ready_(false) {}

TlsSession::~TlsSession() {
  if (ssl_) Ssl()->SSL_free(ssl_);
}

void TlsSession::Fail(const char* what) {
  error_.Empty();
  const char* host = host_.Terminate();
  error_.Format("TLS with %s failed: %s", host ? host : "", what);
  if (const CryptoCalls* crypto = Crypto()) AppendLibraryError(crypto, &error_);
  error_.Terminate();
}

bool TlsSession::Start(const char* host) {
  host_.Empty();
  host_.Append(host ? host : "");
  const SslCalls* ssl = Ssl();
  const CryptoCalls* crypto = Crypto();
  if (!ssl || !crypto) {
    Fail("the TLS library cannot be loaded");
    return false;
  }
  if (ssl_ || !host || !*host) {
    Fail(ssl_ ? "already started" : "no host name");
    return false;
  }
  crypto->ERR_clear_error();
  SharedContext& shared = Context();
  const char* caFile =
      GetConfigValueAtLevels(kTlsCaFileSetting, "", kConfigQorva, kConfigOwnerLevels);
  const char* madeWith = shared.caFile.Terminate();
  if (shared.ctx && strcmp(madeWith ? madeWith : "", caFile) != 0) {
    ssl->SSL_CTX_free(shared.ctx);   // sessions still open keep their own reference
    shared.ctx = nullptr;
  }
  if (!shared.ctx) {
    SSL_CTX* ctx = ssl->SSL_CTX_new(ssl->TLS_client_method());
    if (!ctx) {
      Fail("no context");
      return false;
    }
    ssl->SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    ssl->SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    bool ok = ssl->SSL_CTX_set_default_verify_paths(ctx) == 1;
    if (ok && *caFile) ok = ssl->SSL_CTX_load_verify_locations(ctx, caFile, nullptr) == 1;
    if (!ok) {
      StringEditor what;
      what.Format("cannot load the trusted certificates%s%s", *caFile ? " of " : "", caFile);
      Fail(what.Terminate() ? what.buffer : "cannot load the trusted certificates");
      ssl->SSL_CTX_free(ctx);
      return false;
    }
    shared.ctx = ctx;
    shared.caFile.Empty();
    shared.caFile.Append(caFile);
  }
  ssl_ = ssl->SSL_new(shared.ctx);
  in_ = ssl_ ? crypto->BIO_new(crypto->BIO_s_mem()) : nullptr;
  out_ = in_ ? crypto->BIO_new(crypto->BIO_s_mem()) : nullptr;
  if (!out_) {
    Fail("out of memory");
    return false;
  }
  ssl->SSL_set_bio(ssl_, in_, out_);
  ssl->SSL_set_connect_state(ssl_);
  bool named;
  if (IsIpAddress(host)) {
    named = crypto->X509_VERIFY_PARAM_set1_ip_asc(ssl->SSL_get0_param(ssl_), host) == 1;
  } else {
    named = ssl->SSL_set1_host(ssl_, host) == 1 &&
            ssl->SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                          const_cast<char*>(host)) == 1;
  }
  if (!named) {
    Fail("the host name cannot be checked");
    return false;
  }
  return Handshake() || !error_.length;
}

// One step of the handshake; true once it is done. A failure sets the error.
bool TlsSession::Handshake() {
  const SslCalls* ssl = Ssl();
  int rc = ssl->SSL_do_handshake(ssl_);
  if (rc == 1) {
    ready_ = true;
    return true;
  }
  int why = ssl->SSL_get_error(ssl_, rc);
  if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) return false;
  long verify = ssl->SSL_get_verify_result(ssl_);
  if (verify != X509_V_OK) {
    StringEditor what;
    what.Format("the server's certificate is refused (%s)",
                Crypto()->X509_verify_cert_error_string(verify));
    Crypto()->ERR_clear_error();   // the library's own queue says the same, less clearly
    Fail(what.Terminate() ? what.buffer : "the server's certificate is refused");
  } else {
    Fail("handshake failed");
  }
  return false;
}

int TlsSession::Receive(const char* bytes, uint32_t count, StringEditor* plain) {
  if (!ssl_ || error_.length) return kTlsFailed;
  const SslCalls* ssl = Ssl();
  if (count && Crypto()->BIO_write(in_, bytes, static_cast<int>(count)) != static_cast<int>(count)) {
    Fail("out of memory");
    return kTlsFailed;
  }
  if (!ready_ && !Handshake()) return error_.length ? kTlsFailed : kTlsGoOn;
  char chunk[kPlainChunk];
  for (;;) {
    int n = ssl->SSL_read(ssl_, chunk, sizeof chunk);
    if (n > 0) {
      if (!plain->AppendBytes(chunk, n)) {
        Fail("out of memory");
        return kTlsFailed;
      }
      continue;
    }
    int why = ssl->SSL_get_error(ssl_, n);
    if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) return kTlsGoOn;
    if (why == SSL_ERROR_ZERO_RETURN) return kTlsClosed;
    Fail("bad record from the server");
    return kTlsFailed;
  }
}

bool TlsSession::Send(const char* bytes, uint32_t count) {
  if (!ready_ || error_.length) {
    if (!error_.length) Fail("not ready to send");
    return false;
  }
  if (!count) return true;
  if (Ssl()->SSL_write(ssl_, bytes, static_cast<int>(count)) != static_cast<int>(count)) {
    Fail("cannot encrypt");
    return false;
  }
  return true;
}

bool TlsSession::TakeOutput(StringEditor* out) {
  if (!out_) return true;
  const CryptoCalls* crypto = Crypto();
  char chunk[kPlainChunk];
  while (crypto->BIO_ctrl_pending(out_) > 0) {
    int n = crypto->BIO_read(out_, chunk, sizeof chunk);
    if (n <= 0) break;
    if (!out->AppendBytes(chunk, n)) return false;
  }
  return true;
}
