#include "libvorn/client/keystore.h"

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/frontend.h"
#include "libvorn/client/console.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/client/hublink.h"
#include "libvorn/net/keyfile.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/debugio.h"

namespace {

// The key file opened for a change: "r+t", created with "w+t" when it is missing.
FILE* OpenForUpdate() {
  FILE* f = KeyFile::Open("r+t");
  if (!f) f = KeyFile::Open("w+t");
  return f;
}

std::string Canonical(const char* text) {
  std::string s = text ? text : "";
  CanonicalKeyName(s.data());
  s.resize(strlen(s.c_str()));
  return s;
}

void FreeNames(char*** names, uint16_t* count) {
  for (uint16_t i = 0; *names && i < *count; ++i) free((*names)[i]);
  free(*names);
  *names = nullptr;
  *count = 0;
}

}  // namespace

void FreeSecret(char* text) {
  if (!text) return;
  explicit_bzero(text, strlen(text));
  free(text);
}

UserKeyStore::UserKeyStore()
    : currentKey(0xFFFF), removeOnClose(0), retainKey(0), modified(0), cryptLevel(kPwordPlain),
      pendingPassword(nullptr), pendingLevel(0), names(nullptr), nameCount(0), reloadNeeded(1),
      keyFileTime(0) {}

UserKeyStore::~UserKeyStore() { Free(); }

UserKeyStore& TheKeyStore() {
  static UserKeyStore* store = new UserKeyStore;
  return *store;
}

void UserKeyStore::Reload() {
  std::string open = currentKey < nameCount ? names[currentKey] : "";
  bool wasOpen = currentKey != 0xFFFF;
  FreeNames(&names, &nameCount);
  keyFileTime = KeyFile::ModificationTime();
  reloadNeeded = 0;
  if (FILE* f = KeyFile::Open("rt")) {
    nameCount = KeyFile::ListNames(f, &names);
    fclose(f);
  }
  if (!wasOpen) return;
  currentKey = 0xFFFF;
  for (uint16_t i = 0; i < nameCount; ++i)
    if (open == names[i]) {
      currentKey = i;
      break;
    }
}

void UserKeyStore::Refresh() {
  if (reloadNeeded || nameCount == 0 || KeyFile::ModificationTime() > keyFileTime) Reload();
}

const char* UserKeyStore::KeyName(uint16_t index) {
  Refresh();
  return index < nameCount ? names[index] : "";
}

void UserKeyStore::CollectMatching(bool (*match)(const char*, const char*), const char* text,
                                   InlineArray<ClientValue>* out) {
  Refresh();
  for (uint16_t i = 0; i < nameCount; ++i)
    if (match(text, names[i])) out->Push(kCvKey, i);
}

bool UserKeyStore::Open(uint16_t index) {
  Refresh();
  if (currentKey != 0xFFFF && currentKey != index) Close();
  if (index >= nameCount) return false;
  keyText.Reset();
  currentKey = index;
  char* text = nullptr;
  bool ok = false;
  if (FILE* f = KeyFile::Open("rt")) {
    ok = KeyFile::ReadKey(f, names[index], &text);
    fclose(f);
  }
  ok = ok && text && keyText.ParseText(text, (int32_t)strlen(text));
  free(text);
  if (!ok) {
    keyText.Reset();
    currentKey = 0xFFFF;
  }
  return ok;
}

bool UserKeyStore::Unlock(const char* password) {
  if (currentKey == 0xFFFF) return false;
  std::string form;
  if (password) {
    size_t n = strlen(password);
    if (n <= 32)
      form = password;
    else if (cryptLevel == kPwordMd5)
      form.assign(password, 32);
    else
      form = password + 33 < password + n ? password + 33 : "";
  }
  bool ok = keyText.Unlock(password ? form.c_str() : nullptr, (int32_t)cryptLevel);
  if (!form.empty()) explicit_bzero(form.data(), form.size());
  if (!ok) {
    if (password) ClientPrintf("Incorrect password.\n");
    return false;
  }
  if (!keyText.ParseSections()) {
    BugPrintf("Failed to read key data\n");
    return true;
  }
  int32_t level = 0;
  char* stored = keyText.GetPassword(&level);
  int32_t sectionLength = 0;
  const uint8_t* section = keyText.GetSection(1, &sectionLength);
  HubLinkSetLogin((int32_t)keyText.userId, keyText.passwordKey, keyText.keyVersion,
                  KeyName(currentKey), stored, level, (const char*)section);
  FreeSecret(stored);
  return true;
}

bool UserKeyStore::HasPassword() const { return keyText.needsPassword != 'N'; }

bool UserKeyStore::SetPassword(const char* password) {
  keyText.SetPassword(password, (int32_t)cryptLevel);
  modified = 1;
  return true;
}

void UserKeyStore::SetPendingPassword(const char* password, uint32_t level) {
  FreeSecret(pendingPassword);
  pendingPassword = password ? strdup(password) : nullptr;
  pendingLevel = level;
}

void UserKeyStore::SetHubLogin(uint32_t hash, const char* password, uint32_t level) {
  keyText.passwordKey = hash;
  keyText.cryptLevel = (int32_t)level;
  keyText.SetPassword(password, (int32_t)level);
  int32_t stored = 0;
  char* text = keyText.GetPassword(&stored);
  int32_t sectionLength = 0;
  const uint8_t* section = keyText.GetSection(1, &sectionLength);
  HubLinkSetLogin((int32_t)keyText.userId, keyText.passwordKey, keyText.keyVersion,
                  KeyName(currentKey), text, stored, (const char*)section);
  FreeSecret(text);
  modified = 1;
}

bool UserKeyStore::Save() {
  if (currentKey >= nameCount) return false;
  int32_t length = 0;
  const char* text = keyText.Encode(&length);
  if (!text) return false;
  FILE* f = OpenForUpdate();
  if (!f) return false;
  bool ok = KeyFile::StoreBlock(f, names[currentKey], text);
  fclose(f);
  if (ok) {
    modified = 0;
    reloadNeeded = 1;
  }
  return ok;
}

void UserKeyStore::Close() {
  if (currentKey != 0xFFFF && currentKey < nameCount) {
    if (removeOnClose) {
      if (FILE* f = KeyFile::Open("r+t")) {
        KeyFile::Remove(f, names[currentKey]);
        fclose(f);
      }
      removeOnClose = 0;
      modified = 0;
      reloadNeeded = 1;
    } else if (modified) {
      Save();
    }
  }
  currentKey = 0xFFFF;
  keyText.Reset();
}

bool UserKeyStore::OpenRoving(uint16_t index) {
  bool ok = Open(index);
  if (ok) {
    if (!retainKey) removeOnClose = 1;
    retainKey = 0;
    uint32_t saved = cryptLevel;
    cryptLevel = pendingLevel;
    if (!Unlock(pendingPassword ? pendingPassword : "")) BugPrintf("Password failed to decrypt roving key\n");
    cryptLevel = saved;
  }
  FreeSecret(pendingPassword);
  pendingPassword = nullptr;
  return ok;
}

uint16_t UserKeyStore::AddKeyText(const char* text) {
  // A new key from the hub makes every stored client auth key of this user stale.
  Config& config = TheConfig();
  for (ConfigEntry* e = config.NextEntry(nullptr, kConfigCauth, kConfigUser); e;
       e = config.NextEntry(e, kConfigCauth, kConfigUser))
    if (!e->deleted) config.Delete(e->name, kConfigCauth, kConfigUser);
  SaveConfig();
  FILE* f = OpenForUpdate();
  if (!f) return 0xFFFF;
  char* name = KeyFile::AddKeyText(f, text);
  fclose(f);
  if (!name) return 0xFFFF;
  reloadNeeded = 1;
  bool wasOpen = currentKey != 0xFFFF && currentKey < nameCount && !strcmp(names[currentKey], name);
  uint16_t index = FindUserKeys(name);
  free(name);
  if (wasOpen && index != 0xFFFF) {
    // The open key was replaced: open it again and ask for its password when the one it holds
    // no longer unlocks it.
    int32_t level = 0;
    char* held = keyText.GetPassword(&level);
    currentKey = 0xFFFF;
    keyText.Reset();
    bool unlocked = Open(index) && held && keyText.Unlock(held, level) && keyText.ParseSections();
    FreeSecret(held);
    if (!unlocked) {
      ClientPrintf("Re-opening key.\n");
      ConsoleSetState(kConsoleKeyPassword);
    }
  }
  return index;
}

bool UserKeyStore::Remove(const char* name) {
  FILE* f = KeyFile::Open("r+t");
  if (!f) return false;
  bool ok = KeyFile::Remove(f, name);
  fclose(f);
  Reload();
  return ok;
}

bool UserKeyStore::EmptyBlock(const char* name) {
  FILE* f = KeyFile::Open("r+t");
  if (!f) return false;
  bool ok = KeyFile::EmptyBlock(f, name);
  fclose(f);
  Reload();
  return ok;
}

const uint8_t* UserKeyStore::Section1(int32_t* length) const {
  *length = 0;
  if (currentKey == 0xFFFF) return nullptr;
  return keyText.GetSection(1, length);
}

void UserKeyStore::Free() {
  FreeSecret(pendingPassword);
  pendingPassword = nullptr;
  Close();
  keyText.Reset();
  FreeNames(&names, &nameCount);
  reloadNeeded = 1;
  currentKey = 0xFFFF;
}

void UserKeyStore::Reset() {
  Free();
  removeOnClose = retainKey = modified = 0;
  cryptLevel = kPwordPlain;
  pendingLevel = 0;
  keyFileTime = 0;
}

uint16_t GetUserKeyNames(const char** out, uint16_t n) {
  UserKeyStore& s = TheKeyStore();
  s.Refresh();
  uint16_t i = 0;
  for (; i < n && i < s.nameCount; ++i) out[i] = s.names[i];
  return i;
}

uint16_t FindUserKeys(const char* text) {
  UserKeyStore& s = TheKeyStore();
  s.Refresh();
  std::string want = Canonical(text);
  for (uint16_t i = 0; i < s.nameCount; ++i)
    if (Canonical(s.names[i]) == want) return i;
  return 0xFFFF;
}

int32_t ReadKeyLevel(const char* name) {
  char* text = nullptr;
  bool ok = false;
  if (FILE* f = KeyFile::Open("rt")) {
    ok = KeyFile::ReadKey(f, name, &text);
    fclose(f);
  }
  KeyText key;
  int32_t level = ok && text && key.ParseText(text, (int32_t)strlen(text)) ? key.cryptLevel : 0;
  free(text);
  return level;
}

uint32_t OpenKeyHubUserId() {
  UserKeyStore& s = TheKeyStore();
  return s.currentKey == 0xFFFF ? 0xFFFFFFFFu : s.keyText.userId;
}

void ClientKeyStoreClose() { TheKeyStore().Close(); }
void ClientKeyStoreReset() { TheKeyStore().Reset(); }
