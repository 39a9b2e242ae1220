/*
 * A small HTTP server on the loopback address that answers with scripted replies from its own
 * thread. Run takes one connection at a time and Serve handles its requests in turn, recording
 * each one before asking the responder for a step. The request list is shared with the test's
 * thread under a mutex. Waits for input last at most 10 ms, so the destructor's stop flag is soon
 * noticed.
 */
#include "tests/testlib/scripthttpd.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace vorntest {

ScriptHttpServer::ScriptHttpServer(HttpResponder responder) : responder_(std::move(responder)) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(listen(listener_, 16), 0);
  socklen_t len = sizeof a;
  // The port was left 0, so the system picked a free one at bind; it is read back here for Url.
  getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Started last, when the socket already listens and the port is known.
  thread_ = std::thread([this] { Run(); });
}

ScriptHttpServer::~ScriptHttpServer() {
  stop_ = true;
  // The thread has to be gone before the listener it polls is closed.
  thread_.join();
  close(listener_);
}

std::string ScriptHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void ScriptHttpServer::Run() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    ++connections_;
    Serve(fd);
    close(fd);
  }
}

void ScriptHttpServer::Serve(int fd) {
  std::string buf;
  for (;;) {
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      int k = poll(&p, 1, 10);
      if (stop_) return;
      if (k <= 0) continue;
      char tmp[4096];
      ssize_t n = recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) return;
      buf.append(tmp, static_cast<size_t>(n));
    }
    std::string request = buf.substr(0, end + 4);
    // Bytes after the blank line stay in buf and begin the next request on this connection.
    buf.erase(0, end + 4);
    int index;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
      index = static_cast<int>(requests_.size()) - 1;
    }
    // Called without the lock, so a responder may itself call Requests. The index runs on across
    // connections, from 0.
    HttpStep step = responder_(request, index);
    for (size_t i = 0; i < step.pieces.size(); ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
      const std::string& s = step.pieces[i];
      for (size_t at = 0; at < s.size();) {
        // send may take only part of a piece, hence the loop; MSG_NOSIGNAL turns a client that has
        // hung up into an error return instead of SIGPIPE.
        ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
      }
    }
    if (step.close) return;
  }
}

std::string HttpRequestLine(const std::string& request) {
  return request.substr(0, request.find("\r\n"));
}

HttpResponder ServeBody(const std::string& body, const std::string& contentType) {
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
                      "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body;
  return [reply](const std::string&, int) { return HttpStep{{reply}, true}; };
}

}  // namespace vorntest
