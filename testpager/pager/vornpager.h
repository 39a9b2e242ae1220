// VornPager, the host interface of the pager component: the one object through which a pager
// front end (the console program's TestPager) drives the pager, and through whose _PIO hooks the
// pager reports back. Behind it stands its engine, VornPagerEngine (the hub link), which owns the
// pager port. Only the testpager program links this component.
//
// Every text handed to a hook belongs to the caller and lives only during the call; a hook that
// gets a callback answers it at most once. Hooks are called from the select loop and must not
// destroy the pager.
#pragma once

#include <cstdint>

#include "libvorn/net/keytext.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/utils/debugio.h"

class ClassyCallback;
class VornPagerEngine;

// One installed world (VornPagerEngine::ListInstallations). Texts owned (malloc), null when none.
struct PagerInstallation {
  char* hubPath = nullptr;
  char* title = nullptr;
  char* type = nullptr;
  char* infoAddress = nullptr;
  char* description = nullptr;
  long installedVersion = 0;
  long offeredVersion = 0;
};
struct PagerInstallationList {
  int count = 0;
  PagerInstallation* items = nullptr;   // malloc'ed array
};
void ClearInstallations(PagerInstallationList* list);

// One local program on the pager port (VornPager::ListLocalPrograms): six texts of the world it
// reported last, its slot on the port, and one reported number.
struct PagerLocalProgram {
  char* texts[6] = {};
  uint16_t index = 0;
  int32_t number = 0;
};
struct PagerLocalProgramList {
  int count = 0;
  PagerLocalProgram* items = nullptr;
};
void ClearLocalPrograms(PagerLocalProgramList* list);

// One live-update entry copied from the hub link: eight texts and six numbers.
struct PagerHubEntry {
  char* texts[8] = {};   // name, canonical name, description, at, world, status, host, play
  int32_t numbers[6] = {};   // id, world id, players, watchers, waiters, guild
};
struct PagerHubLists {
  int entryCount[3] = {};            // friends, worlds, games
  PagerHubEntry* entries[3] = {};
  int nameCount[3] = {};             // friends, co-friends, foes
  char** names[3] = {};
};
void ClearHubLists(PagerHubLists* lists);

// The names of the key file's blocks.
struct PagerKeyNames {
  int count = 0;
  char** names = nullptr;
};
void ClearKeyNames(PagerKeyNames* list);

class VornPager : public DebugIO {
public:
  // Becomes the process-wide error sink, then creates the engine (which creates the pager port).
  VornPager();
  // Deletes the engine (and the port) and the pending address; the sink slot is cleared while it
  // still holds this object.
  ~VornPager() override;

  // ---- Hooks, in their fixed order ----
  void DebugIO_Event(const char* text) override { PutsDebug_PIO(text); }
  virtual void LogoutComplete_PIO() = 0;
  virtual void RefreshHubNews_PIO(const char* news, int flag) = 0;
  virtual void AlertBox_PIO(const char* text, const char* title, const char* const* buttons,
                            uint16_t buttonCount, const char* defaultText,
                            ClassyCallback* callback) = 0;
  virtual void InputBox_PIO(const char* text, const char* title, const char* defaultText,
                            int hidden, ClassyCallback* callback) = 0;
  virtual void PromptBox_PIO(const char* text, const char* title, const char* defaultText,
                             const char* const* choices, uint16_t choiceCount,
                             ClassyCallback* callback) = 0;
  virtual void PasswordBox_PIO(const char* text, const char* title, const char* defaultText,
                               ClassyCallback* callback) = 0;
  virtual void PutsDebug_PIO(const char* text) = 0;
  virtual void Print_PIO(const char* text) = 0;
  virtual void PutsGame_PIO(const char* text, int index) = 0;
  virtual void PutsText_PIO(const char* text) = 0;
  virtual void LookupFailed_PIO(const char* address, const char* reason) = 0;
  virtual void UIAction_PIO(int index, uint32_t a, uint32_t b, const char* text) = 0;
  virtual void PutAlert_PIO(const char* text) { (void)text; }
  virtual void ShowPager_PIO(bool show) = 0;
  virtual void DownloadStarted_PIO(const char* name, uint32_t size) = 0;
  virtual void DownloadProgress_PIO(const char* name, uint32_t total, uint32_t done) = 0;
  virtual void DownloadFinished_PIO() = 0;
  virtual void ConnectionAborted_PIO(const char* reason) = 0;
  virtual void KeyResult_PIO(int result, const char* message, const char* keyText) = 0;
  virtual void LoginResult_PIO(int result, const char* message) = 0;
  virtual void RovingKeyResult_PIO(int result, const char* message, int32_t number) = 0;
  virtual bool DeferLoginHandover_PIO() = 0;
  virtual void PasswordChanged_PIO(const char* account, const char* password,
                                   PwordCryptLevel level) = 0;
  virtual void GuildsFound_PIO(const char* text) = 0;
  virtual void QueueURL_PIO(const char* address) = 0;
  virtual void OpenMirrowen_PIO(const char* address, const char* displayName) = 0;
  virtual void OpenFile_PIO(const char* path) = 0;
  virtual void OpenUnknown_PIO(const char* address) = 0;
  virtual void PrepareNextUrl_PIO(uint8_t hosted) = 0;
  virtual void PresentPlayOptions_PIO(const char* title, const char* hubPath, uint32_t options) = 0;
  virtual void UpgradeQORVA_PIO(const char* text, const char* secondText) = 0;
  virtual void RefreshInstallations_PIO() = 0;
  virtual void RefreshPager_PIO() = 0;
  virtual void PageReceived_PIO(const char* sender, const char* text, const char* link,
                                uint32_t number) = 0;
  virtual void PageSent_PIO(const char* text, uint16_t count, const char* const* names,
                            int result, const char* reply) = 0;
  virtual void PagerAlert_PIO(const char* text, int number) { (void)text, (void)number; }
  virtual void PagerOnline_PIO(PagerStateEnum state, const char* text) = 0;
  virtual void LeavePagerSessionOpen_PIO(const char* text) { (void)text; }
  virtual void RefreshConnections_PIO() = 0;

  // ---- Front-end operations ----
  void Login(const char* account, const char* name, const char* password, PwordCryptLevel level,
             uint8_t keep);
  void LoginWithKeyFile(const char* account, const char* password, PwordCryptLevel level);
  void RequestWebIdLogin(const char* webId);
  void RequestRovingLogin(const char* account, const char* name, const char* password,
                          uint32_t number);
  // Quitting: deletes the pager kind's "proxy" and saves; then the hub link goes offline, which
  // ends in LogoutComplete_PIO.
  void Logout(bool quitting);
  void OpenPagerPort();
  void SavePagerPort();
  void ResendPagerSettings();
  const char* PagerStatusText() const;
  const char* CurrentAccount() const;
  const char* HubNewsText() const;
  void ResetSession();
  void SetPagerStatusText(const char* text);
  // Sends one page; names that share a canonical key form after the first are dropped. The
  // outcome reaches PageSent_PIO (a result with bit 7 set as 0).
  void SendPage(const char* text, const char* const* names, uint16_t count, const char* extraText,
                uint8_t flag, const char* furtherText);
  // Classifies the address and acts on it (see worldlookup.cpp). An address that does not parse
  // is ignored without any call back.
  void OpenUrl(const char* address, bool lookup, const char* displayName);
  void InstallWorld(const char* hubPath);
  void UninstallWorld(const char* hubPath);
  void AbortDownloads();
  void AddGame(const char* name);
  void RemoveGame(const char* name);
  void AddKey(const char* name);
  void RemoveKey(const char* name);
  void KeyListAction2(const char* name);
  void KeyListAction3(const char* name);
  void SendRequest165(uint8_t value);
  void SendRequest193(const char* text);
  void SendRequest193Off(const char* text);
  void SendRequest218();
  const char* GetHubInfoText() const;
  void GetHubLists(PagerHubLists* lists, const char* originKey);
  void ListKeyNames(PagerKeyNames* list);
  // The crypt level of the stored key; 2 when the key file, the block or its text cannot be read.
  int GetKeyCryptLevel(const char* keyName);
  // Whole: removes the block; else empties it keeping its marker lines. False when key.txt cannot
  // be opened for update.
  bool RemoveKeyFromFile(const char* keyName, bool whole);
  static bool SameKeyName(const char* a, const char* b);
  void ListLocalPrograms(PagerLocalProgramList* list);
  void NotifyLocalProgram(uint16_t index);
  void SendUIAction(uint16_t index, uint32_t a, uint32_t b, const char* text);
  void SendUIActionCode(uint16_t index);

  VornPagerEngine* engine = nullptr;   // owned
  char* pendingAddress = nullptr;      // owned; the address whose world information is asked for
  // The path an installed copy was opened with: a "file://" address made from it is handed to
  // OpenFile_PIO as this text, so that characters the address syntax gives a meaning survive.
  char* openingPath = nullptr;         // owned
};
