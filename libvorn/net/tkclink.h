// TessikClient, the program's link to the central hub: one short-lived connection opened when a
// request is queued, a queue of requests answered strictly in order, the login handshake and
// password proof, pushed pages and live pager data, the pager registration, world installs and the
// reconnection rules. The world server, the pager tool and the client each derive one link from it
// and supply the user-facing operations; every other event has an empty default.
//
// Ownership: the link owns its queue, its texts, lists and bags, the pager port and the proxy
// pager link. Any event may end the connection; the object itself is deleted only by its owner
// (or through ClientSocket::Destroy when it was made with new).
#pragma once

#include <cstdint>

#include "libvorn/net/clisock.h"
#include "libvorn/net/keytext.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/bag.h"
#include "libvorn/utils/strbag.h"
#include "libvorn/utils/timelib.h"

class ClassyCallback;
class FileSender;
class HubInstall;
class HubProxyPager;
class ServerSocket;
class TessikClient;
class TessikPager;

// The pager mode as announced to the hub (or the proxy pager's state).
enum PagerStateEnum : uint32_t {
  kPagerOff = 0,
  kPagerOn = 1,
  kPagerPrivate = 2,
};

// Completion of a hub request: result (1 success, 2 answered from the local cache, 3 download
// moved elsewhere, 0 refused or garbled, -1 connection failed or cancelled, -2 access denied),
// the reply text (may be null; valid only during the call) and the caller's data.
typedef void (*HubReplyFn)(int8_t result, const char* text, void* data);

// Addresses a hub message that arrives while a request waits to the local program that made it.
// Owned by its request; builders that need it at completion pass it as the callback's data.
struct HubOwnerRef {
  TessikClient* link = nullptr;
  int32_t ownerTag = -1;
  int32_t data = 0;       // the caller's key for the answer
  uint8_t flag = 0;
  void* spare = nullptr;  // not owned
};

// One queued request. The message's type is the request type; with an upload or a download the
// request travels as a file transfer instead of its message.
struct HubRequest {
  // Type, callback, data and key offset; everything else clear, not-yet-sent set, expected reply
  // type = type.
  HubRequest(uint16_t type, HubReplyFn callback, void* data, uint32_t keyOffset);
  // Destroys every request chained behind it (walked, not recursed), releases both senders and
  // deletes the owner reference; the message goes with the object.
  ~HubRequest();
  HubRequest(const HubRequest&) = delete;
  HubRequest& operator=(const HubRequest&) = delete;

  NetMsg msg;
  FileSender* upload = nullptr;    // one reference held
  FileSender* download = nullptr;  // one reference held
  uint32_t keyOffset = 0;          // added to the link key when this request is scrambled
  HubReplyFn callback = nullptr;
  void* data = nullptr;
  HubOwnerRef* owner = nullptr;    // owned
  uint8_t notSent = 1;             // set when queued and again when it must be resent
  uint8_t keyRequest = 0;          // asks for the user's key (request 127)
  uint8_t reportFailure = 0;       // a failed connection is reported to the user
  uint16_t replyType = 0;          // expected reply type, equal to the request type
  int32_t sentTime = 0;            // seconds since 1970; 0 none
  int32_t queuedTime = 0;
  uint8_t needsSessionId = 0;      // message 88 goes first on this connection
  HubRequest* next = nullptr;
};

// One entry of the friends, worlds or games list of the live pager data. Texts owned (malloc).
struct PagerEntry {
  int32_t id = 0;
  int32_t worldId = 0;
  int32_t players = 0;
  int32_t watchers = 0;
  int32_t waiters = 0;
  int32_t guild = 0;
  uint16_t flags = 0;        // bit 0 download offered, bit 1 waiting, bit 2 waiting only
  int32_t worldFlags = 0;
  char* name = nullptr;
  char* canonicalName = nullptr;
  char* description = nullptr;
  char* at = nullptr;
  char* world = nullptr;
  char* status = nullptr;
  char* host = nullptr;
  char* play = nullptr;
  uint8_t mark = 0;          // 0 none, 1 newly online, 2 stale
  PagerEntry* next = nullptr;
};

// Where the user is playing, as the owning program describes it (the link compares, stores and
// forwards these). Texts owned (malloc); text index 0 is "text 1".
struct HubLocation {
  char* texts[8] = {};
  int32_t number1 = -1;      // -1 while not in a world
  intptr_t number2 = 0;      // pointer-sized
  int32_t worldId = 0;       // 0 while not in a world
  int32_t number3 = 1;
  int32_t number4 = 3;       // the report level is min(number3, number4)
  int32_t number5 = 0;
  int32_t number6 = 0;
  int32_t number7 = 0;
  int32_t number8 = 0;
  int32_t number9 = 0;
};

// The report level sent with a location, to the hub or through the proxy: the smaller of numbers
// 3 and 4, 0 when the pager kind's "report-location" is "off", held to 0..255 (it travels as a
// byte).
uint8_t LocationReportLevel(const HubLocation& location);
// A location number that travels as a byte (number 4, the report level), held to 0..255.
uint8_t LocationByte(int32_t number);

// One world the owning program has visited; only non-zero ids are reported.
struct HubVisitedWorld {
  uint32_t worldId;
  uint32_t time;
};

// The qorva-kind setting that names the download page linked from the out-of-date warning, and
// its default.
inline constexpr char kDownloadPageSetting[] = "download-page";
inline constexpr char kDefaultDownloadPage[] = "http://www.qorva.example/download/";

class TessikClient : public ClientSocket {
public:
  // Down, not ready, user id -1, empty queue, timers stopped, pager off, location initial.
  TessikClient();
  // Stops this link's reconnection ownership, disarms its callbacks, empties the lists and bags,
  // frees every text and destroys the queue, the pager port and the proxy pager link.
  ~TessikClient() override;

  // ---- ClientSocket operations ----

  // Every message of the hub link and of the pager port. May close the connection.
  void HandleMsg(NetMsg* msg) override;
  void Event_NetUp() override;
  // The connection-down rules: reconnection ownership, reconnect-when-down, then each queued
  // request is completed (-1), reported, retried at the alternate address, or dropped.
  void Event_NetDown() override;
  void Event_FileReceived(FileSender* download) override;
  void Event_DownloadProgress(const char* name, uint32_t total, uint32_t done) override {
    (void)name, (void)total, (void)done;
  }

  // ---- Operations the owning program supplies or may replace ----

  // Forgets the login: user id -1, keys, key name and text, news, location, pager wish.
  virtual void ResetSession();
  virtual void Event_LogoutComplete() {}
  // Queues request 192 with a web login id.
  virtual void RequestWebIdLogin(const char* webId);
  // A question with choices (count 0: free text) answered through the callback; the result is
  // the answer's when it was given at once, else 0.
  virtual int PromptUser(const char* text, const char* title, const char* const* choices,
                         uint16_t choiceCount, const char* defaultChoice, uint16_t defaultIndex,
                         ClassyCallback* answer) = 0;
  // A text that begins with "<html>" goes to PrintText without it (plus a newline), any other to
  // AlertUser titled "QORVA Hub". The base ignores the owner tag and the flag.
  virtual void ShowHubMessage(int ownerTag, const char* text, uint8_t flag);
  virtual int AlertUser(const char* text, const char* title, const char* const* buttons,
                        uint16_t buttonCount, const char* defaultButton,
                        ClassyCallback* answer) = 0;
  virtual void PrintText(const char* text) = 0;
  // Result of a key request (127): result, message, key text.
  virtual void HandleKey(int8_t result, const char* text, const char* keyText) = 0;
  virtual void HandlePage(const char* sender, const char* message, const char* link,
                          uint32_t stamp) = 0;
  // The hub refused the password proof: the owner asks for the password and answers with
  // SubmitPassword (the hash of the password converted to level).
  virtual void PasswordPrompt(const char* text, PwordCryptLevel level) = 0;
  virtual void HandleRovingLogin(int8_t result, const char* text, const char* keyText) = 0;
  virtual void HandleWebIdLogin(int8_t result, const char* text, const char* keyText,
                                PwordCryptLevel level) = 0;
  virtual void Event_DownloadStarted(const char* name, uint32_t size) { (void)name, (void)size; }
  virtual void Event_DownloadFinished() {}
  virtual void Event_CheckForUpgrades() {}
  virtual void Event_LoginSuccess() {}
  // A system upgrade arrived; true when the owner took care of it.
  virtual bool Event_UpgradeQORVA(const char* text, const char* secondText) = 0;
  virtual void Event_RefreshPager() {}
  virtual void Event_PagerAlert(const char* text, int count) { (void)text, (void)count; }
  virtual void Event_PagerOnline(PagerStateEnum state, const char* text) { (void)state, (void)text; }
  virtual void Event_LiveUpdateInfo(const char* text) { (void)text; }
  virtual void Event_GuildsInfo(const char* text) { (void)text; }
  virtual void Event_IsFriend(int ownerTag, const char* text, bool isFriend) {
    (void)ownerTag, (void)text, (void)isFriend;
  }
  // source: 1 the hub answered, 2 the connection failed.
  virtual void Event_WorldConnectionTest(bool reachable, uint32_t port, uint8_t source) {
    (void)reachable, (void)port, (void)source;
  }
  virtual void Event_InfoExchange(int ownerTag, int32_t data, const char* text, bool ok,
                                  uint8_t flag) {
    (void)ownerTag, (void)data, (void)text, (void)ok, (void)flag;
  }
  virtual void Event_MedalAction(int ownerTag, int32_t data, const char* text, int8_t result) {
    (void)ownerTag, (void)data, (void)text, (void)result;
  }
  virtual void Event_LeavePagerSessionOpen(const char* text) { (void)text; }
  // 1: the hub became unreachable; 0: reachable again.
  virtual void Event_HubReachabilityChanged(uint8_t unreachable) { (void)unreachable; }
  virtual void Event_RefreshHubNews() {}
  // The local proxy pager has no login; true when the program may log in all the same.
  virtual bool Event_NoLoginInfo() { return false; }
  virtual void Event_GotLoginInfo(const char* name, const char* password, PwordCryptLevel level) {
    (void)name, (void)password, (void)level;
  }

  // ---- Request queue (tkclink.cpp) ----

  // Takes the request. Stamps its queued time and appends it; the first request of an empty
  // queue is sent at once on a ready link, else connects (or fails at once with "hub-address
  // none"). A head request that has waited 120 seconds or more makes the connection close and
  // every request count as unsent. May raise Event_NetUp/Event_NetDown before it returns.
  void QueueRequest(HubRequest* request);
  // After a reply, the handshake or a resend request: sends the head, or shuts the idle link down.
  void ContinueQueue();
  void SendQueuedRequest();
  bool HasPendingRequests() const { return queue != nullptr; }
  // Removes the first unsent request of the type (callback: -1, ""); true when one was removed.
  bool CancelPendingRequest(uint16_t type);
  void DropHeadRequest();
  // Takes the request off the queue wherever it is and destroys it (nothing when it is not
  // queued); what follows it stays queued. For replies whose handlers may have changed the queue.
  void RemoveRequest(HubRequest* request);
  // Requests waiting with this callback and data complete into nothing.
  void CancelCallbacks(HubReplyFn callback, void* data);
  bool IsInstallPending(HubInstall* install) const;
  // The hub is marked unreachable or configured as "none".
  bool IsHubUnavailable() const;
  // Shows each distinct non-empty alert text once per link object (AlertUser, "QORVA Hub").
  void ShowHubAlertOnce(const char* text);
  // Logout: drops unsent pager traffic, announces the pager off, then waits (one-second ticks,
  // at most about ten) for the queue before ResetSession and Event_LogoutComplete.
  void GoOffline();
  void FinishIfIdle();
  // With no retry owner elsewhere: one attempt at the alternate address per link object; true
  // when a connection was started.
  bool RetryAlternateOnce();
  void StartDownloadSoon();
  void StartPendingDownload();
  // "tessik msg queue: " and the queued types, through DebugPrintf.
  void DumpQueue();
  void PrintQueue() { DumpQueue(); }

  // Timer bodies (public so that tests can run them instead of waiting).
  void OnReconnectTimer();
  void OnLogoutTick();
  void OnDownloadStartTimer();
  // The head request waited its bound (HubRequestSeconds) without an answer: the queue is
  // handled as by the stale-request rule (every request unsent, the connection closed).
  void OnRequestTimer();
  // Starts the head request's bound afresh (stops it with an empty queue). Runs when a request
  // is sent, a connection attempt starts and a download moves.
  void ArmRequestBound();
  // Seconds a head request may wait for its answer: the qorva setting "hub-request-seconds"
  // (1 and up), 120 without one.
  static int32_t HubRequestSeconds();

  // ---- Login and password proof (hublogin.cpp) ----

  // Records a logged-in user; announces the pager off first when the user changed, then applies
  // the pager settings (or hands the login to the proxy pager) and reports the location.
  void SetLogin(int32_t newUserId, uint32_t newPasswordKey, uint8_t newKeyVersion,
                const char* newKeyName, const char* passwordText, PwordCryptLevel level,
                const char* newKeyText);
  // Stores the password key and sends a new proof on the current connection.
  void SubmitPassword(uint32_t newPasswordKey);
  void SendPasswordProof();
  void SendVersionReport();
  // Stores the canonical form of the name (letters, digits, '@', lower case) and the key text.
  void SetKeyName(const char* name, const char* newKeyText);
  bool IsLoggedInAs(const char* name) const;
  // The stored session id ("sid", 24 characters) read into the session id buffer; "" when none.
  const char* GetSessionId();
  // Stores an id of exactly 24 characters (and saves); any other is ignored.
  void SetSessionId(const char* text);
  // Request 136. A plain-text password is converted to its digest form (level 2) before it is
  // written; flags then carries the level sent.
  void RequestRovingLogin(const char* account, const char* clientName, const char* password,
                          uint32_t flags);
  void SendRequest127();
  // Hub messages of the login (called by HandleMsg): 66 handshake, 123 password result, 88
  // session id, replies 136, 192 and 83. Each reads only what the body holds.
  void HandleHello(NetMsg* msg);
  void HandlePasswordResult(NetMsg* msg);
  void HandleSessionIdMsg(NetMsg* msg);
  void HandleRovingLoginReply(NetMsg* msg);
  void HandleWebIdLoginReply(NetMsg* msg);
  void HandleKeyReply(NetMsg* msg);

  // ---- Requests and replies ----

  void SendPing(HubReplyFn callback, void* data);
  void SendRequest28(uint32_t number, const char* text, HubReplyFn callback, void* data);
  void CheckCertificate(uint32_t a, uint32_t b, const char* text, HubReplyFn callback, void* data);
  void RequestCertificate(const char* text1, const char* text2, HubReplyFn callback, void* data);
  void RequestHubInfo();
  void SendPage(const char* message, const char* secondText, const char* const* recipients,
                uint16_t count, uint8_t flag, const char* extraText, HubReplyFn callback,
                void* data);
  void SendLogin(const char* hubPath, const char* text, bool force, HubReplyFn callback,
                 void* data);
  void RequestDownload(FileSender* download, HubReplyFn callback, void* data);
  void RequestDownload148(FileSender* download, HubReplyFn callback, void* data);
  void RequestUpload(FileSender* upload, HubReplyFn callback, void* data);
  void EditKeyList(const char* name, uint8_t action);
  void RequestNews();
  void SendGuildRequest(uint8_t value);
  void EditGameList(const char* name, uint8_t action);
  void SendWorldExit(int32_t worldId);
  void SendWorldStatus(int32_t worldId, const char* text);
  void RequestGuildsInfo();
  void AskIsFriend(int ownerTag, const char* text1, uint16_t number, const char* text2);
  void SendWorldConnectionTest();
  void SendListCommand(const char* text, uint8_t value);
  void SendInfoExchange(int ownerTag, int32_t data, const char* text1, const char* text2,
                        uint8_t flag, const char* text3, const char* text4);
  void SendMedalAction(int ownerTag, int32_t data, const char* text1, const char* text2,
                       uint8_t flag, const char* text3, const char* text4);
  void RequestPagerSessionInfo();
  void SendRequest230(const char* text1, const char* text2, HubReplyFn callback, void* data);
  // A copy of the prepared message as a request of its type; unless forced, nothing is queued
  // while the head request has that type. True when queued.
  bool QueueMessage(const NetMsg* prepared, HubReplyFn callback, void* data, bool force,
                    bool needsSessionId);
  // 1 when relayed through the proxy pager or queued directly, else 0.
  int SendMedalActionVia(bool allowDirect, int32_t data, const char* text1, const char* text2,
                         uint8_t flag, const char* text3, const char* text4);
  int SendInfoExchangeVia(bool allowDirect, int32_t data, const char* text1, const char* text2,
                          uint8_t flag, const char* text3, const char* text4);
  int AskAccessViaProxy(const char* keyName, uint16_t number, const char* text);
  void SendProxyNotice(uint32_t a, uint32_t b, const char* text);
  void CancelLoginRequest();
  // Completes the head request (its callback, or a report when it has none), removes it and
  // continues the queue.
  void FinishRequest(int8_t result, const char* text);

  // ---- Pushed messages and live pager data ----

  void ParseLiveUpdate(const char* text);
  // Reads the two news times at pos (message 164, or the tail of message 66).
  void HandleNews(NetMsg* msg, uint32_t& pos);
  void InsertPagerEntry(PagerEntry** list, PagerEntry* entry);
  void ClearGuild(int32_t guild);
  void ClearWorlds();
  void ClearAllLists();
  bool IsFriendOnline(const char* name) const;
  bool IsWorldListed(const char* name) const;

  // ---- Pager, location and ban lists ----

  static int GetPagerUnreachableLevel();
  void UpdateRefreshInterval();
  void SetPagerEnabled(bool on);
  bool IsPagerEnabled() const { return pagerEnabled != 0; }
  void ApplyPagerSettings();
  void SendPagerState(uint32_t mode, uint8_t level);
  void PagerStateAccepted(int8_t result);
  void SetPagerAwayText(const char* text);
  uint32_t GetPagerState() const;
  uint32_t IsPagerOnline() const;
  uint32_t GetPagerPort() const;
  bool HasPagerTraffic() const { return pagerPortMessages != 0; }
  void SetCurrentWorld(const char* text1, const char* text2, const char* text3, const char* text4,
                       const char* text5, const char* text6, int32_t number1, intptr_t number2,
                       int32_t worldId, int32_t number3, int32_t number4, const char* text7,
                       int32_t number5, int32_t number6, int32_t number7, const char* text8,
                       int32_t number8, int32_t number9);
  void ReportLocation();
  void SendLocation(const char* text1, const char* text2, const char* text3, const char* text5,
                    int32_t number1, intptr_t number2, int32_t worldId, uint8_t reportLevel,
                    int32_t number4, const char* text4, HubReplyFn callback, void* data);
  void ReportWorldExit(int32_t worldId);
  void ReportCurrentWorldExit();
  void SetWorldStatus(const char* text);
  // Each takes ownership of the name (malloc) and frees it.
  void AddFriend(char* name, bool coFriend);
  void AddFoe(char* name);
  void RemoveFoe(char* name);
  void OnPagerRetryTimer();
  void OnPagerRefreshTimer();
  // Destroys the pager-port factory link and listener when the port is open.
  void ClosePagerPort();

  // ---- Proxy pager ----

  void ConnectProxyPager(bool flag);
  void ReconnectProxyPager();
  void ProxyLinkUp();
  // Sends proxy message 39 when a connected proxy link exists; 1 then, else 0.
  int RelayPagerText(const char* text1, const char* text2, uint8_t flag);
  // Writes msg to the proxy link when one exists and is connected; true when written.
  bool SendToProxy(NetMsg* msg);
  // Hands a login to the proxy pager link, which passes it on to local programs.
  void GiveLoginToProxy(const char* name, const char* password, PwordCryptLevel level);
  void DestroyProxyPager();

  // ---- World installs ----

  // Downloads and installs a world by hub path; the callback fires once (1 and "file://...",
  // 0 and a message, 3 when the install was dropped).
  void InstallWorld(const char* hubPath, ClassyCallback* completion);
  void UninstallWorld(const char* hubPath);
  // Takes every pending install off this link: each completes with 3 and ignores late events.
  void DropPendingInstalls();

  // ---- Fields ----

  char* newsText = nullptr;
  uint8_t newsFetched = 0;
  uint32_t pagerPortMessages = 0;
  uint8_t pagerEnabled = 0;
  PagerEntry* friendsList = nullptr;
  PagerEntry* worldsList = nullptr;
  Bag friendNames;        // StrBagItem
  Bag coFriendNames;
  Bag foeNames;
  PagerEntry* gamesList = nullptr;
  uint8_t locationDirty = 0;
  HubLocation location;
  uint32_t pendingTestPort = 0;         // connection test under way (0 none)
  HubProxyPager* proxyPager = nullptr;  // owned; null when the hub is reached directly
  HubVisitedWorld* visitedWorlds = nullptr;   // malloc'ed, filled by the owning program
  int32_t visitedCount = 0;
  uint32_t pagerRetryCount = 0;
  uint8_t banListsChanged = 0;
  uint32_t newsTime1 = 0;
  uint32_t newsTime2 = 0;
  uint32_t hubUpdateTime = 0;
  int32_t userId = -1;
  uint32_t passwordKey = 0;
  uint32_t linkKey = 0;
  uint32_t nextLinkKey = 0;
  uint32_t hubVersion = 0;
  uint8_t ready = 0;              // the hub's handshake succeeded on this connection
  uint8_t passwordPrompts = 0;
  uint8_t reconnectWhenDown = 0;
  uint8_t keyVersion = 0;
  uint8_t loggedIn = 0;
  uint8_t sessionIdSent = 0;
  uint8_t alternateTried = 0;     // set once per link object, never cleared
  uint8_t connecting = 0;         // this link started the current connection attempt
  // The user whose password proof the hub accepted on this connection (-1: none, the
  // connection is a guest's), and whether a proof is out and unanswered. A request of a
  // logged-in user waits for a proof of that user: a guest connection would be refused.
  int32_t provedUserId = -1;
  uint8_t proofSent = 0;
  // Whether the download whose end Event_DownloadFinished reports brought its whole file (a
  // failed, refused or redirected one did not).
  uint8_t downloadComplete = 0;
  char* keyName = nullptr;        // canonical
  char* keyText = nullptr;
  uint32_t pagerMode = 0;
  uint32_t announcedMode = 0;     // mode last announced with the pager port open; 0 port closed
  uint8_t watchersRegistered = 0;
  uint8_t refreshDue = 0;
  uint8_t levelLowered = 0;
  uint32_t refreshSeconds = 600;
  uint32_t refreshMicros = 0;
  int32_t firstAcceptedTime = 0;
  ClassyTimer<TessikClient> pagerRetryTimer;
  ClassyTimer<TessikClient> pagerRefreshTimer;
  ClassyTimer<TessikClient> proxyCheckTimer;
  char* awayText = nullptr;
  HubRequest* queue = nullptr;
  TessikPager* pagerFactory = nullptr;    // owned
  ServerSocket* pagerListener = nullptr;  // owned
  Bag shownAlerts;                        // StrBagItem: hub alert texts already shown
  uint8_t logoutRequested = 0;
  uint32_t logoutTicks = 0;
  ClassyTimer<TessikClient> logoutTimer;
  uint8_t dropOnLogout = 0;               // set after a refused password
  HubInstall* pendingInstalls = nullptr;
  ClassyTimer<TessikClient> downloadStartTimer;
  ClassyTimer<TessikClient> reconnectTimer;
  ClassyTimer<TessikClient> requestTimer;   // the head request's bound
  char sessionIdBuffer[100] = {};

  // Connects to the configured hub address with the connecting flag set.
  void ConnectToHub();

private:
  void ResetLocation();
  void StartLogoutTimer();
  bool FailOneRequest();
  void FailRequestsOnDown();
  // The stale-request rule: every queued request unsent, both its times 0, the connection
  // closed (whose down rules complete, report, drop or resend them).
  void ExpireQueue();
  void RetryOrReport(HubRequest* head);

  uint8_t failingQueue = 0;   // Event_NetDown's drain loop is running
  uint8_t failAgain = 0;      // ... and was asked to run once more
};

// ---- Process-wide state shared by all hub links of a program ----

// The hub-unreachable mark, set when the retry owner's own reconnection fails.
bool IsHubMarkedUnreachable();
// The link whose reconnection timer runs, or null.
TessikClient* HubRetryOwner();
// Set by the proxy pager link from the proxy's reachability reports.
void SetHubRetryOwner(TessikClient* link);
void SetHubMarkedUnreachable(uint8_t mark);
// Tests only: clears the mark and the retry owner.
void ResetHubLinkGlobals();
// The current time in whole seconds as the queue stamps it.
int32_t HubLinkNow();
