// The receive state machine of a link fed arbitrary bytes. The first byte chooses the link's
// layers (scrambling, sequence numbers and their step, whether the handler answers, whether a
// text peer is taken over), the second the size of the pieces in which the rest arrives over a
// socket pair; the link reads each piece as the loop would.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

#include "libvorn/net/clisock.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/utils/debugio.h"

namespace {

class QuietSink : public DebugIO {
public:
  void DebugIO_Event(const char*) override {}
};

class FuzzLink : public ClientSocket {
public:
  void HandleMsg(NetMsg* m) override {
    uint32_t cur = 0;
    uint8_t b = 0;
    m->GetByte(b, cur);
    m->GetString(cur);
    char* copy = nullptr;
    m->GetShortString(copy, cur);   // a heap copy even past the end
    free(copy);
    if (answer) {
      NetMsg reply(static_cast<uint16_t>(m->type ^ 1));
      reply.PutBytes(m->body, m->length > 300 ? 300 : m->length);
      WriteMsg(&reply);
    }
  }
  bool SwitchToTelnetClient(const char*, const char*, uint32_t) override {
    if (!takeTelnet) return false;
    ReleaseDescriptor();
    return true;
  }
  bool answer = false;
  bool takeTelnet = false;
};

void Drain(int fd) {
  char buf[4096];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink sink;
  SetNetMsgInboundLimit(1u << 20);
  if (size < 2) return 0;
  uint8_t flags = data[0];
  size_t piece = 1 + (data[1] & 0x3f) * (data[1] & 0x40 ? 64 : 1);
  data += 2;
  size -= 2;

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  {
    FuzzLink link;
    link.Attach(fds[0], "127.0.0.1");
    if (flags & 1) link.scrambleKey = 0x9e3779b9u;
    if (flags & 2) {
      link.sequenceMode = kSeqReceive;
      link.sequenceNumber = 0x0102;
      link.stepVersion = (flags & 4) ? 493 : 412;
    }
    link.answer = flags & 8;
    link.peerVersion = (flags & 16) ? 493 : 0;
    link.takeTelnet = flags & 32;
    if (flags & 64) link.messageReceived = 1;   // past the first message: no sniffing

    size_t at = 0;
    while (at < size && link.state != kSockDown && link.descriptor >= 0) {
      size_t n = size - at < piece ? size - at : piece;
      ssize_t sent = send(fds[1], data + at, n, MSG_NOSIGNAL);
      if (sent > 0) at += (size_t)sent;
      else if (sent < 0 && errno != EAGAIN) break;
      while (link.ReadMsg()) {
      }
      Drain(fds[1]);
    }
    shutdown(fds[1], SHUT_WR);
    for (int i = 0; i < 4 && link.state != kSockDown && link.descriptor >= 0; ++i)
      while (link.ReadMsg()) {
      }
    bool handedOver = link.descriptorHandedOver;
    link.Close();   // closes fds[0] unless it was killed or handed over already
    if (handedOver) close(fds[0]);
  }
  close(fds[1]);
  return 0;
}
