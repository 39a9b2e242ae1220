// A scripted HTTP server for tests: a loopback listener on its own thread that reads request
// heads and, for each, writes the byte pieces a test's responder chose, each piece in a read of
// its own, then optionally closes. The HTTP client's tests and the web downloads of world
// installs use it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorntest {

// What the server does after reading one request head: write the pieces, pausing between them
// so that each arrives in a read of its own, then close when close is set.
struct HttpStep {
  std::vector<std::string> pieces;
  bool close = false;
  int pauseMs = 20;   // between two pieces
};
// Answers the request head (everything up to and including the empty line) with the index of the
// request among all the server has read.
using HttpResponder = std::function<HttpStep(const std::string& request, int index)>;

// Serves one connection at a time on 127.0.0.1 and a port the system chose, until destroyed.
class ScriptHttpServer {
public:
  explicit ScriptHttpServer(HttpResponder responder);
  ~ScriptHttpServer();
  ScriptHttpServer(const ScriptHttpServer&) = delete;
  ScriptHttpServer& operator=(const ScriptHttpServer&) = delete;

  // "http://127.0.0.1:<port>" followed by path.
  std::string Url(const std::string& path) const;
  int port() const { return port_; }
  int Connections() const { return connections_; }
  // Every request head read so far, in order.
  std::vector<std::string> Requests() const;

private:
  void Run();
  void Serve(int fd);

  HttpResponder responder_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// The request line of a request head: "GET /path HTTP/1.1".
std::string HttpRequestLine(const std::string& request);

// A responder that answers every request with one whole 200 response carrying body and closes.
HttpResponder ServeBody(const std::string& body, const std::string& contentType = "application/zip");

}  // namespace vorntest
