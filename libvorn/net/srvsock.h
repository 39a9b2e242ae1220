// ServerSocket: a listening TCP socket and the table of the links it accepted. The world server's
// player port, the pager tool's local pager port and the proxy pager each own one; they hand it a
// prototype link whose factory New makes the right derived link for every accepted connection.
// A link is named by its slot in the table, a 16-bit number that stays stable while the link
// lives; 0xffff names no link. In-process links (a pseudo descriptor) live in the same table.
#pragma once

#include <cstdint>

#include "libvorn/utils/timelib.h"

class ClientSocket;

inline constexpr uint16_t kNoLinkSlot = 0xffff;
inline constexpr uint16_t kMaxLinkSlots = 0xfffe;   // slots 0..0xfffd, so 0xffff is never one

class ServerSocket {
public:
  // Not listening, empty table. The prototype stays the caller's: it is never deleted here and
  // must outlive the listening.
  ServerSocket();
  explicit ServerSocket(ClientSocket* prototype);
  // Destroys every link (ClientSocket::Destroy), frees the table, closes the listening socket.
  ~ServerSocket();
  ServerSocket(const ServerSocket&) = delete;
  ServerSocket& operator=(const ServerSocket&) = delete;

  void SetPrototype(ClientSocket* link) { prototype = link; }

  // Listens on port (0: the system chooses) on every address, or on the dotted bindAddress only,
  // and watches for connections. Returns the bound port; 0 when already listening (nothing
  // changes) or when the socket cannot be opened (port is then 0 and nothing is watched).
  int Listen(int port, const char* bindAddress = nullptr);
  // Closes the listening socket; the links stay.
  void StopListening();

  // The link in a slot; null for an empty slot, one out of range, or kNoLinkSlot.
  ClientSocket* GetLink(uint16_t slot) const;
  // Empties the slot and destroys its link; an empty or out-of-range slot does nothing.
  void CloseLink(uint16_t slot);
  // A link made by prototype->New in the first empty slot (the table grows by one slot when none
  // is empty); its slot is set and returned. The caller then connects it (ConnectLocal).
  // kNoLinkSlot, with nothing added, when the table is full or New returns null.
  uint16_t AddLocalLink(ClientSocket* linkPrototype);
  // Empties every slot and destroys its link.
  void CloseAll();
  // Destroys every link that is down (state 2) and empties its slot, so the slot can be reused.
  void ReapClosed();
  // Sets or clears close-on-exec on the descriptor of every link that has a real one.
  void SetCloseOnExecAll(bool closeOnExec);

  // The accept watch's callback (userData is the ServerSocket).
  static void AcceptCallback(int descriptor, int event, void* userData);
  // Reaps down links, accepts one connection and gives it a slot and a link made by the
  // prototype, which Attach brings up (Event_NetUp). False, with the new descriptor closed, when
  // accept fails, the table is full or there is no link for it. When the process (or the
  // system) is out of descriptors the listener is not watched for kAcceptPauseUsec, so that
  // the loop idles instead of finding the waiting connection again and again.
  bool AcceptClient();
  static constexpr int kAcceptPauseUsec = 250000;
  // The connections one readiness of the listener takes at most, so that a crowd arriving
  // together is let in without a loop pass each and without starving the links already in.
  static constexpr int kAcceptBurst = 64;

  int listenDescriptor;      // -1 when not listening
  uint16_t port;             // the bound port; 0 when not listening
  ClientSocket* prototype;   // makes the accepted links; not owned
  ClientSocket** links;      // indexed by slot; empty slots are null; malloc'ed
  uint16_t slotCount;        // slots in the table, used and empty
  // The most slots the table may have: kMaxLinkSlots. Tests lower it to reach the limit with a
  // handful of connections.
  uint16_t slotLimit;

private:
  uint16_t FreeSlot() const;           // first empty slot, else slotCount; kNoLinkSlot when full
  bool TakeSlot(uint16_t slot, ClientSocket* link);   // grows the table for slot == slotCount
  uint32_t tableRoom;                  // entries allocated in links
  uint16_t freeFrom = 0;               // no empty slot lies below it
  uint64_t reapedAt = 0;               // ClientSocket::downCount when the links were last reaped
  GlobalTimer acceptPause;             // runs while the listener is not watched
  bool pauseReported = false;          // the want of descriptors was logged since the last accept
  static void ResumeAccepting(GlobalTimer* timer);
};
