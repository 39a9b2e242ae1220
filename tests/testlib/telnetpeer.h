// A plain TCP connection to a world port as a telnet program makes it, for tests of the real
// server: bound to a chosen local address, with every read bounded by a short wait.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace vorntest {

class TelnetPeer {
public:
  explicit TelnetPeer(int port, const char* from = "127.0.0.1") {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    bind(fd, (sockaddr*)&local, sizeof local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    connected = connect(fd, (sockaddr*)&to, sizeof to) == 0;
  }
  ~TelnetPeer() { Close(); }
  TelnetPeer(const TelnetPeer&) = delete;
  TelnetPeer& operator=(const TelnetPeer&) = delete;

  // A peer the server has already closed fails the send instead of killing the test with SIGPIPE.
  void Send(const std::string& bytes) { (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Reads until the text holds want (or the peer closed, or ms passed).
  bool ReadUntil(const std::string& want, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.find(want) == std::string::npos && !closed) {
      int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) break;
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0)
        closed = true;
      else
        got.append(buf, (size_t)n);
    }
    return got.find(want) != std::string::npos;
  }
  // Sends a command line and reads until its answer; the text read so far is dropped first.
  bool Type(const std::string& line, const std::string& want, int ms = 5000) {
    got.clear();
    Send(line + "\r\n");
    return ReadUntil(want, ms);
  }
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }

  int fd = -1;
  bool connected = false, closed = false;
  std::string got;
};

}  // namespace vorntest
