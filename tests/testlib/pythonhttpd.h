// python3's web servers for tests, as outside checkers of the HTTP client: http.server serving a
// directory, and the same over TLS (python3's ssl) with a certificate from a set the openssl
// tool makes for the test: a test authority, certificates it signed, and a self-signed one.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/testlib/testlib.h"

namespace vorntest {

// A python3 server on 127.0.0.1 that prints "... port N ..." on its first line, ended with the
// object.
class PythonServer {
public:
  // http.server serving dir.
  explicit PythonServer(const std::string& dir);
  // python3 -u with these arguments.
  explicit PythonServer(const std::vector<std::string>& args);
  ~PythonServer();
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;

  int port() const { return port_; }   // 0 when it did not start
  // origin ":" port path.
  std::string Url(const std::string& path, const std::string& origin = "http://127.0.0.1") const {
    return origin + ":" + std::to_string(port_) + path;
  }

private:
  pid_t pid_ = -1;
  int port_ = 0;
  int output_ = -1;
};

// Certificates made with the openssl tool in a directory of their own, each NAME.pem with its
// NAME.key: "ca", a test authority (the file to trust); "local", signed by it for localhost and
// 127.0.0.1; "other", signed by it for elsewhere.example; "self", self-signed for localhost.
class TlsFiles {
public:
  TlsFiles();
  TlsFiles(const TlsFiles&) = delete;
  TlsFiles& operator=(const TlsFiles&) = delete;

  bool ok() const { return ok_; }   // every certificate was made
  std::string Path(const std::string& name) const { return dir_.Sub(name); }

private:
  bool Run(const std::string& args);
  bool Signed(const std::string& name, const std::string& cn, const std::string& altNames);

  TempDir dir_;
  bool ok_ = false;
};

// http.server over TLS serving dir with the certificate cert of files ("local", "other", "self").
class PythonTlsServer : public PythonServer {
public:
  PythonTlsServer(const std::string& dir, const TlsFiles& files, const std::string& cert);
};

}  // namespace vorntest
