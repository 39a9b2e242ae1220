// ServerSocket: listening, accepting into stable slots, and the link table's upkeep.
#include "libvorn/net/srvsock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "libvorn/net/clisock.h"
#include "libvorn/net/sockloop.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"

namespace {
// Growth is linear: with 64 slots in use and room for 64, the next append reallocates to 128.
constexpr uint32_t kTableStep = 64;   // entries added to the table's storage at a time
}  // namespace

ServerSocket::ServerSocket() : ServerSocket(nullptr) {}

// The prototype is used only to make the link of each accepted connection and is not destroyed
// here. With a null one, every accepted connection is closed at once, while AddLocalLink still
// works with its own prototype.
ServerSocket::ServerSocket(ClientSocket* link)
    : listenDescriptor(-1),
      port(0),
      prototype(link),
      links(nullptr),
      slotCount(0),
      slotLimit(kMaxLinkSlots),
      tableRoom(0) {}

ServerSocket::~ServerSocket() {
  // The links go first, while the table they are looked up in still exists.
  CloseAll();
  free(links);
  links = nullptr;
  slotCount = freeFrom = 0;
  StopListening();
}

int ServerSocket::Listen(int wanted, const char* bindAddress) {
  if (listenDescriptor != -1) return 0;
  int bound = wanted;
  int fd = SocketLib::ListenTcp(&bound, bindAddress);
  if (fd < 0 || !SocketLib::Watch(fd, kWatchAccept, nullptr, AcceptCallback, this)) {
    // Serves both failures: closing -1 does nothing, and a listener that could not be watched must
    // not stay open.
    SocketLib::CloseDescriptor(fd);
    port = 0;
    return 0;
  }
  listenDescriptor = fd;
  port = (uint16_t)bound;
  return bound;
}

void ServerSocket::StopListening() {
  // Stopped first, so that a pending pause does not later try to watch a listener that is gone.
  acceptPause.Stop();
  SocketLib::CloseDescriptor(listenDescriptor);
  listenDescriptor = -1;
  port = 0;
}

ClientSocket* ServerSocket::GetLink(uint16_t slot) const {
  return slot < slotCount ? links[slot] : nullptr;
}

// Each of the next three empties the slot before destroying its link: the link's Event_NetDown
// may look the slot up or close it again, and must find it empty.
void ServerSocket::CloseLink(uint16_t slot) {
  ClientSocket* link = GetLink(slot);
  if (!link) return;
  links[slot] = nullptr;
  // No slot below freeFrom is empty, so FreeSlot can start there. With slots 0 to 4 used, closing
  // 3 and then 1 leaves it at 1.
  if (slot < freeFrom) freeFrom = slot;
  link->Destroy();
}

void ServerSocket::CloseAll() {
  for (uint32_t slot = 0; slot < slotCount; slot++) CloseLink((uint16_t)slot);
}

void ServerSocket::ReapClosed() {
  if (reapedAt == ClientSocket::downCount) return;
  // Noted before the scan, so that a link going down during it changes the count again and the
  // next call rescans.
  reapedAt = ClientSocket::downCount;
  for (uint32_t slot = 0; slot < slotCount; slot++) {
    ClientSocket* link = links[slot];
    if (link && link->state == kSockDown) CloseLink((uint16_t)slot);
  }
}

void ServerSocket::SetCloseOnExecAll(bool closeOnExec) {
  for (uint32_t slot = 0; slot < slotCount; slot++) {
    ClientSocket* link = links[slot];
    // Skips links without a real descriptor: -1 and the pseudo descriptors below it.
    if (link && link->descriptor >= 0) SocketLib::SetCloseOnExec(link->descriptor, closeOnExec);
  }
}

uint16_t ServerSocket::FreeSlot() const {
  for (uint32_t slot = freeFrom; slot < slotCount; slot++)
    if (!links[slot]) return (uint16_t)slot;
  // With no gap left, the answer is slotCount itself, which TakeSlot understands as an append.
  return slotCount < slotLimit && slotCount < kMaxLinkSlots ? slotCount : kNoLinkSlot;
}

bool ServerSocket::TakeSlot(uint16_t slot, ClientSocket* link) {
  if (slot == slotCount) {
    if (slotCount == tableRoom) {
      uint32_t room = tableRoom + kTableStep;
      void* grown = realloc(links, room * sizeof *links);
      if (!grown) {
        ReportOutOfMemory();
        return false;  // the table stays as it was
      }
      links = (ClientSocket**)grown;
      tableRoom = room;
    }
    slotCount++;
  }
  links[slot] = link;
  link->slot = slot;
  // Only a lower bound: the next slot may be in use, and FreeSlot then walks past it. Taking any
  // other slot leaves the bound valid.
  if (slot == freeFrom) ++freeFrom;
  return true;
}

uint16_t ServerSocket::AddLocalLink(ClientSocket* linkPrototype) {
  uint16_t slot = FreeSlot();
  if (slot == kNoLinkSlot || !linkPrototype) return kNoLinkSlot;
  ClientSocket* link = linkPrototype->New(slot, this);
  if (!link) return kNoLinkSlot;
  if (!TakeSlot(slot, link)) {
    link->Destroy();
    return kNoLinkSlot;
  }
  return slot;
}

void ServerSocket::ResumeAccepting(GlobalTimer* timer) {
  auto* self = static_cast<ServerSocket*>(timer->context);
  if (self->listenDescriptor >= 0)
    SocketLib::Watch(self->listenDescriptor, kWatchAccept, nullptr, AcceptCallback, self);
}

void ServerSocket::AcceptCallback(int, int, void* userData) {
  auto* self = static_cast<ServerSocket*>(userData);
  // The burst limit lets other descriptors have their turn, and the listener is checked again each
  // round because handling a client may have stopped listening.
  for (int n = 0; n < kAcceptBurst && self->listenDescriptor >= 0 && self->AcceptClient(); ++n) {
  }
}

bool ServerSocket::AcceptClient() {
  TraceMark(0, "net/srvsock", __LINE__);
  // Frees the slots of dead links before a new one is sought.
  ReapClosed();
  const char* peer = nullptr;
  int fd = SocketLib::Accept(listenDescriptor, &peer);
  if (fd < 0) {
    TraceMark(0, "net/srvsock", __LINE__);
    if ((errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) &&
        acceptPause.Start(0, kAcceptPauseUsec, kTimerOneShot, ResumeAccepting, this)) {
      // A waiting connection keeps the listener readable, so a watched one would wake the loop
      // again and again. It is unwatched only once the timer that restores the watch has started.
      SocketLib::Unwatch(listenDescriptor);
      if (!pauseReported)
        SocketLib::LogPrintf("Out of descriptors: new connections wait until some close (%s)\n", strerror(errno));
      pauseReported = true;
    }
    return false;
  }
  // A successful accept ends the shortage, so the next one is logged again, once.
  pauseReported = false;
  if (TraceEnabled) TracePrintf("accepted socket %d\n", fd);
  char* address = StrDup(peer);   // the loop's buffer is only good until its next call
  uint16_t slot = FreeSlot();
  ClientSocket* link = nullptr;
  if (slot != kNoLinkSlot && prototype) link = prototype->New(slot, this);
  if (link && !TakeSlot(slot, link)) {
    link->Destroy();
    link = nullptr;
  }
  if (!link) {
    SocketLib::CloseDescriptor(fd);
    free(address);
    TraceMark(0, "net/srvsock", __LINE__);
    return false;
  }
  // The link is already in the table here, so it can be found by its slot while it attaches. The
  // address text is freed right afterwards.
  link->Attach(fd, address);
  free(address);
  TraceMark(0, "net/srvsock", __LINE__);
  return true;
}
