// VornPagerEngine, the pager's link to the hub: a TessikClient that adds the pager's logins (by
// account and password, from the key file, by web id, a new key), keeps key.txt in step with the
// hub, answers the hub's dialogs through its host (VornPager), relays hub events to the local
// programs on its pager port and acts on the hub's world information (worldlookup.cpp).
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "libvorn/net/keytext.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/utils/bag.h"
#include "libvorn/utils/callback.h"
#include "libvorn/utils/timelib.h"

class VornPager;
class VornPagerServerSocket;
struct PagerInstallationList;

// A typed password carried in both of its crypt forms: the 32-character level-2 form, one
// separator, then the level-1 form. A key-file login picks the form that matches the key.
inline constexpr int kPasswordFormLength = 32;
// Builds that text from a plain password (malloc'ed, the caller wipes and frees it); null when a
// form cannot be made.
char* MakeTwoFormPassword(const char* plain);
// Wipes a password copy and frees it; null does nothing.
void WipePassword(char* text);

// The qorva-kind setting that names the product's web site (the hub pages are "games/" + hub
// path below it), and its default.
inline constexpr char kSiteAddressSetting[] = "site-address";
inline constexpr char kDefaultSiteAddress[] = "http://www.qorva.example/";

// Seconds after which an announced world id is forgotten, and the expiry timer's period.
inline constexpr int kWorldIdLifetime = 60;
inline constexpr int kWorldIdExpiryPeriod = 30;

// The engine's callbacks name it as their owner (ClientSocket is a ClassyCallbackCleanup), so
// they are disarmed when it goes.
class VornPagerEngine : public TessikClient {
public:
  // host is not owned (it owns the engine). Creates the pager port and registers the MyHub and
  // hub watchers.
  explicit VornPagerEngine(VornPager* host);
  // ResetSession, then the port, the web-id map, the texts and the timer go; callbacks the engine
  // owns are disarmed.
  ~VornPagerEngine() override;

  // ---- TessikClient operations ----
  void Event_DownloadProgress(const char* name, uint32_t total, uint32_t done) override;
  void ResetSession() override;
  void Event_LogoutComplete() override;
  void RequestWebIdLogin(const char* webId) override;
  int PromptUser(const char* text, const char* title, const char* const* choices,
                 uint16_t choiceCount, const char* defaultChoice, uint16_t flags,
                 ClassyCallback* answer) override;
  void ShowHubMessage(int ownerTag, const char* text, uint8_t flag) override;
  int AlertUser(const char* text, const char* title, const char* const* buttons,
                uint16_t buttonCount, const char* defaultButton, ClassyCallback* answer) override;
  void PrintText(const char* text) override;
  void HandleKey(int8_t result, const char* text, const char* keyText) override;
  void HandlePage(const char* sender, const char* message, const char* link,
                  uint32_t stamp) override;
  void PasswordPrompt(const char* text, PwordCryptLevel level) override;
  void HandleRovingLogin(int8_t result, const char* text, const char* keyText) override;
  void HandleWebIdLogin(int8_t result, const char* text, const char* keyText,
                        PwordCryptLevel level) override;
  void Event_DownloadStarted(const char* name, uint32_t size) override;
  void Event_DownloadFinished() override;
  void Event_CheckForUpgrades() override {}
  void Event_LoginSuccess() override;
  bool Event_UpgradeQORVA(const char* text, const char* secondText) override;
  void Event_RefreshPager() override;
  void Event_PagerAlert(const char* text, int count) override;
  void Event_PagerOnline(PagerStateEnum state, const char* text) override;
  void Event_LiveUpdateInfo(const char* text) override;
  void Event_GuildsInfo(const char* text) override;
  void Event_IsFriend(int ownerTag, const char* text, bool isFriend) override;
  void Event_InfoExchange(int ownerTag, int32_t data, const char* text, bool ok,
                          uint8_t flag) override;
  void Event_MedalAction(int ownerTag, int32_t data, const char* text, int8_t result) override;
  void Event_LeavePagerSessionOpen(const char* text) override;
  void Event_HubReachabilityChanged(uint8_t unreachable) override;
  void Event_RefreshHubNews() override;

  // The hub's answer about a world, with the address it was asked for (worldlookup.cpp).
  void HandleWorldInfo(int8_t result, const char* answer, const char* address);

  // ---- Logins ----
  // Roving login: asks the hub for the account's key; the answer stores it and logs in from the
  // key file. A password longer than one form holds both forms (MakeTwoFormPassword).
  void Login(const char* account, const char* name, const char* password, PwordCryptLevel level,
             uint8_t keep);
  // Ends in LoginResult_PIO, or in one roving login when the account's block is empty.
  void LoginWithKeyFile(const char* account, const char* password, PwordCryptLevel level);
  // Adds or replaces the key's block in key.txt (0600, replaced whole). The name it was stored
  // under replaces the waiting account. False when it could not be stored.
  bool StoreKey(const char* keyText);
  void SubmitPassword(const char* password, PwordCryptLevel level);
  void ReportConnectionFailed(const char* message);
  // Rewrites the account's key with a new password; a failing step leaves key.txt as it was.
  void RecodeKey(const char* account, const char* oldPassword, PwordCryptLevel oldLevel,
                 const char* newPassword, PwordCryptLevel newLevel, uint32_t passwordHash);

  // ---- World lookup (worldlookup.cpp) ----
  void ListInstallations(PagerInstallationList* list);
  // The hub page of a hub path (or of the entry number without one), malloc'ed.
  char* HubPage(const char* hubPath, long entryId, bool live);

  // ---- Pager port ----
  void OpenPagerPort();
  bool TryOpenPagerPort();
  void RefreshConnections();
  void ForgetWorldId(uint32_t worldId);
  void ReportWorldIdExit(uint32_t worldId);
  void LocalWorldAnnounced(uint32_t worldId);
  // The expiry timer's body (public so that tests run it with moved times instead of waiting).
  void OnWorldIdTimer();

  VornPager* host;                 // not owned; every hook is skipped without it
  Bag webIdAccounts;               // StrBagItem: web id -> account
  char* webId = nullptr;
  char* account = nullptr;         // the current login
  char* password = nullptr;        // in the crypt form of cryptLevel
  PwordCryptLevel cryptLevel = kPwordPlain;
  // The password as the current login was given (both forms when it had them), which a new key
  // of another crypt level still opens.
  char* loginPassword = nullptr;
  PwordCryptLevel loginCryptLevel = kPwordPlain;
  char* newPassword = nullptr;     // typed into the hub's password prompt, converted
  PwordCryptLevel newCryptLevel = kPwordPlain;
  char* waitingAccount = nullptr;  // a roving login the hub has not answered yet
  char* waitingPassword = nullptr;
  PwordCryptLevel waitingCryptLevel = kPwordPlain;
  uint8_t keep = 0;                // 0: the key a roving login fetched goes when the login ends
  uint8_t keyStored = 0;           // this login stored a key; request 127 is not sent
  VornPagerServerSocket* port;     // owned
  ClassyTimer<VornPagerEngine> worldIdTimer;

  // What the key file held before this login's roving login stored a key: restored (or the
  // block removed when there was none) when a keep-0 login ends.
  bool blockSaved = false;
  bool blockExisted = false;
  std::string savedBlockName;
  std::string savedBlock;
  // A key-file login falls back to a roving login at most once.
  uint8_t rovingFallbackUsed = 0;
  // Hub paths installed in this run: a second install of one is a broken answer.
  std::set<std::string> installedPaths;

private:
  void RestoreSavedBlock();
  void ClearWaiting();
};
