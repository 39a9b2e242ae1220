// The client's message dispatcher: the one entry of every server message the world link does not
// handle itself. It routes by type (cmsgtable.def), holds output messages back while the front
// end delays output and replays them in arrival order, folds the handlers' change bits into the
// refresh state, and sends the state report when the client's state changed.
#pragma once

#include <cstdint>

class NetMsg;

// Handles one message; the caller keeps it. Called by the world link and the queue drain only.
void ClientMessageDispatch(NetMsg* msg);
// Appends a copy of msg to the deferred queue. Copies made here are marked as the client's own
// (only such a copy of message 227 runs). A copy that cannot be made is dropped with a report.
void ClientDeferMessage(NetMsg* msg);
// Runs the held messages in arrival order.
void ClientRunDeferredMessages();
// ORs change bits into ClientRefreshFlags; any of 0x4e also sets the redraw flag.
void ClientAddRefreshFlags(uint8_t bits);
// Sets the state-dirty flag; answers p.
template <class T>
T ClientMarkStateDirty(T p);
void ClientMarkStateDirtyFlag();
// Once per client tick: applies refresh bits that have waited five ticks; the state report.
void ClientRefreshTick();

extern uint8_t ClientRefreshFlags;
extern uint8_t ClientRefreshCountdown;
extern uint8_t ClientRefreshBits;       // accumulated, waiting for the countdown
extern uint8_t ClientRedrawFlag;
extern uint8_t ClientStateDirty;
extern uint32_t ClientOutputHoldCount;
// For tests: told of every message right after its handler ran.
extern void (*ClientHandledHook)(NetMsg* msg);
// Messages waiting in the deferred queue.
uint32_t ClientDeferredCount();
// Tests and the engine reset: the queue emptied, every flag above 0.
void ClientDispatchReset();

template <class T>
T ClientMarkStateDirty(T p) {
  ClientMarkStateDirtyFlag();
  return p;
}

// The handlers.
#define CLIENT_MSG(type, Handler, held) void Handler(NetMsg* msg);
#include "libvorn/client/cmsgtable.def"
#undef CLIENT_MSG
