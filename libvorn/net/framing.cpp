// The framing of ClientSocket: WriteMsg and the batch compression of Flush on the sending side,
// the receive state machine of ReadMsg, the sequence step and the text-protocol sniffing. The
// layout is in framing.h.
#include "libvorn/net/framing.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/net/clisock.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/utils/byteorder.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"

namespace {

uint16_t BE16(const uint8_t* p) {
  int at = 0;
  return UnpackU16BE(p, &at);
}

uint32_t BE32(const uint8_t* p) {
  int at = 0;
  return UnpackU32BE(p, &at);
}

uint32_t LE32(const uint8_t* p) {
  int at = 0;
  return UnpackU32LE(p, &at);
}

}  // namespace

uint16_t SequenceStep(uint16_t number, uint32_t stepVersion) {
  if (stepVersion < kSeqStepVersion) return static_cast<uint16_t>(number + 1);
  uint32_t next = (uint32_t)number * kSeqMultiplier % kSeqModulus;
  return static_cast<uint16_t>(next ? next : 1);
}

uint16_t ClientSocket::NextSequence(uint16_t number) const {
  return SequenceStep(number, stepVersion);
}

// ---- Sending ----

bool ClientSocket::WriteMsg(NetMsg* msg) {
  SocketPin pin(this);
  if (state != kSockOpen || descriptor == -1) return false;
  if (!msg || msg->type == kMsgInvalid || msg->error) {
    Close();
    return false;
  }
  if (descriptor < -1) {
    if (localPeer) {
      localPeer->DeliverLocal(msg);
      return true;
    }
    Kill();
    return false;
  }
  bool oldPeer = peerVersion != 0 && peerVersion <= kOldPeerVersion;

  // Only peers that can unzip get the twin built. A holding link whose output can go as a batch
  // leaves the compression to the batch; with sequence numbers there is no batch, and scrambled
  // frames do not compress, so those links zip message by message.
  NetMsg* chosen = msg;
  bool batchWillZip = batchAllowed && delayMode && sequenceMode != kSeqSend && !scrambleKey;
  if (msg->length >= kZipMinBody && peerVersion > kOldPeerVersion && !batchWillZip)
    msg->MakeZipped();
  if (msg->twin && !msg->twin->error && peerVersion > kOldPeerVersion) chosen = msg->twin;

  // Old peers take no long frames; refused before anything is changed or queued.
  if (oldPeer && (uint64_t)chosen->length + (scrambleKey ? 1 : 0) > kShortFrameMax) return false;

  NetMsg copy;
  NetMsg* framed = chosen;
  if (scrambleKey) {
    if (msg->shared) {
      // The shared message and its twin stay plain for the other links.
      copy.CopyFrom(*chosen);
      if (copy.error) {
        ReportOutOfMemory();
        Close();
        return false;
      }
      framed = &copy;
    }
    if (!framed->Scramble(scrambleKey)) {
      Close();
      return false;
    }
  }
  uint8_t* frame = nullptr;
  uint32_t size = framed->PrependHeader(frame);
  if (!size) {
    Close();
    return false;
  }
  if (sequenceMode == kSeqSend) {
    // Queued only now, with the frame certain to follow, so a failure above leaves no stray
    // number in the stream.
    uint8_t seq[2];
    int at = 0;
    PackU16BE(sequenceNumber, seq, &at);
    if (!AppendPending(seq, 2)) {
      FailPending();
      return false;
    }
    sequenceNumber = NextSequence(sequenceNumber);
    unflushedCounts.bytes += 2;
  }
  unflushedCounts.bytes += size;
  if (chosen != msg) {
    unflushedCounts.uncompressed += msg->length;
    unflushedCounts.compressed += size;
  }
  QueueOutput(frame, size);
  return state != kSockDown;
}

namespace {
// The batch being written. It keeps its buffer from one flush to the next, up to a size.
constexpr uint32_t kBatchKeptCapacity = 256 * 1024;
thread_local NetMsg batchScratch(kMsgBatch);
}  // namespace

bool ClientSocket::TryBatch(const void*& bytes, uint32_t& count) {
  if (!batchAllowed || sequenceMode == kSeqSend || pendingLength <= kBatchMinBytes) return false;
  NetMsg& batch = batchScratch;
  if (batch.capacity > kBatchKeptCapacity) batch.Init(kMsgBatch);
  batch.error = 0;   // a failed Reserve last time left it invalid
  if (!batch.ZipBatch(pendingOutput + pendingStart, pendingLength)) return false;
  uint8_t* frame = nullptr;
  uint32_t size = batch.PrependHeader(frame);
  if (!size) return false;
  uint32_t plain = pendingLength;
  bytes = frame;
  count = size;
  unflushedCounts.bytes = (unflushedCounts.bytes >= plain ? unflushedCounts.bytes - plain : 0) + size;
  unflushedCounts.uncompressed += plain;
  unflushedCounts.compressed += size;
  return true;
}

// ---- Receiving ----

// Up to want bytes: from the unpacked batch content while there is any, else one read of the
// descriptor. 0 at the end of the stream (recorded), -1 when nothing can be read now or the
// link went down.
int ClientSocket::ReadInput(uint8_t* dst, uint32_t want) {
  if (pendingInput) {
    uint32_t left = pendingInputLength - pendingInputPos;
    uint32_t n = want < left ? want : left;
    memcpy(dst, pendingInput + pendingInputPos, n);
    pendingInputPos += n;
    if (pendingInputPos >= pendingInputLength) FreePendingInput();
    return (int)n;
  }
  int n = SocketLib::Read(descriptor, dst, (int)want);
  if (n > 0) {
    frameCounts.bytes += (uint32_t)n;
    return n;
  }
  if (n == 0) {
    NoteEof();
    return 0;
  }
  // A failed read (a reset) leaves the state as it is: the next read reports the end.
  return -1;
}

// A check-byte failure or a size no frame may have: the link's handler hears of it, whatever it
// queued still leaves, and the link is reset.
void ClientSocket::FailDecode() {
  Event_DecodeFailed();
  FlushHeldNow();
  Kill();
}

bool ClientSocket::ReadSequence() {
  uint8_t got[2];
  if (sequenceMode == kSeqReceive) {
    int n = ReadInput(got, 2);
    if (n <= 0) return false;
    if (n == 1) {
      seqFirstByte = got[0];
      sequenceMode = kSeqReceiveHalf;
      return false;
    }
  } else {
    if (ReadInput(got + 1, 1) <= 0) return false;
    got[0] = seqFirstByte;
  }
  uint16_t number = BE16(got);
  if (number != sequenceNumber) {
    BugPrintf("Sequence number %4X expected but %4X received\n", (unsigned)sequenceNumber,
              (unsigned)number);
    Kill();
    return false;
  }
  sequenceNumber = NextSequence(sequenceNumber);
  sequenceMode = kSeqReceiveDone;
  return true;
}

bool ClientSocket::ReadMsg() {
  SocketPin pin(this);
  if (state == kSockDown) return false;
  if (descriptor == -1) {
    if (!descriptorHandedOver) {
      if (connectingDescriptor >= 0) {
        SocketLib::KillDescriptor(connectingDescriptor);
        connectingDescriptor = -1;
      }
      Close();
    }
    return false;
  }
  if (descriptor < -1) return ReadLocal();

  uint8_t* head = incoming.body - kShortHeaderSize;
  for (;;) {
    switch (receiveState) {
      case kRecvTextLine:
        return ReadTextLine();

      case kRecvHeader: {
        // Batch content holds whole frames without sequence numbers.
        bool fromBatch = pendingInput != nullptr;
        if (!fromBatch && (sequenceMode == kSeqReceive || sequenceMode == kSeqReceiveHalf) &&
            !ReadSequence())
          return false;
        incoming.Reset();
        ChargeInbound(&frameCharge, 0);
        head = incoming.body - kShortHeaderSize;
        partCount = 0;
        longInner = 0;
        frameFromBatch = fromBatch;
        int n = ReadInput(head, kShortHeaderSize);
        if (n <= 0) return false;
        if (sequenceMode == kSeqReceiveDone) sequenceMode = kSeqReceive;
        partCount = (uint32_t)n;
        receiveState = kRecvHeaderPart;
        break;
      }

      case kRecvHeaderPart: {
        int n = ReadInput(head + partCount, kShortHeaderSize - partCount);
        if (n <= 0) return false;
        partCount += (uint32_t)n;
        break;
      }

      case kRecvBody: {
        if (partCount < incoming.length) {
          int n = ReadInput(incoming.body + partCount, incoming.length - partCount);
          if (n <= 0) return false;
          partCount += (uint32_t)n;
          if (partCount < incoming.length) return false;
        }
        incoming.body[incoming.length] = 0;
        if (incoming.type == kMsgLongFrame && !longInner) {
          if (!StartLongFrame()) return false;
          continue;
        }
        receiveState = kRecvHeader;
        return DispatchFrame();
      }

      default:
        BugPrintf("Receive state %d of a link\n", (int)receiveState);
        Kill();
        return false;
    }

    // A header, whole or in part, has just been read.
    if (!messageReceived && SniffProtocol()) return false;
    if (receiveState == kRecvTextLine) continue;
    if (partCount < kShortHeaderSize) return false;
    incoming.type = BE16(head);
    uint16_t length = BE16(head + 2);
    if (!ReserveFrame(length)) {
      FailDecode();
      return false;
    }
    incoming.length = length;
    partCount = 0;
    receiveState = kRecvBody;
  }
}

// The body of a 160 frame announces the message that follows it in the stream.
bool ClientSocket::StartLongFrame() {
  if (incoming.length != kLongFrameBodySize) {
    BugPrintf("Malformed long frame header of %lu bytes\n", (unsigned long)incoming.length);
    Kill();
    return false;
  }
  uint16_t innerType = BE16(incoming.body);
  uint32_t innerLength = BE32(incoming.body + 2);
  if (innerType == kMsgLongFrame) {
    BugPrintf("Malformed long frame header of %lu bytes\n", (unsigned long)incoming.length);
    Kill();
    return false;
  }
  incoming.type = innerType;
  incoming.length = 0;
  if (!ReserveFrame(innerLength)) {
    FailDecode();
    return false;
  }
  incoming.length = innerLength;
  partCount = 0;
  longInner = 1;
  receiveState = kRecvBody;
  return true;
}

bool ClientSocket::DispatchFrame() {
  uint16_t type = incoming.type;
  uint32_t length = incoming.length;
  uint32_t limit = InboundLimit();

  if (type == kMsgBatch) {
    // One frame from the peer expands once: batch content holds no further batches.
    uint32_t declared = length >= 4 ? LE32(incoming.body) : 0;
    if (frameFromBatch) {
      BugPrintf("Failed to unzip message %hu,%lu\n", type, (unsigned long)length);
      Kill();
      return false;
    }
    if (declared > limit) {
      BugPrintf("Message buffer overflow! (%hu,%lu)\n", type, (unsigned long)declared);
      FailDecode();
      return false;
    }
    if (!ChargeInbound(&frameCharge, declared > frameCharge ? declared : frameCharge) ||
        !ChargeInbound(&batchCharge, declared)) {
      BugPrintf("Input of connections that have not logged in is at its bound: %lu bytes refused\n",
                (unsigned long)declared);
      FailDecode();
      return false;
    }
    if (!incoming.UnzipBatch()) {
      BugPrintf("Failed to unzip message %hu,%lu\n", type, (unsigned long)length);
      Kill();
      return false;
    }
    AddTrafficCounts(traffic.received, frameCounts.bytes, incoming.length, frameCounts.bytes);
    frameCounts.Clear();
    if (incoming.length) {
      // Nothing was pending: this frame came from the descriptor.
      pendingInput = static_cast<uint8_t*>(malloc(incoming.length));
      if (!pendingInput) {
        ReportOutOfMemory();
        Close();
        return false;
      }
      memcpy(pendingInput, incoming.body, incoming.length);
      pendingInputLength = incoming.length;
      pendingInputPos = 0;
    }
    return true;
  }

  if (scrambleKey && !incoming.Unscramble(scrambleKey)) {
    BugPrintf("Failed to decode message %hu,%lu\n", type, (unsigned long)length);
    FailDecode();
    return false;
  }

  uint32_t plain = 0, zipped = 0;
  if (incoming.type == kMsgZipped) {
    zipped = frameCounts.bytes;
    uint32_t declared = incoming.length >= 4 ? BE32(incoming.body) : 0;
    if (declared > limit) {
      BugPrintf("Message buffer overflow! (%hu,%lu)\n", kMsgZipped, (unsigned long)declared);
      FailDecode();
      return false;
    }
    uint32_t zippedLength = incoming.length;
    if (!incoming.Unzip()) {
      BugPrintf("Failed to unzip message %hu,%lu\n", kMsgZipped, (unsigned long)zippedLength);
      Kill();
      return false;
    }
    plain = incoming.length;
  }

  messageReceived = 1;
  AddTrafficCounts(traffic.received, frameCounts.bytes, plain, zipped);
  frameCounts.Clear();
  HandleMsg(&incoming);
  return true;
}

// The in-process side: one queued message per call.
bool ClientSocket::ReadLocal() {
  if (incomingQueue) {
    NetMsg* msg = incomingQueue;
    incomingQueue = msg->next;
    msg->next = nullptr;
    messageReceived = 1;
    HandleMsg(msg);
    delete msg;
    if (incomingQueue) return true;
    UpdateWatch();
    // The peer may write again now that its last message has been taken.
    if (localPeer && (localPeer->wantWritable || localPeer->activeUploads))
      localPeer->UpdateWatch();
    return false;
  }
  if (peerClosed) {
    endOfInput = 1;
    UpdateWatch();
    return false;
  }
  UpdateWatch();
  return false;
}

namespace {

// A line a peer sent, logged through the filter every peer text passes (CopyForLog): whole, its
// NUL, CR, ESC and other control bytes as '?'.
void LogPeerLine(const uint8_t* bytes, uint32_t n) {
  std::string line(reinterpret_cast<const char*>(bytes), n);
  for (char& c : line)
    if (c == '\0') c = '?';
  std::string shown(line.size() + 1, '\0');
  CopyForLog(shown.data(), shown.size(), line.c_str());
  DebugPrintf("Read line: %s\n", shown.c_str());
}

}  // namespace

// The line protocol a peer selects with two backspaces: lines end in CR LF and are only logged.
bool ClientSocket::ReadTextLine() {
  for (;;) {
    uint32_t n = incoming.length;
    if (n >= 2 && incoming.body[n - 2] == '\r' && incoming.body[n - 1] == '\n') {
      LogPeerLine(incoming.body, n - 2);
      incoming.length = 0;
      receiveState = kRecvHeader;
      return true;
    }
    if (n >= incoming.capacity) {
      // A line longer than the buffer is logged in pieces.
      LogPeerLine(incoming.body, n);
      incoming.length = 0;
      return true;
    }
    if (ReadInput(incoming.body + n, 1) <= 0) return false;
    incoming.length = n + 1;
  }
}

bool ClientSocket::SniffProtocol() {
  const uint8_t* h = incoming.body - kShortHeaderSize;
  uint32_t n = partCount;
  if (n == 0) return false;
  if (h[0] == 0xFF &&
      SwitchToTelnetClient(nullptr, reinterpret_cast<const char*>(h), n))
    return true;
  // The bytes after the line ending may already hold the start of the first typed line.
  const char* rest = reinterpret_cast<const char*>(h);
  if (n >= 2 && h[0] == '\r' && h[1] == '\n') return SwitchToTelnetClient("\r\n", rest + 2, n - 2);
  if (n >= 2 && h[0] == '\n' && h[1] == '\r') return SwitchToTelnetClient("\n\r", rest + 2, n - 2);
  if (h[0] == '\r') return SwitchToTelnetClient("\r", rest + 1, n - 1);
  if (h[0] == '\n') return SwitchToTelnetClient("\n", rest + 1, n - 1);
  if (n >= 2 && h[0] == 0x08 && h[1] == 0x08) {
    receiveState = kRecvTextLine;
    memcpy(incoming.body, h + 2, n - 2);
    incoming.length = n - 2;
  }
  return false;
}
