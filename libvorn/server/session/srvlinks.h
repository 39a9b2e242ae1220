// The world server's own connections to other world servers: transmissions that world code's
// Export sends to another world (a file or a text, with the players it names) and whose answer
// the waiting proc gets; child servers started by startup() and the report each sends its master
// from 127.0.0.1 under a random token; and the goodbye that tells a waiting server on this machine
// that the port is free. The receiving side of a transmission is an ordinary player link.
#pragma once

#include <cstdint>
#include <vector>

#include "libvorn/net/clisock.h"
#include "libvorn/net/httpcli.h"
#include "libvorn/utils/value.h"

class FileSender;
class Url;

// One transmission to another world server: hello, the transmission (131), its file on request,
// the reply (131) for the waiting proc. The reply is delivered at the latest when the link goes.
//
// Hello (21), sender to receiver, in the clear:
//   u32 493 (the sender's version), u32 475 (the lowest receiver version), u32 random,
//   0 to 3 random u32 (each with probability 1/2), u32 K ^ kWorldHelloMask, u32 random;
// the receiver answers under K: byte verdict, u32 its version, four u32 of which the one at
// position (K & 3) is its next key plus kWorldHelloAddend, then up to four random u32.
// Transmission (131): byte flags (1 a file, 2 players, 4 the master's token); [u32 resource id,
// u32 size]; u32 the sender's world port; text the destination's path and query; [u16 count,
// the players' keys]; [u32 token].
// Reply (131): byte type (0 null, 6 text, 42 number), then the text or the u32 number bits.
class ServerToServerSocket : public ClientSocket {
public:
  ServerToServerSocket();
  ~ServerToServerSocket() override;

  void HandleMsg(NetMsg* msg) override;
  void Event_NetUp() override;
  void Event_NetDown() override;
  void Event_RequestForFile(uint16_t type, uint32_t id, int32_t part, uint8_t status) override;

  // Connects to the address (a port: directly; none: resolved through the hub). The file (owned
  // from here on) replaces an earlier one; the players replace the list unless count is 0xFFFF;
  // keepOpen -1 leaves the flag.
  void ParseAddress(const Url& address, FileSender* file, int keepOpen, const uint16_t* players, uint32_t count);
  void HandleSrv2SrvHello(NetMsg* msg);
  // The hub's answer to a resolution (its link found again by serial).
  static void ResolveAddressCompleted(int8_t result, const char* text, void* data);

  FileSender* file = nullptr;
  Url* first = nullptr;          // the first address asked for
  Url* current = nullptr;        // the destination with the joined path
  uint8_t mayRetry = 0, retried = 0, connectedOnce = 0, resolving = 0, hubResolutions = 0;
  uint32_t waitKey = 0xFFFFFFFF;
  Value reply = kNullValue;
  uint8_t keepOpen = 0, replied = 0;
  uint32_t remoteVersion = 0;
  uint32_t helloKey = 0;
  std::vector<uint16_t> players;
  uint32_t serial = 0;
  uint8_t starting = 0;          // inside ExportToAddress: a failure there goes back to the caller
  uint8_t failedEarly = 0;
};

// An export to an "http://" address: a GET of it (nothing is uploaded). The waiting proc gets a
// list: "STATUS" = "code reason", every response header by its (upper-cased) name, "CONTENT" =
// the body as a resource file of the world's dynamic cache (null for an empty body); null when
// no response came.
class WorldExportHttpRequest : public HttpRequest {
public:
  explicit WorldExportHttpRequest(uint32_t key) : waitKey(key) {}
  ~WorldExportHttpRequest() override;
  void Event_HttpRequestCompleted() override;

  uint32_t waitKey;
  uint8_t replied = 0;
  uint8_t starting = 0;          // inside ExportToAddress: an end there goes back to the caller
  uint8_t endedEarly = 0;
  Value reply = kNullValue;
};

// A child server's report (message 46) of its port under its token: the proc waiting for that
// child gets "address:port". Reports with a token no child was given are ignored.
void ChildReportReceived(uint32_t port, uint32_t token);
// A listener on 127.0.0.1 (a port of the system's choice) for the report of a child server this
// process starts itself rather than a world proc: the token is drawn here (from the secure
// source), and completion gets the reported port and the token; reports under any other token
// are ignored. False when no port could be had.
bool ListenForChildReport(void (*completion)(uint32_t port, uint32_t token), uint32_t* listenPort,
                          uint32_t* token);
// Closes the listener of a token from ListenForChildReport whose child could not be started.
void DropChildReport(uint32_t token);
// A server started with -slave: a link to the master at port on this machine that reports this
// server's world port under the token.
void StartSlaveReport(const char* worldPath, uint32_t masterPort, uint32_t token);
// The goodbye notice (128 with the token) to a waiting server at address:port.
void StartGoodbye(int32_t token, const char* address, uint16_t port);
// Whether transmissions, goodbyes or child listeners are still open.
bool ServerLinksBusy();
// Closes every child listener and goodbye and ends every transmission (their procs get null).
void FinishAllServerLinks();
// At the port's close: ends the transmissions that are not waiting for their answer; true when
// none is left. The ones still waiting get another call 2 seconds later, and every one is ended
// at the 15th retry.
bool FinishServerLinks(bool force);
// Tests: the pending retry's timer (-1 none) and the retries counted so far; the transmissions
// open now.
int FinishLinksRetryTimer();
int FinishLinksRetries();
const std::vector<ServerToServerSocket*>& OpenTransmissions();
