// Outside bytes for a client text link: the bytes after the first go to the link as message-58
// chunks of 1..maxChunk bytes, the first byte seeding their lengths, while the link stays the
// current one (it may close itself on the way).
#pragma once

#include <cstddef>
#include <cstdint>

#include "libvorn/client/clink.h"
#include "libvorn/net/clisock.h"
#include "libvorn/net/netmsg.h"

inline void FeedTextLinkInChunks(ClientSocket* link, const uint8_t* data, size_t size, uint32_t maxChunk) {
  uint32_t seed = size ? data[0] : 0;
  size_t at = 1;
  while (at < size && CurrentClientLink == link) {
    seed = seed * 1103515245u + 12345u;
    size_t len = 1 + (seed >> 16) % maxChunk;
    if (len > size - at) len = size - at;
    NetMsg msg(58);
    msg.PutBytes(data + at, (uint32_t)len);
    link->Retain();
    link->HandleMsg(&msg);
    link->Release();
    at += len;
  }
}
