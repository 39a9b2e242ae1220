// The client's hub link: CTessikClient's answers to the hub's events, and the operations through
// which the console, the world connection and the engine reach the one link. The join, the pager
// listings, the pages and the upgrade notice are in chubpager.cpp.
#include "libvorn/client/chublink.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clink.h"
#include "libvorn/client/console.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/frontend.h"
#include "libvorn/client/hostedworld.h"
#include "libvorn/client/hublink.h"
#include "libvorn/client/keystore.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/client/prompts.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/proxypager.h"
#include "libvorn/utils/callback.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/debugio.h"

namespace {

// Null before CreateClientHubLink and from the start of DestroyClientHubLink, so the operations
// below test it first.
CTessikClient* TheLink = nullptr;

constexpr char kConnectionFailedText[] =
    "QORVA Hub: connection failed.\nYour network connection is not working or the hub server is down.\n";
// Also handed to PingAnswer as its user data, for which the const is cast away; it is only read
// there and never freed.
constexpr char kPingFailedText[] = "Ping message could not be sent.";

// The answer of a question the hub asked: the hub link's callback gets the chosen text.
void FireHubAnswer(const char* answer, void* data) {
  ClassyCallback* callback = static_cast<ClassyCallback*>(data);
  if (callback) callback->FireText(answer ? answer : "");
}

// A question dropped unanswered still ends the hub's callback (it fires into nothing).
void DropHubAnswer(void* data) {
  ClassyCallback* callback = static_cast<ClassyCallback*>(data);
  if (callback) {
    callback->function = nullptr;
    callback->Fire();
  }
}

// The answer callback is passed on to the prompt. It fires with the chosen text, or it is ended by
// DropHubAnswer when the prompt is dropped or could not be made.
void AskForHub(const char* title, const char* text, const char* const* choices, uint16_t count,
               const char* defaultChoice, uint8_t flags, ClassyCallback* answer) {
  ConsolePrompt* p = ConsoleLocalPrompt(title ? title : "", text ? text : "", choices, count,
                                        defaultChoice ? defaultChoice : "", flags, FireHubAnswer, answer);
  if (p) p->freeUserData = DropHubAnswer;
  else DropHubAnswer(answer);
}

// Carries the asked encryption level from PasswordPrompt to the answer.
struct PasswordQuestion {
  PwordCryptLevel level;
};

void PasswordAnswer(const char* answer, void* data) {
  PasswordQuestion* q = static_cast<PasswordQuestion*>(data);
  // The link may have been destroyed while the question was open; the question is freed in either
  // case.
  if (TheLink) TheLink->PasswordAnswered(answer ? answer : "", q->level);
  delete q;
}

// The hub's answer to a certificate request (message 28 mode 0 of the world link).
void Request28Answer(int8_t result, const char* text, void* data) {
  // A positive result carries the certificate as hexadecimal text, 0 is a refusal with a reason,
  // and a negative one is a failure.
  LoginCertCallback* waiting = static_cast<LoginCertCallback*>(data);
  std::string shown = text ? text : "";
  // On any failure the hub's own text is replaced by the general login message.
  if (result < 0) {
    shown = std::string("You cannot login at this time.  (Consult <a href='") +
            GetConfigValue(kHubHelpPageSetting, kHubHelpPageDefault, kConfigQorva) +
            "'>QORVA Help</a> for more information.)";
    if (result == -2) ClientPrintf("%s\n", shown.c_str());
  }
  if (result == -1) {
    // The front end gets the first chance to show the failure; the console prints it only when the
    // front end did not.
    if (!FrontEndHubConnectionFailed(shown.c_str())) ClientPrintf("%s%s\n", kConnectionFailedText, shown.c_str());
  } else if (result == 0 && !shown.empty()) {
    ClientPrintf("%s\n", shown.c_str());
  }
  if (!waiting) return;
  // Stays 0 unless the hub agreed. The text "1A2B" gives 6699.
  uint32_t number = 0;
  if (result > 0 && text) number = (uint32_t)strtoul(text, nullptr, 16);
  waiting->certificate = number;
  waiting->result = result;
  // Fired for every result, after both fields are set, so whoever waits is released on failure as
  // well.
  waiting->Fire();
}

void PingAnswer(int8_t result, const char* text, void* data) {
  // The user data is the message for a failed ping. A text from the hub takes its place, whatever
  // the result.
  const char* message = static_cast<const char*>(data);
  if (text && *text) {
    ClientPrintf("%s\n", text);
    return;
  }
  // A ping the hub answered without a text went well: nothing to say.
  if (result > 0) return;
  // The connection text depends on the front end, but the ping's own message below is printed for
  // every failure without a text.
  if (result == -1 && !FrontEndHubConnectionFailed(message)) ClientPrintf("%s", kConnectionFailedText);
  ClientPrintf("%s\n", message);
}

// The hub sends a key's text alone; the key file takes whole blocks, named by the account the
// key was asked for.
std::string KeyBlock(const char* keyText, const char* account) {
  std::string text = keyText ? keyText : "";
  // An empty text, one that is already a block, or one without an account is returned as it came.
  // "abc" for the account "demo" becomes the lines BEGIN KEY demo, abc and END KEY.
  if (text.empty() || !strncmp(text.c_str(), "BEGIN KEY ", 10) || !account || !*account) return text;
  // The end mark has to stand on a line of its own.
  if (text.back() != '\n') text += '\n';
  return std::string("BEGIN KEY ") + account + "\n" + text + "END KEY\n";
}

// Adds a key the hub sent to the key store; its index, or 0xffff.
uint16_t AddHubKey(const char* keyText, const char* account) {
  std::string block = KeyBlock(keyText, account);
  uint16_t index = TheKeyStore().AddKeyText(block.c_str());
  // Overwrites this copy of the key text before it is released; a plain memset here could be
  // dropped by the optimizer.
  if (!block.empty()) explicit_bzero(block.data(), block.size());
  return index;
}

}  // namespace

// ---- CTessikClient ----

CTessikClient::CTessikClient() = default;

CTessikClient::~CTessikClient() {
  SetNewPassword(nullptr);
  free(joinTarget);
  free(canonicalJoinTarget);
}

// Takes ownership of the password and releases the one held before through FreeSecret, so it must
// not be given the string it already holds. Null just clears it.
void CTessikClient::SetNewPassword(char* password) {
  FreeSecret(newPassword);
  newPassword = password;
}

void CTessikClient::Event_DownloadProgress(const char*, uint32_t total, uint32_t done) {
  // The front end takes the amount done before the total, the reverse of the order received here.
  FrontEndDownloadProgress(done, total, 0);
}

int CTessikClient::PromptUser(const char* text, const char* title, const char* const* choices, uint16_t choiceCount,
                              const char* defaultChoice, uint16_t flags, ClassyCallback* answer) {
  char* compiled = nullptr;
  char* error = nullptr;
  const char* shown = text;
  // If the text does not compile, it is shown as it came. Both output strings are released below,
  // and either may be null.
  if (text && ClientCompileText(text, &compiled, &error) && compiled) shown = compiled;
  // Only the low five flag bits are passed on. The return value is always 0; the user's choice
  // comes back through the callback.
  AskForHub(title, shown, choices, choiceCount, defaultChoice, (uint8_t)(flags & 0x1F), answer);
  free(compiled);
  free(error);
  return 0;
}

int CTessikClient::AlertUser(const char* text, const char* title, const char* const* buttons, uint16_t buttonCount,
                             const char* defaultButton, ClassyCallback* answer) {
  // Unlike PromptUser, the text is shown without compiling it, and the flags are fixed.
  AskForHub(title, text, buttons, buttonCount, defaultButton, 0x71, answer);
  return 0;
}

void CTessikClient::PrintText(const char* text) { FrontEndStatusText(text ? text : ""); }

void CTessikClient::HandleKey(int8_t result, const char* text, const char* keyText) {
  // The hub's own text comes first. Without one, a positive result that brought a key reports
  // success and anything else counts as canceled.
  const char* message = text && *text ? text
                        : result > 0 && keyText && *keyText ? "The QORVA locksmith hands you a newly minted key.\n"
                                                            : "Key creation canceled.\n";
  // While a login waits for this key, the message is not shown at all.
  if (!HubLoginWait && !FrontEndKeyCreated(result, message)) FrontEndStatusText(message);
  if (keyText && *keyText) {
    UserKeyStore& keys = TheKeyStore();
    // The new key is named after the current one; without a current key the text is stored as the
    // hub sent it.
    AddHubKey(keyText, keys.currentKey != 0xFFFF ? keys.KeyName(keys.currentKey) : nullptr);
  }
  // The login resumes last, after the key has been put in the store.
  if (HubLoginWait && CurrentConnection) CurrentConnection->ResumeAfterHubLogin();
}

void CTessikClient::PasswordPrompt(const char* text, PwordCryptLevel level) {
  // The question is freed by PasswordAnswer, by the prompt's freeUserData when it is dropped, or
  // below when no prompt could be made.
  PasswordQuestion* q = new (std::nothrow) PasswordQuestion{level};
  if (!q) {
    ReportOutOfMemory();
    return;
  }
  ConsolePrompt* p = ConsoleLocalPrompt("QORVA Password", text ? text : "", nullptr, 0, "", 16, PasswordAnswer, q);
  if (p) p->freeUserData = [](void* data) { delete static_cast<PasswordQuestion*>(data); };
  else delete q;
}

void CTessikClient::PasswordAnswered(const char* answer, PwordCryptLevel level) {
  char* converted = nullptr;
  // If the conversion fails nothing is submitted, and the password and hash from before stay as
  // they were.
  if (!ConvertPasswordCrypt(answer, kPwordPlain, level, &converted) || !converted) {
    FreeSecret(converted);
    return;
  }
  // The hash is taken from the converted text, not from what the user typed.
  passwordHash = StringHash32(converted);
  passwordLevel = level;
  // The link now owns the converted password and holds it until Event_LoginSuccess stores it.
  SetNewPassword(converted);
  SubmitPassword(passwordHash);
}

void CTessikClient::HandleRovingLogin(int8_t result, const char* text, const char* keyText) {
  if (result <= 0) {
    // The password waited for a key that does not come.
    TheKeyStore().SetPendingPassword(nullptr, 0);
    // Whether the front end shows the failure or the console prints it, the console goes back to
    // the key prompt.
    if (FrontEndRovingLoginResult(0, text ? text : "", 0)) {
      ConsoleSetState(kConsoleKeyPrompt);
      return;
    }
    ClientPrintf("%s\n", text ? text : "");
    ConsoleSetState(kConsoleKeyPrompt);
    return;
  }
  UserKeyStore& keys = TheKeyStore();
  MWGlobalCon* c = CurrentConnection;
  // The key is named after the one the connection asked for. Without a connection the text goes in
  // as it was sent.
  uint16_t index = AddHubKey(keyText, c ? c->hubLoginKey : nullptr);
  const char* message = "Failed to open roving key.";
  // Success needs all three: the key was stored, it opened, and it became the current key.
  bool ok = index != 0xFFFF && keys.OpenRoving(index) && keys.currentKey == index;
  // No key was added, so the password waiting for it is dropped.
  if (index == 0xFFFF) keys.SetPendingPassword(nullptr, 0);
  if (ok) {
    ConsoleSetState(kConsoleUrlPrompt);
    message = "";
  }
  FrontEndRovingLoginResult(ok ? 1 : 0, message, 0);
}

void CTessikClient::Event_DownloadFinished() { FrontEndDownloadFinished(); }

void CTessikClient::Event_LoginSuccess() {
  // Without a password typed for this link there is nothing to store. A new one reaches the key
  // store only here, after a login succeeded.
  if (!newPassword) return;
  TheKeyStore().SetHubLogin(passwordHash, newPassword, (uint32_t)passwordLevel);
  // Released only after SetHubLogin has been given the string.
  SetNewPassword(nullptr);
}

bool CTessikClient::Event_UpgradeQORVA(const char* text, const char* secondText) {
  return FrontEndSoftwareUpgrade(text, secondText) != 0;
}

void CTessikClient::Event_PagerAlert(const char* text, int count) {
  // Printed on the status line only when the front end did not take the alert.
  if (!FrontEndPagerAlert(text, (uint32_t)count)) ClientPrintStatus("%s\n", text ? text : "");
}

void CTessikClient::Event_PagerOnline(PagerStateEnum state, const char* text) {
  if (!FrontEndPagerOnline((uint8_t)state, text) && text && *text) ClientPrintStatus("%s\n", text);
}

void CTessikClient::Event_InfoExchange(int, int32_t data, const char* text, bool ok, uint8_t) {
  // Null tells the hosted world that the exchange failed, while an empty string is a success
  // without text; data goes back unchanged to match the request.
  AnswerHostedInfoExchange(ok ? (text ? text : "") : nullptr, data);
}

void CTessikClient::Event_MedalAction(int, int32_t data, const char* text, int8_t result) {
  // Follows the same rule as the info exchange, but success here means a positive result.
  AnswerHostedMedalAction(result, result > 0 ? (text ? text : "") : nullptr, data);
}

// Without login data from the pager the user becomes Guest. The name is set even when there is no
// front end to mark as guest.
bool CTessikClient::Event_NoLoginInfo() {
  ClientState* state = CurrentClientState;
  VornClient* fe = state ? state->frontEnd : nullptr;
  SetHostedWorldKeyName("Guest");
  if (fe) fe->SetGuest(1);
  FrontEndLoginInfo(0, proxyPager && proxyPager->IsLinkUp() ? 1 : 0, 0);
  // The client asks for its key itself; the proxy link goes on looking for a pager.
  return false;
}

void CTessikClient::Event_GotLoginInfo(const char* name, const char* password, PwordCryptLevel level) {
  ClientState* state = CurrentClientState;
  VornClient* fe = state ? state->frontEnd : nullptr;
  // The data counts only while the console is still asking for a key, so a late answer cannot
  // replace a key already chosen.
  if (!fe || ConsoleState != kConsoleKeyPrompt || !name) return;
  // The hosted world's name changes only after the key switch worked; otherwise the front end just
  // learns that the login data failed.
  if (KeySwitchCommand(FindUserKeys(name), password ? password : "", nullptr)) {
    SetHostedWorldKeyName(name);
    if (!strcasecmp(name, "Guest")) fe->SetGuest(1);
    FrontEndLoginInfo(1, 1, level);
  } else {
    FrontEndLoginInfo(0, 1, level);
  }
}

// ---- The one link ----

CTessikClient* ClientHubLink() { return TheLink; }

void CreateClientHubLink() {
  // A second call keeps the existing link. If memory runs out the pointer stays null and the
  // operations act as if there were no link.
  if (TheLink) return;
  TheLink = new (std::nothrow) CTessikClient;
  if (!TheLink) ReportOutOfMemory();
}

void DestroyClientHubLink() {
  CTessikClient* link = TheLink;
  // Cleared before Destroy, so code that runs during it finds no link rather than one half taken
  // down.
  TheLink = nullptr;
  if (link) link->Destroy();
}

// ---- Operations ----

void HubLinkGoOffline() {
  if (TheLink) TheLink->GoOffline();
}

bool HubLinkBusy() { return TheLink && (TheLink->IsPagerEnabled() || TheLink->HasPendingRequests()); }

void HubLinkPrintQueue() {
  if (TheLink) TheLink->PrintQueue();
}

bool HubLinkConnectProxyPager() {
  if (!TheLink) return false;
  // The true returned below says that a link was there to ask, not that the pager is connected.
  TheLink->ConnectProxyPager(true);
  return true;
}

bool HubLinkHasProxyPager() { return TheLink && TheLink->proxyPager; }

bool HubLinkIsPagerEnabled() { return TheLink && TheLink->IsPagerEnabled(); }

void HubLinkSetPagerEnabled(uint8_t flag) {
  if (TheLink) TheLink->SetPagerEnabled(flag != 0);
}

void HubLinkRefreshPager() {
  if (TheLink) TheLink->Event_RefreshPager();
}

int32_t PagerRelayText(const char* text, const char* prefix, uint8_t flag) {
  // Relaying text needs the proxy link to be up, whereas HubLinkProxyUIAction is content with a
  // proxy pager that exists.
  if (!TheLink || !TheLink->proxyPager || !TheLink->proxyPager->IsLinkUp()) return 0;
  return TheLink->RelayPagerText(text ? text : "", prefix ? prefix : "", flag);
}

int32_t HubLinkProxyUIAction(uint32_t a, uint32_t b, const char* text) {
  if (!TheLink || !TheLink->proxyPager) return 0;
  TheLink->SendProxyNotice(a, b, text ? text : "");
  return 1;
}

bool HubLinkRequest195(int32_t data, const char* text1, const char* text2, uint8_t flag, const char* text3,
                       const char* text4) {
  // False both when there is no link and when the request was not sent.
  return TheLink && TheLink->SendInfoExchangeVia(true, data, text1, text2, flag, text3, text4) != 0;
}

bool HubLinkRequest197(int32_t data, const char* text1, const char* text2, uint8_t flag, const char* text3,
                       const char* text4) {
  return TheLink && TheLink->SendMedalActionVia(true, data, text1, text2, flag, text3, text4) != 0;
}

void HubLinkRequest28(uint32_t key, const char* password, LoginCertCallback* waiting) {
  if (!TheLink) {
    // Answered on the spot as a failed connection, so the waiting callback still fires.
    Request28Answer(-1, nullptr, waiting);
    return;
  }
  TheLink->SendRequest28(key, password ? password : "", Request28Answer, waiting);
}

void HubLinkRequest127() {
  if (TheLink) TheLink->SendRequest127();
}

void HubLinkSendLogin(const char* hubPath, const char* rest, bool force, HubReplyFn callback, void* data) {
  if (!TheLink) {
    // The callback gets its failure at once, before this function returns, so its data must be
    // ready by then.
    if (callback) callback(-1, "", data);
    return;
  }
  TheLink->SendLogin(hubPath, rest, force, callback, data);
}

void HubLinkCancelLogin() {
  if (TheLink) TheLink->CancelLoginRequest();
}

void HubLinkPing() {
  if (!TheLink) {
    // Without a link the user sees the same messages as for a failed connection.
    PingAnswer(-1, nullptr, const_cast<char*>(kPingFailedText));
    return;
  }
  TheLink->SendPing(PingAnswer, const_cast<char*>(kPingFailedText));
}

void HubLinkRovingLogin(const char* keyName, const char* domain, const char* password, uint32_t level) {
  // Stored before the request goes out, because HandleRovingLogin relies on it when the key
  // arrives. Without a link it is cleared again, since no answer will come.
  TheKeyStore().SetPendingPassword(password, level);
  if (!TheLink) {
    TheKeyStore().SetPendingPassword(nullptr, 0);
    return;
  }
  TheLink->RequestRovingLogin(keyName ? keyName : "", domain ? domain : "", password ? password : "", level);
}

// The same hash that PasswordAnswered submits; null counts as an empty text.
uint32_t HubLinkPasswordHash(const char* text) { return StringHash32(text ? text : ""); }

void HubLinkSetLogin(int32_t userId, uint32_t passwordKey, uint8_t keyVersion, const char* keyName,
                     const char* password, int32_t level, const char* section1) {
  if (!TheLink) return;
  TheLink->SetLogin(userId, passwordKey, keyVersion, keyName, password, (PwordCryptLevel)level, section1);
  // A typed password that was not confirmed yet is dropped, or the next login success would store
  // it for this login.
  TheLink->SetNewPassword(nullptr);
}

void HubLinkSetCurrentWorld() {
  MWGlobalCon* c = CurrentConnection;
  // Needs both the link and a connection. Texts the connection lacks are sent as empty strings,
  // and a missing title becomes "No Name".
  if (!TheLink || !c) return;
  const char* title = c->title && *c->title ? c->title : "No Name";
  const char* where = c->LocationText();
  TheLink->SetCurrentWorld(title, where ? where : "", c->channel ? c->channel : "", c->infoText1 ? c->infoText1 : "",
                           c->hubPath ? c->hubPath : "", c->infoText2 ? c->infoText2 : "", c->connected ? 0 : -1, 0,
                           (int32_t)c->worldId, (int32_t)c->infoNumber2, c->publicity,
                           c->infoText3 ? c->infoText3 : "", (int32_t)c->infoNumber5, (int32_t)c->infoNumber6,
                           (int32_t)c->infoNumber4, "", (int32_t)infoVersion, (int32_t)c->hubWorldId);
}

void HubLinkReportWorldExit() {
  MWGlobalCon* c = CurrentConnection;
  // The exit is reported even without a connection, with world id 0.
  if (TheLink) TheLink->ReportWorldExit(c ? (int32_t)c->worldId : 0);
}

void HubLinkInstallWorld(const char* hubPath, ClassyCallback* completion) {
  if (!TheLink) {
    // The completion still fires without a link, with 0 and an empty text, so its owner is not
    // left waiting.
    if (completion) completion->FireIntText(0, "");
    return;
  }
  TheLink->InstallWorld(hubPath, completion);
}

void HubLinkUninstallWorld(const char* text) {
  if (TheLink) TheLink->UninstallWorld(text);
}

void HubLinkEditGameList(const char* game, uint8_t kind) {
  if (TheLink) TheLink->EditGameList(game ? game : "", kind);
}

void HubLinkEditKeyList(const char* key, uint8_t action) {
  if (TheLink) TheLink->EditKeyList(key ? key : "", action);
}

void HubLinkDropDownload() {
  if (TheLink) TheLink->FreeFirstDownload();
}

bool HubLinkHasPendingRequests() { return TheLink && TheLink->HasPendingRequests(); }

void HubLinkAccountAnswer(int8_t result, const char* text, bool keep) {
  // On failure the text is printed with a notice and the question about keeping the key is not
  // asked.
  if (result <= 0) {
    ClientPrintf("%s\nYou will not be able to configure your account at this time.\n", text ? text : "");
    return;
  }
  ClientPrintf("%s\n", text ? text : "");
  ConsoleAskRetainKey(keep);
}
