// Shared pieces of the connection tests: a ClientSocket that records what it is told, a raw
// loopback peer that reads and writes exact bytes, and helpers that build frames by hand.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "libvorn/net/clisock.h"
#include "libvorn/net/sockloop.h"
#include "tests/testlib/pumploop.h"

namespace linktest {

struct Got {
  uint16_t type;
  std::string body;
  bool operator==(const Got& o) const { return type == o.type && body == o.body; }
};

inline std::ostream& operator<<(std::ostream& os, const Got& g) {
  return os << "{" << g.type << ", " << g.body.size() << " bytes}";
}

class TestLink : public ClientSocket {
public:
  ~TestLink() override {
    if (deleted) ++*deleted;
  }
  // Accepted links are plain TestLinks on the heap, owned by their server socket.
  ClientSocket* New(uint16_t, ServerSocket*) override { return new TestLink; }
  void HandleMsg(NetMsg* m) override {
    got.push_back({m->type, std::string(reinterpret_cast<char*>(m->body), m->length)});
    if (onMsg) onMsg(this, m);
  }
  bool SwitchToTelnetClient(const char* text, const char* bytes, uint32_t count) override {
    telnetOffers.push_back(std::string(text ? text : "(null)") + "|" +
                           std::string(bytes ? bytes : "", bytes ? count : 0));
    return onTelnet ? onTelnet(this) : false;
  }
  void Event_NetUp() override { ++ups; }
  void Event_NetDown() override {
    ++downs;
    if (onDown) onDown(this);
  }
  void Event_Writable() override {
    ++writables;
    ++depth;
    if (depth > maxDepth) maxDepth = depth;
    if (onWritable) onWritable(this);
    --depth;
  }
  void Event_DecodeFailed() override { ++decodeFailed; }

  std::vector<Got> got;
  std::vector<std::string> telnetOffers;
  int ups = 0, downs = 0, writables = 0, decodeFailed = 0, depth = 0, maxDepth = 0;
  int* deleted = nullptr;
  std::function<void(TestLink*, NetMsg*)> onMsg;
  std::function<void(TestLink*)> onDown;
  std::function<void(TestLink*)> onWritable;
  std::function<bool(TestLink*)> onTelnet;
};

// A message of a type with the given body.
inline NetMsg* Msg(uint16_t type, const std::string& body) {
  auto* m = new NetMsg(type);
  m->PutBytes(body.data(), static_cast<uint32_t>(body.size()));
  return m;
}

inline bool WriteOne(ClientSocket* link, uint16_t type, const std::string& body, bool shared = false) {
  NetMsg* m = Msg(type, body);
  m->shared = shared;
  bool ok = link->WriteMsg(m);
  delete m;
  return ok;
}

inline std::string U16BE(uint32_t v) {
  return std::string{static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)};
}
inline std::string U32BE(uint32_t v) { return U16BE(v >> 16) + U16BE(v & 0xffff); }
inline std::string U32LE(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

// One frame as the wire carries it: a 4-byte header, or the long form past 0xffff bytes.
inline std::string Frame(uint16_t type, const std::string& body) {
  if (body.size() > 0xffff)
    return U16BE(160) + U16BE(6) + U16BE(type) + U32BE(static_cast<uint32_t>(body.size())) + body;
  return U16BE(type) + U16BE(static_cast<uint32_t>(body.size())) + body;
}

inline std::string Zlib(const std::string& plain) {
  uLongf room = compressBound(plain.size());
  std::string out(room, '\0');
  compress(reinterpret_cast<Bytef*>(&out[0]), &room, reinterpret_cast<const Bytef*>(plain.data()),
           plain.size());
  out.resize(room);
  return out;
}

inline std::string Unzlib(const std::string& zipped, size_t plainSize) {
  std::string out(plainSize, '\0');
  uLongf size = plainSize;
  if (uncompress(reinterpret_cast<Bytef*>(&out[0]), &size,
                 reinterpret_cast<const Bytef*>(zipped.data()), zipped.size()) != Z_OK)
    return "(does not inflate)";
  out.resize(size);
  return out;
}

// Bodies of a message 161 and a message 228.
inline std::string ZippedBody(uint16_t type, const std::string& plain) {
  return U32BE(static_cast<uint32_t>(plain.size())) + U16BE(type) + Zlib(plain);
}
inline std::string BatchBody(const std::string& frames) {
  return U32LE(static_cast<uint32_t>(frames.size())) + Zlib(frames);
}

// A body scrambled under key with its check byte, as a scrambled link sends it.
inline std::string Scrambled(const std::string& plain, uint32_t key) {
  NetMsg m(1);
  m.PutBytes(plain.data(), static_cast<uint32_t>(plain.size()));
  m.Scramble(key);
  return std::string(reinterpret_cast<char*>(m.body), m.length);
}

inline std::string Unscrambled(const std::string& wire, uint32_t key, bool* ok) {
  NetMsg m(1);
  m.PutBytes(wire.data(), static_cast<uint32_t>(wire.size()));
  *ok = m.Unscramble(key);
  return std::string(reinterpret_cast<char*>(m.body), m.length);
}

// Bytes of varied content that zlib shrinks, but not by much.
inline std::string Noisy(size_t n, uint32_t seed, int bits) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = static_cast<char>((seed >> 16) & ((1u << bits) - 1));
  }
  return s;
}

// A plain blocking socket connected over 127.0.0.1 to a link that was attached to the accepted
// side. The test reads and writes exact bytes on `fd` and pumps the loop for the link.
class RawPeer {
public:
  explicit RawPeer(ClientSocket* link) {
    int port = 0;
    int listener = SocketLib::ListenTcp(&port, "127.0.0.1");
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      pollfd p{listener, POLLIN, 0};
      poll(&p, 1, 2000);
      const char* address = nullptr;
      int ours = SocketLib::Accept(listener, &address);
      link->Attach(ours, address);
    }
    close(listener);
  }
  ~RawPeer() {
    if (fd >= 0) close(fd);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  void Send(const std::string& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
  }
  // What has arrived so far, without waiting.
  std::string Available() {
    std::string got;
    char buf[65536];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  // Pumps the loop and reads until n bytes have arrived or the deadline passes.
  std::string Read(size_t n, int ms = 3000) {
    std::string got;
    PumpLoop(ms, [&] {
      got += Available();
      return got.size() >= n;
    }, 1);
    return got;
  }
  // Reads until the link's end of stream; *eof tells whether it came.
  std::string ReadToEnd(bool* eof, int ms = 5000) {
    std::string got;
    *eof = false;
    PumpLoop(ms, [&] {
      char buf[65536];
      for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) {
          *eof = true;
          return true;
        }
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
        got.append(buf, static_cast<size_t>(n));
      }
    }, 1);
    return got;
  }

  int fd = -1;
};

// Bytes queued in a descriptor's receive buffer that nobody has read yet.
inline int Unread(int descriptor) {
  int n = 0;
  if (descriptor < 0 || ioctl(descriptor, FIONREAD, &n) != 0) return -1;
  return n;
}

// Sends bytes one at a time and lets the link take each before the next. Past 4 KB only the
// first and the last 2 KB go singly (where the frame boundaries of the tests lie); the middle of
// a long body goes in 4 KB pieces.
inline void SendByteByByte(RawPeer& peer, ClientSocket* link, const std::string& bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t n = 1;
    if (bytes.size() > 4096 && i >= 2048 && i + 2048 < bytes.size())
      n = std::min<size_t>(4096, bytes.size() - 2048 - i);
    peer.Send(bytes.substr(i, n));
    i += n;
    // Loopback bytes are readable as soon as send returns: polling passes are enough.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (link->descriptor >= 0 && Unread(link->descriptor) > 0 &&
           std::chrono::steady_clock::now() < deadline)
      SocketLib::WaitForIO(0, false);
  }
}

}  // namespace linktest
