// The hub service: the peer every program's hub link talks to. It accepts connections, speaks
// first with the versions handshake, checks password proofs, answers requests one at a time in
// the order they arrived, keeps the pager registrations of its users and pushes pages and live
// updates to their pager ports. The vornhub program hosts it; tests run it in-process on the same
// select loop as the links they check (tests/testlib/testhub.h).
//
// Accounts, keys and worlds come from a HubDirectory (hubdirectory.h). Message bodies and
// passwords are never logged: the log names only peers, users and message types, and a text a
// peer chose (an account name it gave) only through CopyForLog.
//
// Against hostile peers: a refused password proof ends its connection, refused proofs and
// account logins are counted per account and per peer address and held back for a while after a
// few (hubguard.h), a connection must introduce itself (a version report or an accepted proof)
// soon after it opened, strangers never take the last slots, and pager pushes run a few at a
// time with the rest queued.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "libvorn/net/clisock.h"
#include "libvorn/net/hubdirectory.h"
#include "libvorn/net/hubguard.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/srvsock.h"
#include "libvorn/utils/timelib.h"

class HubService;

// A request as the hub decoded it: its number fields and its text fields, each in body order.
struct HubRequestFields {
  uint16_t type = 0;
  bool malformed = false;   // the body did not decode: it is refused in its turn
  std::vector<uint32_t> numbers;
  std::vector<std::string> texts;
};

// The longest request body the hub reads; anything longer is no request of the hub protocol.
inline constexpr uint32_t kHubMaxRequestBody = 256u << 10;
// Requests a link may have waiting for their turn; a peer that sends more is dropped.
inline constexpr size_t kHubMaxQueuedRequests = 32;
// Seconds without a message after which the hub closes a connection.
inline constexpr int kHubIdleSeconds = 600;
// Seconds the hub tries to reach a port for a connection test.
inline constexpr int kHubProbeSeconds = 5;
// Seconds after a world server's last status report that the hub still gives its address out.
inline constexpr uint32_t kHubLiveWorldSeconds = 900;
// The most running worlds the hub keeps at once; a report beyond it drops the stalest.
inline constexpr size_t kHubMaxLiveWorlds = 4096;
// Hub paths of running worlds by id: this prefix and the id in decimal.
inline constexpr char kHubLivePathPrefix[] = "QORVA.world.";
// Seconds a new connection has to introduce itself (HubService::introductionMs).
inline constexpr int kHubIntroductionSeconds = 30;
// Connections the hub takes at most; an eighth of them (at least one) is kept from strangers.
inline constexpr uint16_t kHubSlotLimit = 512;
// Distinct recipient names of one page that are looked at; the rest are not paged.
inline constexpr uint32_t kHubMaxPageRecipients = 100;
// Pager pushes under way at once, and pushes that may wait for their turn (more are refused).
inline constexpr int kHubMaxPushesInFlight = 16;
inline constexpr size_t kHubMaxQueuedPushes = 1024;
// Login certificates (requests 28 and 72): seconds one stays good, how many an account and the
// hub hold at most, and the longest text one carries.
inline constexpr uint32_t kHubCertificateSeconds = 600;
inline constexpr size_t kHubCertificatesPerAccount = 8;
inline constexpr size_t kHubMaxCertificates = 4096;
inline constexpr size_t kHubMaxCertificateText = 64;

// Decodes a request body (already unscrambled) by the layout of its type. False when the body
// does not match: a field missing, a count past the end, bytes left over. A type without a known
// layout decodes to no fields and succeeds.
bool DecodeHubRequest(uint16_t type, const uint8_t* body, uint32_t length, HubRequestFields* out);
// The message type the hub answers a request type with: 83, 136, 191, 192 or 67.
uint16_t HubReplyType(uint16_t requestType);

// The hub's answer to one request, in the form of its reply type (HubReplyType).
struct HubReply {
  bool send = true;           // false: the request gets no reply
  int8_t result = 1;          // 67, 83, 136, 192; 191 sends it as a byte
  std::string text;
  std::string keyText;        // 83, 136; 192: the password form, sent with level
  bool keyPart = true;        // 192: whether key text and level are sent
  uint8_t level = 2;          // 192
  uint32_t port = 0;          // 191
};

// One accepted connection. Lives in the service's ServerSocket, which destroys it.
class HubServiceLink : public ClientSocket {
public:
  explicit HubServiceLink(HubService* service);   // a prototype when not yet attached
  ~HubServiceLink() override;

  ClientSocket* New(uint16_t slot, ServerSocket* server) override;
  void HandleMsg(NetMsg* msg) override;
  void Event_NetUp() override;
  void Event_NetDown() override;
  // The program asks for a world archive (request 148 as a file transfer).
  void Event_RequestForFile(uint16_t type, uint32_t id, int32_t part, uint8_t status) override;
  void Event_FileSent(FileSender* sender) override;

  // Writes a message: scrambled under the link key when asked, else plain. msg is not changed.
  bool Send(const NetMsg& msg, bool scrambled);
  // The end of a connection test started for this link (the probe calls it).
  void ProbeDone(uint32_t port, bool reachable);

  HubService* service;
  uint32_t serial = 0;         // the service's name for the link; 0 for the prototype
  uint32_t linkKey = 0;
  int32_t userId = -1;         // the user whose proof was accepted, -1 none
  bool introduced = false;     // a version report or an accepted proof came (and no refusal)
  bool refused = false;        // a proof was refused: the connection is closing
  uint32_t build = 0, platform = 0;   // from the version report or the proof
  std::string sessionId;
  std::string peer;            // the peer's dotted address

private:
  void SendHello();
  void HandleProof(NetMsg* msg);
  void HandleVersionReport(NetMsg* msg);
  void HandleSessionId(NetMsg* msg);
  void QueueIncoming(NetMsg* msg);
  void ProcessQueue();
  // Answers one request; false when the answer comes later (ProbeDone).
  bool Answer(const HubRequestFields& request);
  void WriteReply(uint16_t requestType, const HubReply& reply);
  void IdleTimeout();
  void IntroductionTimeout();
  void RefuseProof();

  std::deque<HubRequestFields> waiting;   // decoded requests not yet answered, oldest first
  uint16_t busyType = 0;                  // the request whose answer is under way, 0 none
  bool inProcess = false;
  ClassyTimer<HubServiceLink> idleTimer;
  ClassyTimer<HubServiceLink> introTimer;   // runs until the link introduced itself
};

class HubService {
public:
  HubService();
  // Closes the listener and every connection, and ends pushes and probes under way.
  ~HubService();
  HubService(const HubService&) = delete;
  HubService& operator=(const HubService&) = delete;

  // Listens on the dotted address (null: 127.0.0.1) and port (0: the system chooses). The bound
  // port, or 0 when already listening or the port cannot be had.
  int Listen(const char* address, int port);
  void StopListening();
  int Port() const { return server.port; }

  // A world server that reported its status with an open port: where players reach it.
  struct LiveWorld {
    uint32_t id = 0;            // the registered world's id, else one of this run
    std::string hubPath, title, address;
    uint32_t port = 0, statusId = 0;
    uint32_t reported = 0;      // Now() of the last report
  };
  // The running world of a hub path (or of "QORVA.world.<id>"), while its reports are fresh.
  const LiveWorld* FindLiveWorld(const std::string& hubPath) const;

  // The hub's own answer to a request of a link (hooks aside); false when it comes later.
  bool AnswerRequest(HubServiceLink& link, const HubRequestFields& request, HubReply* reply);

  // Sends msg to the user's pager port over a new connection that closes once it is written;
  // with kHubMaxPushesInFlight pushes under way it waits in a queue for its turn. False when
  // the user has no pager port, the queue is full or the connection cannot be started.
  bool PushToPager(uint32_t userId, const NetMsg& msg);
  bool PushToAddress(const char* host, uint32_t port, const NetMsg& msg);
  int PushesInFlight() const { return pushesInFlight; }
  size_t QueuedPushes() const { return pushQueue.size(); }
  // Sends msg over every open link of the user (scrambled under each link's key when asked).
  // The number of links it went to.
  int PushToUser(uint32_t userId, const NetMsg& msg, bool scrambled);

  // Seconds since 1970 as the hub tells them (the clock offset applied).
  uint32_t Now() const;
  // Seconds of a clock that only moves forward (plus guardClockShift): the login guard's.
  int64_t GuardClock() const;
  HubServiceLink* FindLink(uint32_t serial);
  int LinkCount() const { return static_cast<int>(links.size()); }

  HubDirectory directory;
  int32_t clockOffset = 0;   // added to the clock sent in the handshake
  bool sendClock = true;
  // Called for every decoded request before the hub's own answer; when it returns true its
  // reply is sent instead (reply.send false: none). Tests script the hub with it.
  std::function<bool(HubServiceLink& link, const HubRequestFields& request, HubReply& reply)>
      requestHook;
  // Every decoded request, in arrival order, while recordRequests is set.
  bool recordRequests = false;
  std::vector<HubRequestFields> requests;
  uint32_t proofsAccepted = 0, proofsRefused = 0;
  // Refused logins per account and per peer address; tests move its clock by guardClockShift.
  HubLoginGuard guard;
  int64_t guardClockShift = 0;
  // When not negative the guard's clock stands still at this second (plus the shift): tests
  // that move it by whole seconds must not see real time pass between their steps.
  int64_t guardClockBase = -1;
  // Whether a refused proof ends its connection. Only tests of a link's own retry on one
  // connection clear it; the guard counts refusals either way.
  bool closeAfterRefusedProof = true;
  // Milliseconds a new connection has to introduce itself before it is closed.
  uint32_t introductionMs = kHubIntroductionSeconds * 1000;
  // The most connections at once (kHubSlotLimit); tests lower it.
  void SetSlotLimit(uint16_t limit) { server.slotLimit = limit; }

  // Whether login tries for the account (null: none known) from the peer address are held back
  // now; a held try is refused unchecked, in the same words as a wrong password.
  bool LoginHeld(const HubAccount* account, const std::string& peer) const;
  // Counts a refused login try (what: the kind, named: the name the peer gave, or empty) and
  // logs it, once per window for each account and address; an accepted one forgets the account.
  void LoginRefused(const HubAccount* account, const std::string& peer, const char* what,
                    const std::string& named);
  void LoginAccepted(const HubAccount& account);
  // Bookkeeping of the connection objects (theirs to call).
  void AddLink(HubServiceLink* link);
  void RemoveLink(HubServiceLink* link);
  void ForgetHelper(ClientSocket* helper) { helpers.erase(helper); }
  // A pager push ended (its destructor): the next queued one may start.
  void PushEnded(ClientSocket* push);
  // Called for a new connection before it is added: closes the oldest stranger (a link that
  // has not proved an account: first one that has not introduced itself at all) when strangers
  // would hold the kept slots or the table would be full.
  void MakeRoomForNewcomer();
  void StartProbe(HubServiceLink& link, uint32_t port);
  // Sends the archive of the world with that id over the link (or, for a world with a download
  // address, a header that names it; for an unknown world, a header without data or text).
  void StartWorldUpload(HubServiceLink& link, uint32_t id, uint32_t part);

private:
  void PagerChanged(HubAccount& account, uint8_t oldMode);
  std::string LiveListing(const HubAccount& account);
  bool AnswerPage(HubServiceLink& link, const HubRequestFields& request, HubReply* reply);
  bool AnswerPagerState(HubServiceLink& link, const HubRequestFields& request, HubReply* reply);
  bool AnswerWorldInfo(const HubRequestFields& request, HubReply* reply);
  // Request 147: a registered world's information, with "login" while its server runs; a hub
  // path that only a running server has gives its address under its "QORVA.world." path.
  void AnswerWorldLookup(const HubRequestFields& request, HubReply* reply);
  // Requests 170 (the full status: a reachable port and hub path make the world live; the
  // reply acknowledges the report's serial) and 174 (the short one keeps it live).
  void TakeServerStatus(HubServiceLink& link, const HubRequestFields& request, HubReply* reply);
  void TakeShortStatus(HubServiceLink& link, const HubRequestFields& request);
  bool AnswerRovingLogin(HubServiceLink& link, const HubRequestFields& request, HubReply* reply);
  // Requests 195 (scores) and 197 (medals) of a world: texts hub path, proof, query, data or
  // medal (197: medal, key), number mode.
  void AnswerScores(const HubRequestFields& request, HubReply* reply);
  void AnswerMedal(const HubRequestFields& request, HubReply* reply);
  // Requests 28 (a logged-in account registers a certificate text for a client id and gets its
  // number in hex) and 72 (a world asks for the text of a number, a client id and a key).
  void IssueCertificate(const HubAccount& account, const HubRequestFields& request,
                        HubReply* reply);
  void CheckCertificate(const HubRequestFields& request, HubReply* reply);
  void DropStaleCertificates();
  // Whether the request's proof is the world's (a world without a form takes any).
  bool ProofFits(const HubRequestFields& request);
  bool StartPush(const std::string& host, uint32_t port, const NetMsg& msg);
  void StartQueuedPushes();

  struct QueuedPush {
    std::string host;
    uint32_t port;
    NetMsg msg;
  };

  HubServiceLink prototype;
  ServerSocket server;
  std::vector<HubServiceLink*> links;
  std::set<ClientSocket*> helpers;   // pager pushes and port probes under way
  std::deque<QueuedPush> pushQueue;  // pushes waiting for their turn, oldest first
  int pushesInFlight = 0;
  ClassyTimer<HubService> pushTimer; // starts queued pushes from the loop
  uint32_t nextSerial = 1;
  std::vector<LiveWorld> liveWorlds;
  uint32_t nextLiveId = 1u << 20;   // ids of running worlds that are not registered
  // What worlds keep at the hub for this run, by hub path: scores (a params text per key) and
  // medals (the names each canonical key holds).
  std::map<std::string, std::map<std::string, std::string>> scores;
  std::map<std::string, std::map<std::string, std::set<std::string>>> medals;
  struct IssuedCertificate {
    uint32_t userId, clientId;
    std::string text;
    uint32_t issued;   // Now() when issued
  };
  std::map<uint32_t, IssuedCertificate> certificates;   // by number
};
