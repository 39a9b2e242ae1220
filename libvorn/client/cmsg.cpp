// The message dispatcher and its deferred queue, and the refresh state the handlers feed.
#include "libvorn/client/cmsg.h"

#include <new>

#include "libvorn/client/client_services.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/frontend.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/debugio.h"

// Receives each message, runs its handler or holds a copy, and gathers the changes that handlers
// report. ClientMessageDispatch decides whether a message may run now or must wait behind older
// ones; Handle runs or holds it, and Drain feeds waiting copies back through the same entry. The
// draining flag and the running pointer let that entry tell a replayed message from a new one.
// Change bits collect in ClientRefreshFlags, move to ClientRefreshBits after a message, and are
// applied by ClientRefreshTick.
uint8_t ClientRefreshFlags = 0;
uint8_t ClientRefreshCountdown = 0;
uint8_t ClientRefreshBits = 0;
uint8_t ClientRedrawFlag = 0;
uint8_t ClientStateDirty = 0;
uint32_t ClientOutputHoldCount = 0;
void (*ClientHandledHook)(NetMsg* msg) = nullptr;

namespace {

// One held message. local marks the copies the client queued itself (ClientDeferMessage): only
// those may run a pushed file (227).
struct Deferred {
  NetMsg* msg;
  bool local;
  Deferred* next;
};

Deferred* queueHead = nullptr;
Deferred* queueTail = nullptr;
uint32_t queueCount = 0;
uint8_t draining = 0;
NetMsg* running = nullptr;     // the message the drain runs now, outside the queue
bool runningLocal = false;

// Appends a copy; a copy that cannot be made whole is dropped with a report.
void Append(NetMsg* msg, bool local) {
  NetMsg* copy = new (std::nothrow) NetMsg(*msg);
  Deferred* node = copy ? new (std::nothrow) Deferred{copy, local, nullptr} : nullptr;
  // Comparing length and type catches a copy that exists but is incomplete.
  if (!copy || !node || copy->length != msg->length || copy->type != msg->type) {
    BugPrintf("Message %hu could not be held back (%u bytes); dropped\n", (unsigned short)msg->type,
              (unsigned)msg->length);
    delete copy;
    delete node;
    return;
  }
  if (queueTail) queueTail->next = node;
  else queueHead = node;
  queueTail = node;
  queueCount++;
}

// The caller takes over the node and its message and must delete both. Clearing queueTail with the
// last node keeps Append from linking onto a deleted one.
Deferred* PopHead() {
  Deferred* node = queueHead;
  if (!node) return nullptr;
  queueHead = node->next;
  if (!queueHead) queueTail = nullptr;
  node->next = nullptr;
  queueCount--;
  return node;
}

bool IsHeldType(uint16_t type) {
  switch (type) {
#define CLIENT_MSG(t, Handler, held) \
  case t:                                    \
    return held;
#include "libvorn/client/cmsgtable.def"
#undef CLIENT_MSG
    default:
      return false;
  }
}

// Runs the handler of the type; false for a type the client does not know.
bool RunHandler(NetMsg* msg) {
  switch (msg->type) {
#define CLIENT_MSG(t, Handler, held) \
  case t:                                    \
    Handler(msg);                            \
    return true;
#include "libvorn/client/cmsgtable.def"
#undef CLIENT_MSG
    default:
      return false;
  }
}

void Handle(NetMsg* msg, bool local) {
  // A run-file message counts as known only when it carries the local mark; one arriving from
  // elsewhere is reported as unknown and not run.
  bool known = msg->type != kMsgRunFile || local;
  if (known && IsHeldType(msg->type) && FrontEndDelayOutput()) {
    Append(msg, local);
  } else if (!known || !RunHandler(msg)) {
    known = false;
    BugPrintf("Unknown message received by client (%hu,%u)\n", (unsigned short)msg->type, (unsigned)msg->length);
  } else if (ClientHandledHook) {
    ClientHandledHook(msg);
  }
  if (known) ClientNoteLinkWorked();
  if (ClientRefreshFlags) {
    // Later bits do not restart a countdown in progress, so a steady stream of messages cannot put
    // off the refresh.
    if (ClientRefreshCountdown == 0) ClientRefreshCountdown = 5;
    ClientRefreshBits |= ClientRefreshFlags;
    ClientRefreshFlags = 0;
  }
  // After an appearance message the report waits for a message of another type or for the next
  // ClientRefreshTick.
  if (ClientStateDirty && msg->type != kMsgAppearance) ClientSendStateReport();
}

void Drain() {
  if (!queueHead) return;
  draining = 1;
  // The drain stops while output is held, so a message held again waits behind the rest once.
  while (queueHead && !FrontEndDelayOutput()) {
    Deferred* node = PopHead();
    // Saved and restored so that a drain entered again from inside a handler leaves the outer
    // one's values intact.
    NetMsg* previous = running;
    bool previousLocal = runningLocal;
    running = node->msg;
    runningLocal = node->local;
    ClientMessageDispatch(node->msg);
    running = previous;
    runningLocal = previousLocal;
    delete node->msg;
    delete node;
  }
  draining = 0;
}

}  // namespace

void ClientMessageDispatch(NetMsg* msg) {
  if (!msg) return;
  if (!draining) {
    // Older messages are waiting and output is free again, so the new one joins the end and the
    // queue runs first, which keeps arrival order.
    if (queueHead && !FrontEndDelayOutput()) {
      Append(msg, false);
      Drain();
      return;
    }
    Handle(msg, false);
    return;
  }
  // The same pointer means the call comes from Drain, so the message runs with the mark it was
  // queued with.
  if (msg == running) {
    Handle(msg, runningLocal);
    return;
  }
  if (!queueHead) {
    draining = 0;
    Handle(msg, false);
    return;
  }
  // Dispatched from inside a handler while others still wait, so it goes behind them.
  Append(msg, false);
}

// Only queues the copy; it runs at a later drain, even if output is not being held now.
void ClientDeferMessage(NetMsg* msg) {
  if (msg) Append(msg, true);
}

void ClientRunDeferredMessages() {
  if (!draining) Drain();
}

uint32_t ClientDeferredCount() { return queueCount; }

void ClientAddRefreshFlags(uint8_t bits) {
  ClientRefreshFlags |= bits;
  if (ClientRefreshFlags & 0x4e) ClientRedrawFlag = 1;
}

void ClientMarkStateDirtyFlag() { ClientStateDirty = 1; }

void ClientRefreshTick() {
  if (ClientRefreshBits) {
    uint8_t was = ClientRefreshCountdown;
    if (ClientRefreshCountdown) ClientRefreshCountdown--;
    // Bits folded in with a countdown of 5 are applied on the fifth tick, when the value before
    // the decrement is 1.
    if (was <= 1) {
      // Taken and cleared before the refresh calls, so bits added during those calls are not
      // wiped.
      uint8_t bits = ClientRefreshBits;
      ClientRefreshBits = 0;
      ClientRefreshCountdown = 0;
      // The two masks overlap in 0x40, which therefore refreshes the panel commands as well as the
      // prompt and stat lines.
      if (bits & 0x61) RefreshPanelCommands();
      if (bits & 0x4e) {
        ConsoleRefreshPrompt();
        RefreshStatLines();
      }
      ClientUpdateMouseCursors();
    }
  }
  if (ClientStateDirty) ClientSendStateReport();
}

// PopHead brings queueCount down to 0 as it empties the queue. ClientHandledHook stays installed.
void ClientDispatchReset() {
  while (Deferred* node = PopHead()) {
    delete node->msg;
    delete node;
  }
  draining = 0;
  running = nullptr;
  runningLocal = false;
  ClientRefreshFlags = ClientRefreshCountdown = ClientRefreshBits = 0;
  ClientRedrawFlag = ClientStateDirty = 0;
  ClientOutputHoldCount = 0;
}
