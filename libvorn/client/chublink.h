// CTessikClient: the client's link to the hub. It is the library's hub link with the client's own
// answers to the hub's events: console text and front-end calls, the key store kept in step with
// the keys and passwords the hub hands out, the pager listings, pages, joining friends in their
// worlds and the notice of newer versions of installed worlds. One exists per client state; the
// HubLink* operations (hublink.h) all act on it.
#pragma once

#include <cstdint>

#include "libvorn/net/tkclink.h"

class CTessikClient : public TessikClient {
public:
  CTessikClient();
  // Wipes the new password; frees the join target.
  ~CTessikClient() override;

  // ---- TessikClient operations ----
  void Event_DownloadProgress(const char* name, uint32_t total, uint32_t done) override;
  int PromptUser(const char* text, const char* title, const char* const* choices, uint16_t choiceCount,
                 const char* defaultChoice, uint16_t flags, ClassyCallback* answer) override;
  int AlertUser(const char* text, const char* title, const char* const* buttons, uint16_t buttonCount,
                const char* defaultButton, ClassyCallback* answer) override;
  void PrintText(const char* text) override;
  void HandleKey(int8_t result, const char* text, const char* keyText) override;
  void HandlePage(const char* sender, const char* message, const char* link, uint32_t stamp) override;
  void PasswordPrompt(const char* text, PwordCryptLevel level) override;
  void HandleRovingLogin(int8_t result, const char* text, const char* keyText) override;
  void HandleWebIdLogin(int8_t, const char*, const char*, PwordCryptLevel) override {}
  void Event_DownloadStarted(const char*, uint32_t) override {}
  void Event_DownloadFinished() override;
  void Event_CheckForUpgrades() override;
  void Event_LoginSuccess() override;
  bool Event_UpgradeQORVA(const char* text, const char* secondText) override;
  void Event_RefreshPager() override;
  void Event_PagerAlert(const char* text, int count) override;
  void Event_PagerOnline(PagerStateEnum state, const char* text) override;
  void Event_InfoExchange(int ownerTag, int32_t data, const char* text, bool ok, uint8_t flag) override;
  void Event_MedalAction(int ownerTag, int32_t data, const char* text, int8_t result) override;
  bool Event_NoLoginInfo() override;
  void Event_GotLoginInfo(const char* name, const char* password, PwordCryptLevel level) override;

  // The answer to the hub's password prompt: converted to the level, its hash kept and sent.
  void PasswordAnswered(const char* answer, PwordCryptLevel level);
  // The join of a name (none ends the join); see HubLinkJoin.
  void Join(const char* name);
  // Replaces the held new password (wiped before it is freed); none forgets it.
  void SetNewPassword(char* password);

  uint32_t passwordHash = 0;
  int32_t passwordLevel = 0;
  char* newPassword = nullptr;       // converted form; cleared before it is freed
  uint8_t joinState = 0;             // 0 none, 1 friend added, 2 waits for the pager
  char* joinTarget = nullptr;
  char* canonicalJoinTarget = nullptr;
};

// The one client hub link (none while the client state is detached).
CTessikClient* ClientHubLink();
void CreateClientHubLink();
void DestroyClientHubLink();
// Tests only: the join-question and upgrade-notice flags back to their start.
void ResetClientHubFlags();

// The rest of the operations of the link (the common ones are in hublink.h).
int32_t HubLinkProxyUIAction(uint32_t a, uint32_t b, const char* text);
bool HubLinkRequest195(int32_t data, const char* text1, const char* text2, uint8_t flag, const char* text3,
                       const char* text4);
bool HubLinkRequest197(int32_t data, const char* text1, const char* text2, uint8_t flag, const char* text3,
                       const char* text4);
bool HubLinkHasPendingRequests();
uint32_t HubLinkPasswordHash(const char* text);
// The hub's answer to an account request: text shown; on success the question whether to keep a
// local copy of the key (keep: the question's default).
void HubLinkAccountAnswer(int8_t result, const char* text, bool keep);
// The product web site's help page named in the refusal of a certificate request, and its default.
inline constexpr char kHubHelpPageSetting[] = "help-page";
inline constexpr char kHubHelpPageDefault[] = "http://www.qorva.example/help/";
