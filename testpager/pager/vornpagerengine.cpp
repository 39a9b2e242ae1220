// The pager engine: logins by roving key, from the key file and by web id, new keys, the hub's
// password prompt and dialogs, the hub events passed on to the host and to the local programs,
// and the pager port's world-id table.
#include "testpager/pager/vornpagerengine.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/net/keyfile.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/strbag.h"
#include "libvorn/utils/streditor.h"
#include "testpager/pager/vornpager.h"
#include "testpager/pager/vornpagerport.h"

namespace {

const char kClientName[] = "tessik";
const char kCannotReadKeyFile[] = "Cannot read key file!";
const char kCorruptKeyFile[] = "Corrupt key file!";
const char kWrongPassword[] = "Login failed: wrong password.";
// Ids the world-id table keeps at most; a local program that announces more reuses the oldest.
constexpr int kMaxWorldIds = 256;

// Runs when a watched setting changes. The host check matters because the destructor sets host to
// null before it takes the engine apart.
void OnInstallsChanged(ClassyCallback* cb) {
  auto* engine = static_cast<VornPagerEngine*>(cb->userData);
  if (engine->host) engine->host->RefreshInstallations_PIO();
}

// The hub's password prompt carries the crypt level the answer must be brought to.
class PasswordAnswer : public ClassyCallback {
public:
  // The engine is passed both as user data and as owner, so a prompt still open when the engine
  // goes is disarmed instead of calling into freed memory.
  PasswordAnswer(ClassyCallbackFunction f, VornPagerEngine* engine, PwordCryptLevel level)
      : ClassyCallback(f, engine, engine), level(level) {}
  PwordCryptLevel level;
};

void OnPasswordAnswer(ClassyCallback* cb) {
  // The downcast holds because PasswordPrompt installs this function with a PasswordAnswer and
  // with nothing else.
  auto* answer = static_cast<PasswordAnswer*>(cb);
  auto* engine = static_cast<VornPagerEngine*>(cb->userData);
  if (cb->text) engine->SubmitPassword(cb->text, answer->level);
  // SubmitPassword works on a converted copy of its own, so the typed plain text can be zeroed as
  // soon as it returns. A null text submits nothing.
  if (cb->text) memset(cb->text, 0, strlen(cb->text));
}

// Reads the named block of key.txt; false when there is no file or no such block. *text is the
// block's body (null for an empty block).
bool ReadKeyBlock(const char* name, char** text) {
  *text = nullptr;
  FILE* f = KeyFile::Open("rt");
  if (!f) return false;
  bool found = KeyFile::ReadKey(f, name, text);
  fclose(f);
  return found;
}

FILE* OpenKeyFileForUpdate() {
  // Update mode comes first because it keeps the blocks already in the file. It cannot create a
  // file, hence the second mode.
  FILE* f = KeyFile::Open("r+t");
  return f ? f : KeyFile::Open("w+t");
}

void Replace(char** field, const char* text) {
  // The copy is made before the old value is wiped, so text may point into *field itself. Account
  // names go through the same wipe as passwords, which does them no harm.
  char* copy = text ? StrDup(text) : nullptr;
  WipePassword(*field);
  *field = copy;
}

}  // namespace

void WipePassword(char* text) {
  if (!text) return;
  memset(text, 0, strlen(text));
  free(text);
}

// Builds "<level-2 form>:<level-1 form>". The level-2 form must be exactly 32 characters, because
// readers split the text by position: 0 to 31 is the first form, 32 the separator, and the second
// form starts at 33.
char* MakeTwoFormPassword(const char* plain) {
  char* md5 = nullptr;
  char* crypt = nullptr;
  char* out = nullptr;
  if (plain && ConvertPasswordCrypt(plain, kPwordPlain, kPwordMd5, &md5) &&
      ConvertPasswordCrypt(plain, kPwordPlain, kPwordCrypt, &crypt) && md5 &&
      strlen(md5) == kPasswordFormLength) {
    // The two extra characters are the colon and the terminator: with a 13-character level-1 form,
    // n is 32 + 1 + 13 + 1 = 47.
    size_t n = strlen(md5) + 1 + strlen(crypt) + 1;
    out = static_cast<char*>(malloc(n));
    if (out) snprintf(out, n, "%s:%s", md5, crypt);
  }
  WipePassword(md5);
  WipePassword(crypt);
  return out;
}

VornPagerEngine::VornPagerEngine(VornPager* owner) : host(owner) {
  // The port is owned here and deleted in the destructor; ResetSession and the event methods test
  // it for null.
  port = new VornPagerServerSocket(this);
  worldIdTimer.Bind(this, &VornPagerEngine::OnWorldIdTimer);
  // Both watchers carry the engine as owner, so they are disarmed with it and need no removal in
  // the destructor.
  TheConfig().AddWatcher(nullptr, kConfigMyHub, new ClassyCallback(OnInstallsChanged, this, this));
  TheConfig().AddWatcher(nullptr, kConfigHub, new ClassyCallback(OnInstallsChanged, this, this));
}

VornPagerEngine::~VornPagerEngine() {
  // The host is going (it owns the engine): whatever the teardown completes reports to no one.
  host = nullptr;
  // The order counts: ResetSession still needs the port to clear its login, and the waiting
  // account to recognise a keep-0 login whose key block must be put back. Only then may
  // ClearWaiting and the delete follow.
  ResetSession();
  ClearWaiting();
  delete port;
  port = nullptr;
  StrBagFreeAll(webIdAccounts);
  free(webId);
  webId = nullptr;
  worldIdTimer.Stop();
}

void VornPagerEngine::ClearWaiting() {
  free(waitingAccount);
  waitingAccount = nullptr;
  WipePassword(waitingPassword);
  waitingPassword = nullptr;
}

// ---- Sessions ----

void VornPagerEngine::ResetSession() {
  // Local programs lose the login first, even when no account is logged in.
  if (port) port->ClearLogin();
  // After a roving login succeeds the waiting account stays set, and its match with the current
  // account marks the login as the one that fetched the key. This test must run before account is
  // freed below.
  if (waitingAccount && StrCmpNull(waitingAccount, account) == 0 && keep == 0) {
    RestoreSavedBlock();
    ClearWaiting();
  }
  // Without a current account the base session is left alone and keyStored survives. The login
  // paths rely on that: they set keyStored to 1 and then reach LoginWithKeyFile, which calls
  // ResetSession again.
  if (account) {
    keyStored = 0;
    TessikClient::ResetSession();
    free(account);
    account = nullptr;
    WipePassword(password);
    password = nullptr;
    WipePassword(loginPassword);
    loginPassword = nullptr;
  }
  WipePassword(newPassword);
  newPassword = nullptr;
}

// A keep-0 login ends: the block it stored goes, and a block the user had before comes back.
void VornPagerEngine::RestoreSavedBlock() {
  FILE* f = KeyFile::Open("r+t");
  if (f) {
    // The saved name is the one the block was read under; StoreKey may since have changed
    // waitingAccount to the name found in the key text.
    const char* name = blockSaved ? savedBlockName.c_str() : waitingAccount;
    // An existing but empty block is kept apart from a missing one: "abc" is stored again, an
    // empty block is emptied again, and a block that did not exist is removed.
    if (blockSaved && blockExisted && !savedBlock.empty())
      KeyFile::StoreBlock(f, name, savedBlock.c_str());
    else if (blockSaved && blockExisted)
      KeyFile::EmptyBlock(f, name);
    else
      KeyFile::Remove(f, name);
    fclose(f);
  }
  blockSaved = blockExisted = false;
  // Clearing a string only sets its length, so the key text is overwritten first.
  std::fill(savedBlock.begin(), savedBlock.end(), '\0');
  savedBlock.clear();
  savedBlockName.clear();
}

void VornPagerEngine::Login(const char* accountName, const char* name, const char* passwordText,
                            PwordCryptLevel level, uint8_t keepFlag) {
  ResetSession();
  std::string accountCopy = accountName ? accountName : "";
  std::string passwordCopy = passwordText ? passwordText : "";
  Replace(&waitingAccount, accountCopy.c_str());
  Replace(&waitingPassword, passwordCopy.c_str());
  std::fill(passwordCopy.begin(), passwordCopy.end(), '\0');
  waitingCryptLevel = level;
  // Assigned only after ResetSession, which reads the old flag to decide whether the previous
  // login's key block must be restored.
  keep = keepFlag;
  blockSaved = blockExisted = false;
  // Both forms at hand: the hub is asked with the level-2 form.
  if (waitingPassword && strlen(waitingPassword) > kPasswordFormLength) {
    // Only the request uses the first 32 characters. waitingPassword keeps both forms, because the
    // crypt level of the key that comes back is not known yet.
    std::string md5(waitingPassword, kPasswordFormLength);
    TessikClient::RequestRovingLogin(waitingAccount, name, md5.c_str(), kPwordMd5);
    std::fill(md5.begin(), md5.end(), '\0');
  } else {
    TessikClient::RequestRovingLogin(waitingAccount, name, waitingPassword,
                                     static_cast<uint32_t>(level));
  }
}

void VornPagerEngine::HandleRovingLogin(int8_t result, const char* text, const char* keyText) {
  // A waiting account means the answer belongs to a login. Without one the key was merely asked
  // for, so it is stored and the current session goes on.
  if (waitingAccount) {
    ResetSession();
    if (result > 0) {
      // Set after ResetSession, which would zero it while an account is logged in. It keeps
      // LoginWithKeyFile from sending request 127.
      keyStored = 1;
      // The user's own block has to be read before StoreKey overwrites it. Once blockSaved is set,
      // a further answer to the same login cannot record the fetched key as the user's own.
      if (keep == 0 && !blockSaved) {
        char* before = nullptr;
        blockExisted = ReadKeyBlock(waitingAccount, &before);
        savedBlock = before ? before : "";
        savedBlockName = waitingAccount;
        blockSaved = true;
        WipePassword(before);
      }
      StoreKey(keyText);
      // Read after StoreKey, which may have replaced the waiting account with the name the key was
      // stored under. Copies are passed because an empty block leads back into Login, which
      // replaces both waiting fields.
      std::string a = waitingAccount ? waitingAccount : "";
      std::string p = waitingPassword ? waitingPassword : "";
      LoginWithKeyFile(a.c_str(), p.c_str(), waitingCryptLevel);
      std::fill(p.begin(), p.end(), '\0');
      return;
    }
    ClearWaiting();
    if (host) host->LoginResult_PIO(result, text);
    return;
  }
  if (result > 0) {
    StoreKey(keyText);
    if (host) host->RovingKeyResult_PIO(result, "The QORVA Locksmith hands you a copy of your key.", 0);
  } else if (host) {
    host->RovingKeyResult_PIO(result, text, 0);
  }
}

void VornPagerEngine::LoginWithKeyFile(const char* accountName, const char* passwordText,
                                       PwordCryptLevel level) {
  // Copied before ResetSession, because the arguments may point at account or password, which it
  // frees.
  std::string accountCopy = accountName ? accountName : "";
  std::string given = passwordText ? passwordText : "";
  ResetSession();
  // Shared exit for failures: it wipes the password copy and then tells the host. Result -1 stands
  // for a block that cannot be read or parsed, 0 for a key that does not unlock or whose sections
  // fail after unlocking.
  auto fail = [&](int result, const char* message) {
    std::fill(given.begin(), given.end(), '\0');
    if (host) host->LoginResult_PIO(result, message);
  };
  char* text = nullptr;
  if (!ReadKeyBlock(accountCopy.c_str(), &text)) {
    fail(-1, kCannotReadKeyFile);
    return;
  }
  if (!text) {
    // An empty block asks the hub for the key once; a block that stays empty is unreadable.
    if (rovingFallbackUsed) {
      fail(-1, kCannotReadKeyFile);
      return;
    }
    // Set before the roving login starts, since its answer comes back into this method. If the
    // block is still empty then, the login ends with -1 instead of asking the hub again.
    rovingFallbackUsed = 1;
    // With keep 1 the fetched key stays in key.txt when the login ends.
    Login(accountCopy.c_str(), kClientName, given.c_str(), level, 1);
    std::fill(given.begin(), given.end(), '\0');
    return;
  }
  KeyText key;
  bool parsed = key.ParseText(text, static_cast<int32_t>(strlen(text)));
  WipePassword(text);
  if (!parsed) {
    fail(-1, kCorruptKeyFile);
    return;
  }
  std::string form = given;
  PwordCryptLevel formLevel = level;
  // A text longer than 32 characters is split as a two-form password, and the key's own crypt
  // level picks the half. For a level-2 key, characters 0 to 31 are used; otherwise the text from
  // 33 on, or an empty form when nothing follows the separator.
  if (given.size() > kPasswordFormLength) {
    if (key.cryptLevel == kPwordMd5) {
      form = given.substr(0, kPasswordFormLength);
      formLevel = kPwordMd5;
    } else {
      form = given.size() > kPasswordFormLength + 1 ? given.substr(kPasswordFormLength + 1) : "";
      formLevel = static_cast<PwordCryptLevel>(key.cryptLevel);
    }
  }
  // Unlocking has to come before ParseSections, and the account fields are set only after both
  // succeed, so a failed login leaves no half-filled session.
  if (!key.Unlock(form.c_str(), formLevel)) {
    std::fill(form.begin(), form.end(), '\0');
    fail(0, kWrongPassword);
    return;
  }
  cryptLevel = formLevel;
  if (!key.ParseSections()) {
    std::fill(form.begin(), form.end(), '\0');
    fail(0, kCorruptKeyFile);
    return;
  }
  Replace(&account, accountCopy.c_str());
  // password holds the single form that opened this key, while loginPassword keeps the text as
  // given, so that HandleKey can open a new key of the other level.
  Replace(&password, form.c_str());
  Replace(&loginPassword, given.c_str());
  loginCryptLevel = level;
  int32_t friendsLength = 0;
  const uint8_t* friends = key.GetSection(1, &friendsLength);
  SetLogin(static_cast<int32_t>(key.userId), key.passwordKey, key.keyVersion, account, password,
           cryptLevel, reinterpret_cast<const char*>(friends));
  // Local programs get the level-2 form (level 1 when only that is at hand), never plain text.
  if (given.size() > kPasswordFormLength) {
    std::string md5 = given.substr(0, kPasswordFormLength);
    port->SetLogin(account, md5.c_str(), kPwordMd5);
    std::fill(md5.begin(), md5.end(), '\0');
  } else if (level == kPwordPlain) {
    char* md5 = nullptr;
    // If the conversion fails, local programs simply get no login: ResetSession has already
    // cleared the port's old one.
    if (ConvertPasswordCrypt(given.c_str(), kPwordPlain, kPwordMd5, &md5))
      port->SetLogin(account, md5, kPwordMd5);
    WipePassword(md5);
  } else {
    port->SetLogin(account, given.c_str(), level);
  }
  std::fill(form.begin(), form.end(), '\0');
  std::fill(given.begin(), given.end(), '\0');
  // The request goes out only for key versions 1 to 5 with a user id other than all ones, and not
  // when this login has just stored its key.
  if (key.keyVersion >= 1 && key.keyVersion <= 5 && key.userId != 0xFFFFFFFFu && !keyStored)
    SendRequest127();
  // Reported last, when the session fields and the port already hold the new login.
  if (host) host->LoginResult_PIO(1, nullptr);
}

bool VornPagerEngine::StoreKey(const char* keyText) {
  // Client authorisations made with the old key are of no use with the new one.
  bool changed = false;
  // Entries already marked deleted are passed over, so the configuration is saved only if this
  // walk marked something.
  for (ConfigEntry* e = TheConfig().NextEntry(nullptr, kConfigCauth, kConfigUser); e;
       e = TheConfig().NextEntry(e, kConfigCauth, kConfigUser)) {
    if (!e->deleted) {
      e->MarkDeleted();
      changed = true;
    }
  }
  if (changed) SaveConfig();
  FILE* f = OpenKeyFileForUpdate();
  if (!f) return false;
  char* name = nullptr;
  const char* text = keyText ? keyText : "";
  // A text with this header goes to AddKeyText, which returns the name it was stored under. Any
  // other text needs an owner: the waiting account, or else the current one. An empty text or a
  // missing owner stores nothing and returns false.
  if (strncmp(text, "BEGIN KEY ", 10) == 0) {
    name = KeyFile::AddKeyText(f, text);
  } else {
    // The hub sends the key text alone: it is stored under the account it was asked for.
    const char* owner = waitingAccount ? waitingAccount : account;
    if (owner && *text && KeyFile::StoreBlock(f, owner, text)) name = StrDup(owner);
  }
  fclose(f);
  if (!name) return false;
  // name is owned here: it either becomes the waiting account or is freed. Taking over the stored
  // name lets the login that follows look for the right block.
  if (waitingAccount) {
    free(waitingAccount);
    waitingAccount = name;
  } else {
    free(name);
  }
  return true;
}

void VornPagerEngine::SubmitPassword(const char* passwordText, PwordCryptLevel level) {
  char* converted = nullptr;
  // A failed conversion sends nothing and leaves an earlier newPassword in place.
  if (!ConvertPasswordCrypt(passwordText, kPwordPlain, level, &converted) || !converted) return;
  WipePassword(newPassword);
  newPassword = converted;
  newCryptLevel = level;
  // Only a hash of the converted password is handed on. The converted text waits in newPassword
  // until Event_LoginSuccess recodes the key with it.
  TessikClient::SubmitPassword(StringHash32(converted));
}

void VornPagerEngine::ReportConnectionFailed(const char* message) {
  if (host) host->Print_PIO(message && *message ? message : "Connection failed.\n");
}

void VornPagerEngine::RecodeKey(const char* accountName, const char* oldPassword,
                                PwordCryptLevel oldLevel, const char* newPasswordText,
                                PwordCryptLevel newLevel, uint32_t passwordHash) {
  FILE* f = OpenKeyFileForUpdate();
  if (!f) return;
  char* text = nullptr;
  KeyText key;
  // Each step needs the one before it, and the chain stops at the first failure, before anything
  // is written.
  bool ok = KeyFile::ReadKey(f, accountName, &text) && text &&
            key.ParseText(text, static_cast<int32_t>(strlen(text))) &&
            key.Unlock(oldPassword, oldLevel) && key.ParseSections();
  WipePassword(text);
  if (ok) {
    // Level, hash and password must all be in the key before Encode, which produces the text to be
    // stored.
    key.cryptLevel = newLevel;
    key.passwordKey = passwordHash;
    key.SetPassword(newPasswordText, newLevel);
    int32_t length = 0;
    const char* encoded = key.Encode(&length);
    if (encoded) {
      std::string body(encoded, static_cast<size_t>(length));
      // The stored body ends with a newline whether or not the encoder supplied one: "abc" gains
      // one, "abc" with a newline stays as it is.
      if (body.empty() || body.back() != '\n') body += '\n';
      KeyFile::StoreBlock(f, accountName, body.c_str());
    }
  }
  fclose(f);
}

void VornPagerEngine::Event_LoginSuccess() {
  // Ordinary logins stop here; the rest applies only when a password from the hub's prompt is
  // pending.
  if (!newPassword || !account) return;
  // Must run while password still holds the old form, which is needed to unlock the stored key.
  RecodeKey(account, password, cryptLevel, newPassword, newCryptLevel, StringHash32(newPassword));
  WipePassword(password);
  // Ownership moves from newPassword to password. The source is set to null below, or ResetSession
  // would wipe and free the same buffer twice.
  password = newPassword;
  cryptLevel = newCryptLevel;
  newPassword = nullptr;
  // An earlier two-form text belongs to the old password, so the new single form replaces it.
  Replace(&loginPassword, password);
  loginCryptLevel = cryptLevel;
  if (host) host->PasswordChanged_PIO(account, password, cryptLevel);
}

void VornPagerEngine::HandleKey(int8_t result, const char* text, const char* keyText) {
  const char* message = text && *text ? text
                        : result > 0  ? "The QORVA locksmith hands you a newly minted key.\n"
                                      : "Key creation canceled.\n";
  if (result <= 0) {
    // A refused or cancelled key is reported only when no login is waiting and none is current.
    if (!waitingAccount && !account && host) host->KeyResult_PIO(result, message, keyText);
    return;
  }
  keyStored = 1;
  StoreKey(keyText);
  if (account) {
    // The new key replaces the login it was made for. It may be of another crypt level than
    // the old one, so the password goes as the login was given it, not as the old key took it.
    char* a = account;
    // The login's own text is preferred because it may hold both forms; the password that opened
    // the old key is the fallback. The one not chosen is wiped at once.
    char* p = loginPassword ? loginPassword : password;
    PwordCryptLevel level = loginPassword ? loginCryptLevel : cryptLevel;
    WipePassword(p == loginPassword ? password : loginPassword);
    // The fields are emptied before LoginWithKeyFile so that its ResetSession neither frees a and
    // p nor clears keyStored. Both are released here after the call.
    account = nullptr;
    password = nullptr;
    loginPassword = nullptr;
    LoginWithKeyFile(a, p, level);
    free(a);
    WipePassword(p);
    return;
  }
  if (!waitingAccount && host) host->KeyResult_PIO(result, message, keyText);
}

void VornPagerEngine::RequestWebIdLogin(const char* id) {
  if (!id) return;
  void* known = nullptr;
  // When this web id is already mapped to the current account the hub is not asked. Result 2 with
  // a null key text makes HandleWebIdLogin report success and leave the session as it is.
  if (StrBagGet(webIdAccounts, id, &known) && known && account &&
      strcmp(static_cast<const char*>(known), account) == 0) {
    std::string a = account;
    HandleWebIdLogin(2, a.c_str(), nullptr, kPwordPlain);
    return;
  }
  // Remembered until the answer arrives, which uses it to map the id to an account.
  Replace(&webId, id);
  TessikClient::RequestWebIdLogin(id);
}

void VornPagerEngine::HandleWebIdLogin(int8_t result, const char* text, const char* keyText,
                                       PwordCryptLevel level) {
  if (result <= 0) {
    // ResetSession goes before ClearWaiting here and below, because it needs the waiting account
    // to restore a keep-0 login's block.
    ResetSession();
    ClearWaiting();
    if (host) {
      host->LoginResult_PIO(result, text);
      host->Logout(false);
    }
    return;
  }
  if (!keyText) {
    if (host) host->LoginResult_PIO(result, text);
    return;
  }
  std::string accountName = text ? text : "";
  // In this answer keyText carries a password at the given crypt level, and text the account name;
  // the key itself is then fetched by the roving login below.
  std::string passwordText = keyText;
  ResetSession();
  ClearWaiting();
  if (webId) StrBagSetCopy(webIdAccounts, webId, accountName.c_str());
  keyStored = 1;
  Login(accountName.c_str(), kClientName, passwordText.c_str(), level, 1);
  std::fill(passwordText.begin(), passwordText.end(), '\0');
}

// ---- Dialogs and texts ----

void VornPagerEngine::PasswordPrompt(const char* text, PwordCryptLevel level) {
  // Without a host nobody can type an answer, so the prompt is dropped and no password is
  // submitted.
  if (!host) return;
  host->PasswordBox_PIO(text, "QORVA Password", nullptr,
                        new PasswordAnswer(OnPasswordAnswer, this, level));
}

int VornPagerEngine::AlertUser(const char* text, const char* title, const char* const* buttons,
                               uint16_t buttonCount, const char* defaultButton,
                               ClassyCallback* answer) {
  if (host) {
    host->AlertBox_PIO(text, title, buttons, buttonCount, defaultButton, answer);
  } else if (answer) {
    // Without a host the default is answered at once, so the asker is not left waiting.
    answer->FireText(defaultButton);
  }
  return 0;
}

int VornPagerEngine::PromptUser(const char* text, const char* title, const char* const* choices,
                                uint16_t choiceCount, const char* defaultChoice, uint16_t flags,
                                ClassyCallback* answer) {
  if (!host) {
    if (answer) answer->FireText(defaultChoice);
  } else if (choiceCount == 0) {
    // No choices means free text entry. Only bit 0 of flags is passed on: 3 gives 1, 2 gives 0.
    host->InputBox_PIO(text, title, defaultChoice, flags & 1, answer);
  } else {
    host->PromptBox_PIO(text, title, defaultChoice, choices, choiceCount, answer);
  }
  return 0;
}

void VornPagerEngine::ShowHubMessage(int ownerTag, const char* text, uint8_t flag) {
  // A tag of zero or more routes the answer to the pager port; a negative one, or a missing port,
  // leaves it to the base class. The tagged events below use the same test but drop what does not
  // pass it.
  if (port && ownerTag >= 0) {
    port->SendHubMessage(static_cast<uint16_t>(ownerTag), text, flag);
    return;
  }
  TessikClient::ShowHubMessage(ownerTag, text, flag);
}

void VornPagerEngine::PrintText(const char* text) {
  if (host) host->Print_PIO(text);
}

void VornPagerEngine::HandlePage(const char* sender, const char* message, const char* link,
                                 uint32_t stamp) {
  if (host) host->PageReceived_PIO(sender, message, link, stamp);
}

// ---- Events passed on ----

void VornPagerEngine::Event_DownloadProgress(const char* name, uint32_t total, uint32_t done) {
  if (host) host->DownloadProgress_PIO(name, total, done);
}

void VornPagerEngine::Event_LogoutComplete() {
  if (host) host->LogoutComplete_PIO();
}

void VornPagerEngine::Event_DownloadStarted(const char* name, uint32_t size) {
  if (host) host->DownloadStarted_PIO(name, size);
}

// Only a download that brought its file is reported as finished: a failed one is reported by
// the install's failure, a redirected one by the download that follows.
void VornPagerEngine::Event_DownloadFinished() {
  if (host && downloadComplete) host->DownloadFinished_PIO();
}

bool VornPagerEngine::Event_UpgradeQORVA(const char* text, const char* secondText) {
  // False tells the caller that no host took the upgrade notice.
  if (!host) return false;
  host->UpgradeQORVA_PIO(text, secondText);
  return true;
}

void VornPagerEngine::Event_RefreshPager() {
  if (host) host->RefreshPager_PIO();
}

void VornPagerEngine::Event_PagerAlert(const char* text, int count) {
  if (host) host->PagerAlert_PIO(text, count);
}

void VornPagerEngine::Event_PagerOnline(PagerStateEnum state, const char* text) {
  if (port)
    port->BroadcastPagerState(static_cast<int32_t>(state), static_cast<int32_t>(IsPagerOnline()),
                              static_cast<int32_t>(GetPagerPort()));
  if (host) host->PagerOnline_PIO(state, text);
}

void VornPagerEngine::Event_LiveUpdateInfo(const char* text) {
  if (port) port->BroadcastLiveUpdate(text);
}

void VornPagerEngine::Event_GuildsInfo(const char* text) {
  if (port) port->BroadcastHubText(text);
  if (host) host->GuildsFound_PIO(text);
}

void VornPagerEngine::Event_IsFriend(int ownerTag, const char* text, bool isFriend) {
  if (port && ownerTag >= 0)
    port->SendAccessAnswer(static_cast<uint16_t>(ownerTag), text, isFriend ? 1 : 0);
}

void VornPagerEngine::Event_InfoExchange(int ownerTag, int32_t data, const char* text, bool ok,
                                         uint8_t flag) {
  if (port && ownerTag >= 0)
    port->SendInfoExchangeAnswer(static_cast<uint16_t>(ownerTag), static_cast<uint32_t>(data),
                                 ok ? 1 : 0, flag, text);
}

void VornPagerEngine::Event_MedalAction(int ownerTag, int32_t data, const char* text,
                                        int8_t result) {
  if (port && ownerTag >= 0)
    port->SendMedalActionAnswer(static_cast<uint16_t>(ownerTag), static_cast<uint32_t>(data),
                                result, text);
}

void VornPagerEngine::Event_LeavePagerSessionOpen(const char* text) {
  if (host) host->LeavePagerSessionOpen_PIO(text);
}

void VornPagerEngine::Event_HubReachabilityChanged(uint8_t unreachable) {
  if (port) port->BroadcastHubReachability(unreachable);
}

void VornPagerEngine::Event_RefreshHubNews() {
  // The flag is inverted: the host receives true while the news has not been fetched.
  if (host) host->RefreshHubNews_PIO(newsText, !newsFetched);
}

// ---- Pager port ----

void VornPagerEngine::OpenPagerPort() {
  // A negative descriptor means the port is not listening, so a repeated call does not open it
  // twice.
  if (port && port->listener.listenDescriptor < 0 && !port->Open())
    BugPrintf("Failed to open server port!\n");
  // Runs even if the port could not be opened; that failure is only logged.
  SetPagerEnabled(true);
}

// Unlike OpenPagerPort this does not check for an open listener or enable the pager; it just
// returns the outcome.
bool VornPagerEngine::TryOpenPagerPort() { return port && port->Open(); }

void VornPagerEngine::RefreshConnections() {
  if (host) host->RefreshConnections_PIO();
}

void VornPagerEngine::ForgetWorldId(uint32_t worldId) {
  // Id 0 marks a free slot. The table does not shrink; LocalWorldAnnounced fills such slots again.
  for (int32_t i = 0; i < visitedCount && visitedWorlds; ++i)
    if (visitedWorlds[i].worldId == worldId) visitedWorlds[i].worldId = 0;
}

void VornPagerEngine::ReportWorldIdExit(uint32_t worldId) {
  ForgetWorldId(worldId);
  ReportWorldExit(static_cast<int32_t>(worldId));
}

void VornPagerEngine::LocalWorldAnnounced(uint32_t worldId) {
  uint32_t now = static_cast<uint32_t>(HubLinkNow());
  HubVisitedWorld* slot = nullptr;
  // The slot is sought in a fixed order: the same id, so that a repeated announcement only renews
  // its time, then a free slot, then the oldest one if the table is full, and otherwise a new one
  // at the end.
  for (int32_t i = 0; i < visitedCount && !slot; ++i)
    if (visitedWorlds[i].worldId == worldId) slot = &visitedWorlds[i];
  for (int32_t i = 0; i < visitedCount && !slot; ++i)
    if (visitedWorlds[i].worldId == 0) slot = &visitedWorlds[i];
  if (!slot && visitedCount >= kMaxWorldIds) {
    slot = &visitedWorlds[0];
    // With 256 live entries and times such as 100, 90 and 120, the entry with time 90 is
    // overwritten.
    for (int32_t i = 1; i < visitedCount; ++i)
      if (visitedWorlds[i].time < slot->time) slot = &visitedWorlds[i];
  }
  if (!slot) {
    // The result goes into a separate pointer, so a failed realloc leaves the table and its count
    // valid.
    void* grown = realloc(visitedWorlds, sizeof(HubVisitedWorld) * static_cast<size_t>(visitedCount + 1));
    if (!grown) {
      ReportOutOfMemory();
      return;
    }
    visitedWorlds = static_cast<HubVisitedWorld*>(grown);
    slot = &visitedWorlds[visitedCount++];
  }
  slot->worldId = worldId;
  slot->time = now;
  // A running timer is not restarted, or frequent announcements would keep putting off the expiry.
  if (!worldIdTimer.IsRunning()) worldIdTimer.Start(kWorldIdExpiryPeriod, 0, kTimerPeriodic);
}

void VornPagerEngine::OnWorldIdTimer() {
  // Ages are unsigned differences, so they stay right when the clock value wraps: 0xFFFFFFF0 to
  // 0x2C is 60. An id announced at 1000 survives a tick at 1059 and is cleared by one at 1060;
  // with ticks every 30 seconds it can last up to about 90.
  uint32_t now = static_cast<uint32_t>(HubLinkNow());
  for (int32_t i = 0; i < visitedCount && visitedWorlds; ++i)
    if (visitedWorlds[i].worldId != 0 && now - visitedWorlds[i].time >= kWorldIdLifetime)
      visitedWorlds[i].worldId = 0;
}
