// The "https" path of the HTTP client fed arbitrary bytes. A server made here in memory (its key
// and certificate made at start, the certificate trusted through the extra certificate setting)
// finishes a handshake with the client's TLS session; then, by the first byte:
//   0  the rest is the server's response, sent as TLS records in pieces the second byte sizes;
//      the client's session must hand back exactly those bytes, and they go to the response
//      parser a read at a time, as the connection hands them;
//   1  the rest arrives as raw bytes where records are due (forged records);
//   2  the rest arrives as raw bytes where the server's handshake is due.
// Nothing may crash, a forged record never yields plain bytes the server did not send, and the
// parser keeps its bounds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "libvorn/net/httpcli.h"
#include "libvorn/net/tlssession.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/debugio.h"

namespace {

class QuietSink : public DebugIO {
public:
  void DebugIO_Event(const char*) override {}
};

const char kHost[] = "fuzz.example";

// The server's context, with a key and a self-signed certificate for kHost made once; the
// certificate is written to a file the client is told to trust.
SSL_CTX* ServerContext() {
  static SSL_CTX* ctx = [] {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(kHost),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    char path[] = "/tmp/vorn-httpstls-fuzz-XXXXXX";
    int fd = mkstemp(path);
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f || !PEM_write_X509(f, cert)) abort();
    fclose(f);
    static std::string trusted = path;
    atexit([] { unlink(trusted.c_str()); });
    SetConfig(kTlsCaFileSetting, path, kConfigQorva, kConfigAny, false);
    SSL_CTX* c = SSL_CTX_new(TLS_server_method());
    if (!c || SSL_CTX_use_certificate(c, cert) != 1 || SSL_CTX_use_PrivateKey(c, key) != 1) abort();
    X509_free(cert);
    EVP_PKEY_free(key);
    return c;
  }();
  return ctx;
}

// Moves what the server's session wrote to the client's session.
int ToClient(BIO* serverOut, TlsSession* client, StringEditor* plain) {
  int rc = kTlsGoOn;
  char buf[4096];
  int n;
  while ((n = BIO_read(serverOut, buf, sizeof buf)) > 0) {
    rc = client->Receive(buf, static_cast<uint32_t>(n), plain);
    if (rc != kTlsGoOn) break;
  }
  return rc;
}

void ToServer(TlsSession* client, BIO* serverIn) {
  StringEditor out;
  if (!client->TakeOutput(&out)) abort();
  if (out.length) BIO_write(serverIn, out.buffer, out.length);
}

// The client's part: plain bytes to the parser, a read's worth at a time.
void Parse(const char* bytes, uint32_t count) {
  HttpRequest r;
  r.SetUrl("https://fuzz.example/dir/file.zip", true);
  auto* body = new StringEditor;
  r.SetBody(body);
  for (uint32_t at = 0; at < count && !r.complete && !r.error;) {
    uint32_t want = count - at > 1023 ? 1023 : count - at;
    uint32_t off = 0;
    HttpClient::ParseResponse(&r, bytes + at, want, &off);
    if (off > want) abort();
    at += off;
    if (r.line.length > kHttpMaxHeaderBytes || r.bodyReceived != body->length) abort();
    if (r.error == kHttpRedirecting && !(r.expectStatus || r.readingHeaders)) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink sink;
  if (size < 2) return 0;
  const int mode = data[0] % 3;
  const uint32_t piece = 1 + data[1] % 200 * 8;
  const char* bytes = reinterpret_cast<const char*>(data + 2);
  const uint32_t count = static_cast<uint32_t>(size - 2);

  SSL* server = SSL_new(ServerContext());
  BIO* serverIn = BIO_new(BIO_s_mem());
  BIO* serverOut = BIO_new(BIO_s_mem());
  SSL_set_bio(server, serverIn, serverOut);
  SSL_set_accept_state(server);
  TlsSession client;
  if (!client.Start(kHost)) abort();
  StringEditor plain;
  if (mode == 2) {
    ToServer(&client, serverIn);
    client.Receive(bytes, count, &plain);
    if (plain.length) abort();   // nothing plain before a handshake
  } else {
    for (int step = 0; step < 10 && !client.Ready(); ++step) {
      ToServer(&client, serverIn);
      SSL_do_handshake(server);
      if (ToClient(serverOut, &client, &plain) != kTlsGoOn) abort();
    }
    if (!client.Ready()) abort();
    ToServer(&client, serverIn);
    SSL_do_handshake(server);   // takes the client's last flight
    if (mode == 0) {
      for (uint32_t at = 0; at < count; at += piece) {
        uint32_t n = count - at < piece ? count - at : piece;
        if (SSL_write(server, bytes + at, static_cast<int>(n)) != static_cast<int>(n)) abort();
      }
      if (ToClient(serverOut, &client, &plain) != kTlsGoOn) abort();
      if (static_cast<uint32_t>(plain.length) != count ||
          std::string(plain.buffer ? plain.buffer : "", plain.length) != std::string(bytes, count))
        abort();
      Parse(plain.buffer ? plain.buffer : "", count);
    } else {
      ToClient(serverOut, &client, &plain);   // the server's tickets, if any
      int before = plain.length;
      client.Receive(bytes, count, &plain);
      if (plain.length != before) abort();   // forged records carry nothing
    }
  }
  SSL_free(server);
  return 0;
}
