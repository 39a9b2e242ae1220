// The world server's own link to the hub: a TessikClient with nobody at a screen, so every hook
// that would prompt, alert or print does nothing. What remains is what a world needs from the
// hub: the port-reachability test with its retests, medal and score exchanges for world code,
// the server's own key name (its guest name when it has no login) and the way to the hub through
// a local proxy pager. The world server's runtime and host call the free entry points below.
// It is the process's one NonInteractiveHubClient: the CGI certificates ask through it too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libvorn/net/tkclink.h"
#include "libvorn/net/nihubclient.h"

// The user-interface hooks are those of NonInteractiveHubClient (nobody to ask, nothing shown);
// the download and pager events keep TessikClient's empty defaults.
class STessikClient : public NonInteractiveHubClient {
public:
  STessikClient() = default;
  ~STessikClient() override = default;

  // Nothing to install on a server; the upgrade counts as taken care of.
  bool Event_UpgradeQORVA(const char*, const char*) override { return true; }

  // The hub's answer to the port test (source 1), or its failed connection (source 2); retests
  // are scheduled by WorldConnectionRetest's timer.
  void Event_WorldConnectionTest(bool reachable, uint32_t port, uint8_t source) override;
  // Hands the answer to the world proc waiting under data.
  void Event_InfoExchange(int ownerTag, int32_t data, const char* text, bool ok,
                          uint8_t flag) override;
  void Event_MedalAction(int ownerTag, int32_t data, const char* text, int8_t result) override;
  // No login at all: the server goes by its guest name; the host decides whether to log in.
  bool Event_NoLoginInfo() override;
  // A login from the proxy pager names the server ("Guest" in any case: the guest name).
  void Event_GotLoginInfo(const char* name, const char* password, PwordCryptLevel level) override;
};

// The server's one hub link, built on first use and destroyed at exit (before the select loop,
// which it needs while it lives).
STessikClient& ServerHubLink();

// "Guest-<n>" for a session id: n is the CRC (start 0xFFFFFFFF) of the lower-case hex form of
// the id's leading hex digits (at most 32) with trailing zero bytes cut. Writes at most cap
// bytes (NUL included) and answers out.
char* GuestNameForSessionId(const char* sessionId, char* out, size_t cap);
// The server's guest name from the stored session id; the same on every run of this account.
// Valid until the next call.
const char* ServerGuestName();

// Medal request of world code: a connected proxy pager, else the host, else request 197 on the
// server's own link. True when one of them took it.
bool HubMedalAction(int32_t key, const char* text1, const char* text2, uint8_t flag,
                    const char* text3, const char* text4);
// The same for a score / information exchange (request 195).
bool HubInfoExchange(int32_t key, const char* text1, const char* text2, uint8_t flag,
                     const char* text3, const char* text4);
// Asks the hub about a world (cached information, the hosts list, or request 147); the callback
// completes exactly once.
void HubLookupWorld(const char* hubPath, const char* text, bool force, HubReplyFn callback,
                    void* data);
// Starts a port test: the known mark becomes flag, the reachable mark false; request 191 goes
// only while the world has an open port.
void RequestWorldConnectionTest(bool flag);
void HubProxyNotice(uint32_t a, uint32_t b, const char* text);
int HubAskAccess(const char* keyName, uint16_t number, const char* text);
// A new world status text for the hub (null: nothing); the status goes with the next report.
void HubWorldStatus(const char* text);
// From now on the hub is reached through the local proxy pager when one runs.
void HubUseProxyPager();

// The retest timer's body (run by the timer; public so tests need not wait), and its id (-1
// while no retest is pending).
void WorldConnectionRetest();
int ServerRetestTimerId();
// Tests: cancels the retest, closes the link and drops its queue and login.
void ResetServerHubLink();
