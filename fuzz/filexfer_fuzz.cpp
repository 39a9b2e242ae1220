// Transfer packets and acknowledgements of arbitrary bytes fed to a receiving link. The link has
// a requested download into a temporary file, one into a temporary cache, and an upload waiting
// for acknowledgements; announced files are taken into a file or the cache as the first byte
// says. The rest of the input is a series of messages: a selector byte (which handler, which of
// three types, scrambled or not), a u16 length and that many body bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

#include "libvorn/net/clisock.h"
#include "libvorn/net/filexfer.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/debugio.h"

namespace {

class QuietSink : public DebugIO {
public:
  void DebugIO_Event(const char*) override {}
};

constexpr uint32_t kKey = 0x2468ace1u;
constexpr uint16_t kTypes[3] = {40, 148, 158};

class FuzzLink : public ClientSocket {
public:
  void HandleMsg(NetMsg*) override {}
  void Event_RequestToPushFile(FileSender* d) override {
    if (mode & 1) {
      d->cache = cache;
    } else {
      d->file = tmpfile();
      d->ownsFile = 1;
    }
    AddDownload(d, (mode >> 1) % 3);
  }
  void Event_RequestForFile(uint16_t type, uint32_t id, int32_t part, uint8_t) override {
    if (requests++ < 4)
      QueueUpload(MakeCacheUpload(cache, type, id, static_cast<uint32_t>(part), true, nullptr));
  }
  ResourceCache* cache = nullptr;
  uint8_t mode = 0;
  int requests = 0;
};

void Drain(int fd) {
  char buf[16384];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink sink;
  if (size < 1) return 0;
  uint8_t mode = data[0];
  data++;
  size--;

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  FILE* cacheFile = tmpfile();
  FILE* source = tmpfile();
  if (!cacheFile || !source) {
    if (cacheFile) fclose(cacheFile);
    if (source) fclose(source);
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  for (int i = 0; i < 20000; ++i) fputc(i * 7, source);
  fflush(source);
  {
    ResourceCache cache;
    cache.OpenOnFile(cacheFile, kCacheBorrowed | (mode & 0x80 ? kCacheScrambling : 0));
    FuzzLink link;
    link.cache = &cache;
    link.mode = mode;
    link.Attach(fds[0], "127.0.0.1");

    FileSender* toFile = link.RequestDownload(nullptr, kTypes[0], 1, 2, nullptr);
    if (toFile) {
      toFile->file = tmpfile();
      toFile->ownsFile = 1;
    }
    link.RequestDownload(&cache, kTypes[1], 3, 4, nullptr);
    auto* up = new FileSender;
    up->type = kTypes[2];
    up->id = 5;
    up->part = 6;
    up->file = source;
    up->length = 20000;
    link.QueueUpload(up);

    size_t at = 0;
    while (at + 3 <= size && link.state == kSockOpen) {
      uint8_t sel = data[at];
      uint32_t n = data[at + 1] | uint32_t{data[at + 2]} << 8;
      at += 3;
      if (n > size - at) n = static_cast<uint32_t>(size - at);
      NetMsg msg(kTypes[sel % 3]);
      msg.PutBytes(data + at, n);
      at += n;
      bool scrambled = sel & 8;
      if (sel & 4) {
        if (scrambled && !msg.Unscramble(kKey)) continue;
        link.HandleFileAck(&msg, sel >> 4);
      } else if (scrambled) {
        link.ReceiveScrambledFilePacket(&msg, kKey);
      } else {
        link.ReceiveFilePacket(&msg);
      }
      Drain(fds[1]);
    }
    link.AbortTransfers();
    link.Close();
  }
  fclose(cacheFile);
  fclose(source);
  close(fds[1]);
  return 0;
}
