// Network messages from outside bytes. The first byte picks what the rest is: the body of a
// compressed message (161) or of a batch (228), whose inflated content is then split into frames
// the way a receiver reads them; a scrambled body; or a body read with a run of gets chosen by the
// body's own bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "libvorn/net/netmsg.h"
#include "libvorn/utils/debugio.h"

namespace {

class QuietSink : public DebugIO {
public:
  void DebugIO_Event(const char*) override {}
};

// Frames inside batch content: type u16 BE, length u16 BE, body; a long frame (160) announces
// its inner type and u32 length. Each frame body is reserved from the announced size.
void SplitFrames(const NetMsg& batch) {
  const uint8_t* p = batch.body;
  uint64_t left = batch.length;
  while (left >= 4) {
    uint16_t type = (uint16_t)(p[0] << 8 | p[1]);
    uint64_t n = (uint64_t)(p[2] << 8 | p[3]);
    p += 4;
    left -= 4;
    if (type == kMsgLongFrame) {
      if (n != kLongFrameBodySize || left < n) return;
      type = (uint16_t)(p[0] << 8 | p[1]);
      n = (uint64_t)p[2] << 24 | (uint64_t)p[3] << 16 | (uint64_t)p[4] << 8 | p[5];
      p += 6;
      left -= 6;
    }
    if (n > left) return;
    NetMsg frame(type);
    if (!frame.ReserveInbound((uint32_t)n)) return;
    frame.PutBytes(p, (uint32_t)n);
    if (type == kMsgZipped) frame.Unzip();
    p += n;
    left -= n;
  }
}

void Gets(NetMsg& m) {
  uint32_t cur = 0, op = 0;
  for (int step = 0; step < 64 && cur < m.length; step++) {
    uint8_t pick = m.body[op++ % m.length];
    uint8_t b;
    uint16_t s;
    uint32_t l;
    int32_t i;
    char* text = nullptr;
    const char* ref;
    char raw[16];
    switch (pick % 11) {
      case 0: m.GetByte(b, cur); break;
      case 1: m.GetShort(s, cur); break;
      case 2: m.GetLong(l, cur); break;
      case 3: m.GetShortOrLong(l, pick & 0x80, cur); break;
      case 4: m.GetSignedShortOrLong(i, pick & 0x80, cur); break;
      case 5: m.GetString(cur); break;
      case 6: m.GetStringRef(ref, cur); break;
      case 7: m.GetStringCopy(text, cur); break;
      case 8: m.GetShortString(text, cur); break;
      case 9: m.GetLongString(text, cur); break;
      case 10: m.GetBytes(raw, pick % sizeof raw, cur); break;
    }
    free(text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink quiet;
  if (size == 0 || size > (1u << 20)) return 0;
  uint8_t mode = data[0];
  NetMsg m(kMsgInvalid);
  m.PutBytes(data + 1, (uint32_t)(size - 1));
  switch (mode % 4) {
    case 0:
      m.type = kMsgZipped;
      if (m.Unzip()) Gets(m);
      break;
    case 1:
      m.type = kMsgBatch;
      if (m.UnzipBatch()) SplitFrames(m);
      break;
    case 2:
      m.Unscramble((uint32_t)mode * 0x01010101u);
      Gets(m);
      break;
    default:
      Gets(m);
      break;
  }
  return 0;
}
