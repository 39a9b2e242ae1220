// ServerSideLink: the server's end of one player connection of the framed binary protocol. Every
// accepted connection gets a link and a client record; the link handles the connection-level
// messages itself (the version handshake, another world server's hello, the hub certificate,
// file transfers, a port hand-over request) and hands every other message to the client-message
// entry point.
#pragma once

#include <cstdint>
#include <ctime>

#include "libvorn/net/clisock.h"

class ServerSideLink : public ClientSocket {
public:
  ServerSideLink() = default;
  explicit ServerSideLink(uint16_t index);

  ClientSocket* New(uint16_t slot, ServerSocket* server) override;
  void HandleMsg(NetMsg* msg) override;
  void Event_NetUp() override;
  void Event_NetDown() override;
  void Event_DecodeFailed() override;
  void Event_OutputOverflow() override;
  bool WriteMsg(NetMsg* msg) override;
  // First bytes of text: the connection goes on as a telnet link (when the world allows telnet).
  bool SwitchToTelnetClient(const char* text, const char* bytes, uint32_t count) override;
  // Run for every client each tick: the telnet offer (and a telnet link's prompt).
  virtual void PollPrompt();
  // Offers telnet to a connection that stayed silent for 2 seconds (once).
  virtual void OfferTelnet();
  // Whether the peer's address is banned (the refusal runs the first time).
  virtual bool CheckAddressBan();
  virtual void RefuseBannedAddress();
  // File transfers of the client (slinkfiles.cpp): a file the peer asks for, a file it offers, a
  // file it finished sending and a file the server finished sending.
  void Event_RequestForFile(uint16_t type, uint32_t id, int32_t part, uint8_t status) override;
  void Event_RequestToPushFile(FileSender* download) override;
  void Event_FileReceived(FileSender* download) override;
  void Event_FileSent(FileSender* sender) override;

  void HandleVersion(NetMsg* msg);
  void HandleWorldHello(NetMsg* msg);
  void HandleCertificate(NetMsg* msg);
  void HandleGoodbyeRequest(NetMsg* msg);

  // The factory link of the world port and of local links.
  static ServerSideLink& Prototype();

  uint16_t clientIndex = 0xFFFF;
  uint32_t clientVersion = 0;
  uint8_t messageSeen = 0;
  uint8_t telnetOffered = 0;
  uint32_t connectTime = 0;
  uint8_t addressChecked = 0;
  uint8_t banned = 0;
  uint8_t addressCheckOn = 0;
  int offerTimer = -1;
};

// The most output a player's link may hold unsent (the qorva setting "client-output-limit", in
// bytes; fresh 16 MiB): a peer that does not read its output is dropped past it.
inline constexpr uint32_t kDefaultClientOutputLimit = 16u << 20;
uint32_t ClientOutputLimit();

// Before its login is accepted a link takes frames of at most this many bytes (the login and
// the certificate are far smaller), and the input memory of all such links together has a bound.
inline constexpr uint32_t kPreLoginFrameLimit = 64 * 1024;
inline constexpr uint64_t kPreLoginInputPool = 32u << 20;
// The login was accepted (or a world's link greeted): the link's input takes the process's limits.
void LiftLoginBounds(uint16_t index);

// Writes a message to the client's link (nothing while the world loads).
void SendMsgToClient(NetMsg* msg, uint16_t index);
// How many SendMsgToClient calls are on the stack: a link that goes down inside one leaves its
// departure to the loop (DeferClientRemoval).
int SendDepth();
// The client's link in the world port's table, or none.
ClientSocket* ClientLinkOf(uint16_t index);
// Queues the transfer on the client's link (which takes its own reference); false, and the sender
// freed when nobody else holds it, without a client or link.
bool QueueUploadToClient(uint16_t index, FileSender* sender);
// Asks the client's peer for the file with the resource id in transfers of the type (into the
// cache that holds the id, else the one the world adds files to); the listed download or none.
FileSender* RequestFileFromClient(uint16_t index, uint32_t id, uint16_t type);
// Writes out held output, separates record and link, and shuts the link.
void DetachClientLink(uint16_t index);
void FlushClientLink(uint16_t index);
bool ClientHasUnsentOutput(uint16_t index);
// Runs Event_NetUp again on every client's link (after a restart).
void RestartClientLinks();
// Pairs an in-process client with a local link of the world port.
void ConnectLocalClient(ClientSocket* peer);
// Whether a topic query's connection is to be refused as a flood.
bool GuardDenialOfService(uint16_t index);
// The clock of the flood guard (seconds); tests replace it.
extern time_t (*DosGuardClock)();
// Tests: forgets every recorded attempt.
void ResetDosGuard();

// The goodbye notice of a waiting server on this machine (message 66): token -1 when none.
struct GoodbyeNotice {
  int32_t token = -1;
  uint16_t port = 0;
  char* address = nullptr;
};
GoodbyeNotice& PendingGoodbye();

// The client-message entry point of the dispatcher (every message the link does not handle).
void HandleClientMessage(NetMsg* msg, uint16_t index);
