// Connections: life cycle, connecting, in-process pairs, the output queue with its hold, and the
// loop watch. The frame format and the receiver are in framing.cpp.
#include "libvorn/net/clisock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "libvorn/net/sockloop.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/posixlayer.h"

uint64_t ClientSocket::downCount = 0;

namespace {

ClientSocket* g_currentRead = nullptr;
// One upload loop at a time in the process: a packet written by one connection can make another
// writable from inside the loop's own callbacks.
bool g_uploadGuard = false;

void ResolvedThunk(const sockaddr_in* address, void* socket) {
  static_cast<ClientSocket*>(socket)->ConnectResolved(address);
}

void ConnectedThunk(int descriptor, void* socket) {
  static_cast<ClientSocket*>(socket)->ConnectDone(descriptor);
}

void Trace(int line) {
  if (TraceEnabled) TraceMark(0, "net/clisock", line);
}

}  // namespace

void NetNoOp() {}

ClientSocket* CurrentReadSocket() { return g_currentRead; }

void ResetClientSocketGlobals() {
  g_currentRead = nullptr;
  g_uploadGuard = false;
}

// ---- Life cycle ----

ClientSocket::ClientSocket()
    : slot(0xffff),
      state(kSockOpen),
      wantWritable(0),
      reentry(0),
      descriptor(-1),
      scrambleKey(0),
      sequenceNumber(static_cast<uint16_t>(RandomFraction() * 65535)),
      sequenceMode(kSeqOff),
      stepVersion(0),
      peerVersion(0),
      refCount(0),
      markedForDeletion(0),
      descriptorHandedOver(0),
      pendingSetups(0),
      delayMode(0),
      outputHeld(0),
      holdThreshold(kHoldThreshold),
      holdDelay{0, kHoldDelayUsec},
      messageReceived(0),
      frameCounts{},
      unflushedCounts{},
      batchAllowed(0),
      batchEnabled(0),
      addressText(nullptr),
      label(nullptr),
      peerClosed(0),
      endOfInput(0),
      outputShut(0),
      receiveState(kRecvHeader),
      watchSuspended(0),
      partCount(0),
      resolveId(-1),
      connectingDescriptor(-1),
      pendingOutput(nullptr),
      pendingStart(0),
      pendingLength(0),
      pendingRoom(0),
      outputLimit(0),
      inboundLimit(0),
      pendingInput(nullptr),
      pendingInputLength(0),
      pendingInputPos(0),
      activeUploads(nullptr),
      queuedUploads(nullptr),
      downloads(nullptr),
      localPeer(nullptr),
      incomingQueue(nullptr),
      insideWritable(0),
      holdPinned(0),
      seqFirstByte(0),
      frameFromBatch(0),
      longInner(0),
      overflowed(0),
      inboundPooled(0),
      frameCharge(0),
      batchCharge(0),
      heldPrev(nullptr),
      heldNext(nullptr) {
  delayTimer.Bind(this, &ClientSocket::FlushHeld);
}

ClientSocket::~ClientSocket() {
  if (descriptor != -1) SocketLib::Unwatch(descriptor);
  // Watches of other descriptors that still call this socket (rare) are found by a walk.
  for (int i = 0; SocketLib::WatchesOwnedBy(this) && i < SocketLib::WatchCount(); ++i) {
    SocketWatch* w = SocketLib::WatchAt(i);
    if (w && w->userData == this) SocketLib::FreeWatchAt(i);
  }
  if (localPeer && localPeer->localPeer == this) localPeer->localPeer = nullptr;
  if (g_currentRead == this) g_currentRead = nullptr;
  delayTimer.Stop();
  SetHeld(false);
  FreeTransfers();
  FreePending();
  FreePendingInput();
  SetInboundPooled(false);
  delete incomingQueue;
  free(addressText);
  free(label);
}

ClientSocket* ClientSocket::New(uint16_t, ServerSocket*) { return nullptr; }

bool ClientSocket::SwitchToTelnetClient(const char*, const char*, uint32_t) { return false; }
bool ClientSocket::SwitchToFlashClient(const char*, uint32_t) { return false; }
bool ClientSocket::SwitchToHttpClient(const char*, uint32_t) { return false; }

void ClientSocket::Release() {
  if (--refCount <= 0 && markedForDeletion) delete this;
}

void ClientSocket::Destroy() {
  Retain();
  // Marked first, so that the events of the close see the socket going away (and nothing
  // connects it again from Event_NetDown).
  markedForDeletion = 1;
  Close();
  Release();
}

void ClientSocket::Close() {
  SocketPin pin(this);
  free(addressText);
  addressText = nullptr;
  scrambleKey = 0;
  if (g_currentRead == this) g_currentRead = nullptr;
  DropDescriptors();
  // A closed link's buffers go with it soon; the pool's room is free now.
  SetInboundPooled(false);
  // Held output went with the descriptor; the hold's timer must not keep a closed socket alive.
  DropHoldPin();
  SetHeld(false);
  EndTransfersOnClose();
  if (state == kSockOpen || state == kSockClosing) {
    state = kSockDown;
    ++downCount;
    Event_NetDown();
  }
}

// Closes the descriptor (an in-process peer is told first), a connect under way and a pending
// resolution.
void ClientSocket::DropDescriptors() {
  if (descriptor < -1 && localPeer) {
    ClientSocket* peer = localPeer;
    localPeer = nullptr;
    peer->DeliverLocal(nullptr);
  }
  SocketLib::CloseDescriptor(descriptor);
  descriptor = -1;
  SocketLib::CloseDescriptor(connectingDescriptor);
  connectingDescriptor = -1;
  SocketLib::CancelResolve(resolveId);
  resolveId = -1;
}

void ClientSocket::Kill() {
  SocketPin pin(this);
  // A killed real descriptor is closed already; Close must not close its number again.
  if (descriptor >= 0) {
    SocketLib::KillDescriptor(descriptor);
    descriptor = -1;
  }
  if (connectingDescriptor >= 0) {
    SocketLib::KillDescriptor(connectingDescriptor);
    connectingDescriptor = -1;
  }
  Close();
}

void ClientSocket::Shutdown() {
  SocketPin pin(this);
  FlushHeldNow();
  if (state == kSockOpen) {
    state = kSockClosing;
    if (descriptor == -1) {
      Close();
      return;
    }
    if (pendingLength == 0)   // the hold was flushed above
      HalfClose();
    else
      UpdateWatch();   // shuts the sending side once the pending output is written
  }
  // Pending output still drains: UpdateWatch closes the socket when it is done.
  if (endOfInput && pendingLength == 0) Close();
}

void ClientSocket::HalfClose() {
  SocketPin pin(this);
  outputShut = 1;
  if (descriptor < -1) {
    ClientSocket* peer = localPeer;
    localPeer = nullptr;
    if (peer) peer->DeliverLocal(nullptr);
  } else if (descriptor >= 0) {
    SocketLib::ShutdownWrite(descriptor);
  }
}

void ClientSocket::NoteEof() {
  SocketPin pin(this);
  endOfInput = 1;
  // Output the hold is keeping back still belongs to the peer.
  if (outputHeld) FlushHeldNow();
  UpdateWatch();
}

void ClientSocket::ReleaseDescriptor() {
  if (descriptor != -1) SocketLib::Unwatch(descriptor);
  descriptor = -1;
  descriptorHandedOver = 1;
}

// ---- Connecting ----

void ClientSocket::ConnectTo(const char* host, const char* port, const char* newLabel) {
  if (markedForDeletion) return;   // going away: a new connection would outlive its owner's wish
  SocketPin pin(this);
  Trace(__LINE__);
  DropDescriptors();
  state = kSockOpen;
  descriptorHandedOver = 0;
  if (!host || !*host || !port || !*port) {
    Close();
    return;
  }
  free(label);
  label = nullptr;
  if (newLabel && !*newLabel) {
    size_t n = strlen(host) + strlen(port) + 2;
    if ((label = static_cast<char*>(malloc(n)))) snprintf(label, n, "%s:%s", host, port);
  } else if (newLabel) {
    label = StrDup(newLabel);
  }
  ++pendingSetups;
  SocketLib::ResolveAddress(host, port, ResolvedThunk, this);
}

void ClientSocket::ConnectResolved(const sockaddr_in* address) {
  SocketPin pin(this);
  --pendingSetups;
  if (markedForDeletion) return;
  resolveId = -1;
  descriptorHandedOver = 0;
  if (!address) {
    Close();
    return;
  }
  ++pendingSetups;
  // A connect that completes at once has attached (or closed) the socket before this returns.
  int fd = SocketLib::Connect(address, label, ConnectedThunk, this);
  if (fd >= 0) connectingDescriptor = fd;
}

void ClientSocket::ConnectDone(int newDescriptor) {
  SocketPin pin(this);
  --pendingSetups;
  if (markedForDeletion) {
    if (newDescriptor >= 0) SocketLib::CloseDescriptor(newDescriptor);
    connectingDescriptor = -1;
    return;
  }
  Attach(newDescriptor, newDescriptor >= 0 ? SocketLib::SocketAddressText(newDescriptor) : nullptr);
}

void ClientSocket::Attach(int newDescriptor, const char* address) {
  SocketPin pin(this);
  Trace(__LINE__);
  connectingDescriptor = -1;
  if (newDescriptor == -1) {
    Close();
    return;
  }
  if (descriptor != -1 && descriptor != newDescriptor) SocketLib::CloseDescriptor(descriptor);
  DropHoldPin();
  state = kSockOpen;
  endOfInput = 0;
  outputShut = 0;
  peerClosed = 0;
  receiveState = kRecvHeader;
  partCount = 0;
  // A number half read on the old connection is no part of the new one.
  if (sequenceMode == kSeqReceiveHalf || sequenceMode == kSeqReceiveDone) sequenceMode = kSeqReceive;
  frameCounts.Clear();
  unflushedCounts.Clear();
  FreePending();
  batchAllowed = batchEnabled;
  FreePendingInput();
  descriptor = newDescriptor;
  descriptorHandedOver = 0;
  free(addressText);
  addressText = StrDup(address);
  UpdateWatch();
  Event_NetUp();
}

void ClientSocket::ConnectLocal(ClientSocket* other) {
  SocketPin pin(this);
  if (!other) {
    Close();
    return;
  }
  localPeer = other;
  Attach(SocketLib::NewPseudoDescriptor(), nullptr);
}

void ClientSocket::DeliverLocal(NetMsg* msg) {
  SocketPin pin(this);
  if (msg) {
    NetMsg* copy = new (std::nothrow) NetMsg(*msg);
    if (!copy || copy->error) {
      delete copy;
      ReportOutOfMemory();
      Close();
      return;
    }
    copy->next = nullptr;
    NetMsg** tail = &incomingQueue;
    while (*tail) tail = &(*tail)->next;
    *tail = copy;
    if (incomingQueue == copy) UpdateWatch();
    return;
  }
  peerClosed = 1;
  if (!outputShut) HalfClose();
  UpdateWatch();
}

void ClientSocket::UseLocalAddress() {
  const char* text = descriptor >= 0 ? SocketLib::SocketAddressText(descriptor) : nullptr;
  if (text) SocketLib::SetLocalAddress(text);
}

// ---- Output ----

bool ClientSocket::AppendPending(const void* bytes, uint32_t count) {
  if (count == 0) return true;
  uint64_t need = (uint64_t)pendingLength + count;
  if (outputLimit && need > outputLimit) {
    overflowed = 1;
    return false;
  }
  if (need > kNetMsgMaxBody) return false;
  if (pendingStart + need > pendingRoom) {
    if (pendingStart > 0) {
      memmove(pendingOutput, pendingOutput + pendingStart, pendingLength);
      pendingStart = 0;
    }
    if (need > pendingRoom) {
      // A first buffer fits a few held lines (small blocks come back to the allocator cheaply);
      // it doubles as the output grows.
      uint64_t room = pendingRoom ? pendingRoom : 256;
      while (room < need) room *= 2;
      if (room > kNetMsgMaxBody) room = need;
      auto* grown = static_cast<uint8_t*>(realloc(pendingOutput, (size_t)room));
      if (!grown) return false;
      pendingOutput = grown;
      pendingRoom = (uint32_t)room;
    }
  }
  memcpy(pendingOutput + pendingStart + pendingLength, bytes, count);
  pendingLength = (uint32_t)need;
  return true;
}

void ClientSocket::FailPending() {
  SocketPin pin(this);
  if (!overflowed) {
    ReportOutOfMemory();
    Close();
    return;
  }
  overflowed = 0;
  FreePending();
  Event_OutputOverflow();
  Kill();
}

void ClientSocket::DropPending(uint32_t count) {
  if (count >= pendingLength) {
    FreePending();
    return;
  }
  pendingStart += count;
  pendingLength -= count;
}

void ClientSocket::FreePending() {
  free(pendingOutput);
  pendingOutput = nullptr;
  pendingStart = pendingLength = pendingRoom = 0;
  SetHeld(false);
  batchAllowed = batchEnabled;
}

void ClientSocket::FreePendingInput() {
  free(pendingInput);
  pendingInput = nullptr;
  pendingInputLength = pendingInputPos = 0;
  ChargeInbound(&batchCharge, 0);
}

// ---- Input memory ----

namespace {
uint64_t g_poolHeld = 0;
uint64_t g_poolLimit = 32u << 20;
}  // namespace

void ClientSocket::SetInboundPoolLimit(uint64_t bytes) { g_poolLimit = bytes; }
uint64_t ClientSocket::InboundPoolHeld() { return g_poolHeld; }

void ClientSocket::SetInboundPooled(bool pooled) {
  if (!pooled) {
    ChargeInbound(&frameCharge, 0);
    ChargeInbound(&batchCharge, 0);
  }
  inboundPooled = pooled;
  // What the link holds now joins the pool (a share may pass the bound once; new frames wait).
  if (pooled) {
    frameCharge = incoming.capacity > kNetMsgInlineBody ? incoming.capacity : 0;
    batchCharge = pendingInputLength;
    g_poolHeld += frameCharge + batchCharge;
  }
}

bool ClientSocket::ChargeInbound(uint32_t* slot, uint32_t n) {
  if (!inboundPooled) return true;
  if (n > *slot && g_poolHeld - *slot + n > g_poolLimit) return false;
  g_poolHeld = g_poolHeld - *slot + n;
  *slot = n;
  return true;
}

uint32_t ClientSocket::InboundLimit() const {
  uint32_t process = GetNetMsgInboundLimit();
  return inboundLimit && inboundLimit < process ? inboundLimit : process;
}

bool ClientSocket::ReserveFrame(uint32_t length) {
  if (length > InboundLimit()) {
    BugPrintf("Message buffer overflow! (%hu,%lu)\n", incoming.type, (unsigned long)length);
    return false;
  }
  if (length > kNetMsgInlineBody && !ChargeInbound(&frameCharge, length)) {
    BugPrintf("Input of connections that have not logged in is at its bound: %lu bytes refused\n",
              (unsigned long)length);
    return false;
  }
  return incoming.ReserveInbound(length);
}

// Stops the delay timer and drops its pin. Callers hold a pin of their own, so this never
// deletes the socket under them.
void ClientSocket::DropHoldPin() {
  delayTimer.Stop();
  if (holdPinned) {
    holdPinned = 0;
    Release();
  }
}

namespace {
ClientSocket* g_heldFirst = nullptr;
ClientSocket* g_heldLast = nullptr;
}  // namespace

void ClientSocket::SetHeld(bool held) {
  if (held == (outputHeld != 0)) return;
  outputHeld = held;
  if (held) {
    heldPrev = g_heldLast;
    heldNext = nullptr;
    (g_heldLast ? g_heldLast->heldNext : g_heldFirst) = this;
    g_heldLast = this;
    return;
  }
  (heldPrev ? heldPrev->heldNext : g_heldFirst) = heldNext;
  (heldNext ? heldNext->heldPrev : g_heldLast) = heldPrev;
  heldPrev = heldNext = nullptr;
}

ClientSocket* ClientSocket::FirstHeld() { return g_heldFirst; }

// The sockets that hold output now are each flushed once, pinned meanwhile: a hold that a flush
// starts again (a writable event that queues the next piece, a down event that tells another
// link) waits for its own timer or the next call, as it would after a single link's flush.
void ClientSocket::FlushAllHeld() {
  std::vector<ClientSocket*> held;
  for (ClientSocket* s = g_heldFirst; s; s = s->heldNext) {
    s->Retain();
    held.push_back(s);
  }
  for (ClientSocket* s : held) {
    if (s->outputHeld) s->FlushHeld();
    s->Release();
  }
}

void ClientSocket::StartHold() {
  SetHeld(true);
  if (holdPinned) return;
  if (delayTimer.Start(holdDelay.sec, holdDelay.usec, kTimerOneShot)) {
    holdPinned = 1;   // the timer pins the socket until it fires or is stopped
    Retain();
  } else {
    SetHeld(false);   // no timer: the next write flushes instead of holding for ever
  }
}

void ClientSocket::QueueOutput(const void* bytes, uint32_t count) {
  SocketPin pin(this);
  if (state != kSockOpen || descriptor == -1 || count == 0) return;
  if (descriptor < -1) {
    BugPrintf("Raw output of %lu bytes on an in-process link dropped\n", (unsigned long)count);
    return;
  }
  // A small write on an idle holding link starts a hold; a large one, or any write with
  // nothing pending otherwise, goes straight from the caller's bytes.
  bool hold = !outputHeld && delayMode && pendingLength == 0 && count < holdThreshold;
  if (pendingLength == 0 && !hold) {
    Flush(bytes, count);
    return;
  }
  if (!AppendPending(bytes, count)) {
    FailPending();
    return;
  }
  if (hold) {
    StartHold();
    return;
  }
  if (outputHeld) {
    if (pendingLength < holdThreshold) return;   // the running hold sends it
    DropHoldPin();
  }
  Flush(pendingOutput + pendingStart, pendingLength);
}

void ClientSocket::Flush(const void* bytes, uint32_t count) {
  SocketPin pin(this);
  bool fromPending = pendingLength > 0 && bytes == pendingOutput + pendingStart;
  SetHeld(false);
  if (descriptor < 0 || state == kSockDown) {
    // Nowhere to write: a down socket's output is gone with its descriptor.
    if (fromPending) FreePending();
    return;
  }
  // A batch stands for the whole pending output: it is written from where it was compressed,
  // and only what the descriptor does not take becomes the pending output in its place.
  bool batched = fromPending && count == pendingLength && TryBatch(bytes, count);
  bool wouldBlock = false;
  int n = count ? SocketLib::Write(descriptor, bytes, (int)count, &wouldBlock) : 0;
  traffic.sent.bytes += unflushedCounts.bytes;
  traffic.sent.uncompressed += unflushedCounts.uncompressed;
  traffic.sent.compressed += unflushedCounts.compressed;
  unflushedCounts.Clear();
  if (n >= 0 && (uint32_t)n == count) {
    if (fromPending) FreePending();
  } else if (n < 0 && !wouldBlock) {
    Kill();
    return;
  } else {
    // The backlog is not compressed again until it has drained.
    batchAllowed = 0;
    uint32_t written = n > 0 ? (uint32_t)n : 0;
    if (fromPending && !batched) {
      DropPending(written);
    } else {
      if (batched) pendingStart = pendingLength = 0;
      if (!AppendPending(static_cast<const uint8_t*>(bytes) + written, count - written)) {
        FailPending();
        return;
      }
    }
  }
  UpdateWatch();
}

// Called by the delay timer (whose entry is gone by then) and by link code alike: the timer's
// pin is dropped whichever it was.
void ClientSocket::FlushHeld() {
  SocketPin pin(this);
  DropHoldPin();
  if (outputHeld && pendingLength) Flush(pendingOutput + pendingStart, pendingLength);
  SetHeld(false);
}

void ClientSocket::FlushHeldNow() { FlushHeld(); }

void ClientSocket::RequestWritable() {
  SocketPin pin(this);
  wantWritable = 1;
  UpdateWatch();
}

void ClientSocket::ClearWritable() {
  SocketPin pin(this);
  wantWritable = 0;
  UpdateWatch();
}

// ---- Watch and events ----

bool ClientSocket::IsWriteClear() const {
  if (descriptor < -1) return !localPeer || !localPeer->incomingQueue;
  return pendingLength == 0;
}

bool ClientSocket::IsReading() const { return g_currentRead == this; }

void ClientSocket::UpdateWatch() {
  if (watchSuspended) return;
  SocketPin pin(this);
  if (descriptor < -1) {
    uint8_t mask = 0;
    if (incomingQueue || (peerClosed && !endOfInput)) mask |= kWatchRead;
    if ((wantWritable || activeUploads) && localPeer && !localPeer->incomingQueue)
      mask |= kWatchWrite;
    SocketLib::Watch(descriptor, mask, nullptr, &ClientSocket::OnWatchEvent, this);
    if (!mask && endOfInput) {
      Close();
      return;
    }
  } else if (descriptor >= 0) {
    uint8_t mask = 0;
    if (!endOfInput) mask |= kWatchRead;
    bool unheld = pendingLength > 0 && !outputHeld;
    bool toWrite = wantWritable || unheld || activeUploads;
    if (toWrite && !outputShut) mask |= kWatchWrite;
    if (!toWrite && state == kSockClosing && !outputShut && pendingLength == 0) {
      outputShut = 1;
      SocketLib::ShutdownWrite(descriptor);
    }
    if (!mask) {
      SocketLib::Unwatch(descriptor);
      Close();
      return;
    }
    // Past the end of input the socket only waits to write: its lasting readability must
    // neither wake the loop nor get it killed as a socket nobody reads.
    SocketLib::Watch(descriptor, endOfInput ? mask | kWatchNoRead : mask, nullptr,
                     &ClientSocket::OnWatchEvent, this);
    if ((mask & kWatchWrite) && !unheld && !insideWritable) OnWritable(false);
  }
  if (!activeUploads && queuedUploads && state == kSockOpen) StartQueuedUpload();
}

void ClientSocket::OnWatchEvent(int eventDescriptor, int event, void* userData) {
  auto* s = static_cast<ClientSocket*>(userData);
  SocketPin pin(s);
  if (event & kWatchWrite) s->OnWritable(true);
  if (!(event & kWatchRead)) return;
  if (eventDescriptor != s->descriptor) {
    // Still watched for this socket but no longer its own: a leftover that nobody reads. One
    // the socket has closed meanwhile is not watched any more, and its number may be reused.
    SocketWatch* w = SocketLib::FindWatch(eventDescriptor);
    if (w && w->userData == s) SocketLib::KillDescriptor(eventDescriptor);
    return;
  }
  g_currentRead = s;
  while (s->ReadMsg() && g_currentRead == s) {
  }
  if (g_currentRead == s) g_currentRead = nullptr;
}

void ClientSocket::OnWritable(bool fromSelect) {
  SocketPin pin(this);
  ++insideWritable;
  DropHoldPin();
  bool worked = false;
  if (pendingLength) {
    worked = true;
    Flush(pendingOutput + pendingStart, pendingLength);
  }
  while (wantWritable && IsWriteClear() && state == kSockOpen) {
    worked = true;
    Event_Writable();
  }
  if (!g_uploadGuard) {
    g_uploadGuard = true;
    while (activeUploads && IsWriteClear() && state == kSockOpen) {
      if (!SendUploadPacket()) break;
      worked = true;
    }
    g_uploadGuard = false;
  }
  --insideWritable;
  if (fromSelect && !worked) {
    SocketLib::LogPrintf("Write callback called for socket with no data to send\n");
    UpdateWatch();
  } else if (descriptor < -1) {
    // The in-process write interest depends on the peer's queue, which the writes above filled.
    UpdateWatch();
  }
}
