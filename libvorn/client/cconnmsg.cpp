// The world's output, skin, prompt, page and connection-control messages.
#include "libvorn/client/cconnmsg.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clink.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/console.h"
#include "libvorn/client/csend.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/cview.h"
#include "libvorn/client/frontend.h"
#include "libvorn/client/hostedworld.h"
#include "libvorn/client/keystore.h"
#include "libvorn/client/mwconn.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/client/prompts.h"
#include "libvorn/interface/skinparam.h"
#include "libvorn/net/keyfile.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/filereplace.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/url.h"

namespace {

// Carries out the world's messages about output, windows, skins, prompts, pages and the end of the
// link. Handlers read the body through a local cursor that each read moves on, so the reads must
// keep the order of the fields. Where a field may be absent MoreBytes is asked first and a default
// stands otherwise. The values then go to the front end, the console or CurrentConnection, which
// may be null. World details, offered addresses and the link's shutdown pass through replaceable
// function pointers.
const char kDownloadPageDefault[] = "http://www.qorva.com/download/";
const char kSupportPageDefault[] = "http://www.qorva.com/support/";

std::string QorvaPage(const char* name, const char* fallback) {
  // A missing entry and an empty one both lead to the fallback.
  ConfigEntry* e = TheConfig().Get(name, kConfigQorva, kConfigAny);
  return e && e->value && *e->value ? e->value : fallback;
}

std::string PageAnchor(const std::string& page) { return "<a href=\"" + page + "\">" + page + "</a>"; }

// A string of the message as a heap copy with its format codes removed; none when the message
// ended before it.
struct PlainText {
  char* text = nullptr;
  PlainText() = default;
  // The object owns its text, so a copy would free it twice.
  PlainText(const PlainText&) = delete;
  PlainText& operator=(const PlainText&) = delete;
  ~PlainText() { free(text); }
  const char* Read(NetMsg* msg, uint32_t& cur) {
    // A second Read frees the first text, so pointers obtained earlier become invalid.
    free(text);
    text = nullptr;
    // Null marks a text the message did not contain, while an empty text that was sent gives "".
    // ClientMsgWorldInfo passes this difference on.
    if (cur >= msg->length) return nullptr;
    if (!msg->GetStringCopy(text, cur)) {
      free(text);
      text = nullptr;
      return nullptr;
    }
    StripFmtCodes(text);
    return text;
  }
  const char* Get() const { return text ? text : ""; }
  const char* OrNone() const { return text && *text ? text : nullptr; }
};

// A failed read also ends the optional fields, so nothing after it is read from a wrong position.
bool MoreBytes(NetMsg* msg, uint32_t cur) { return !msg->error && cur < msg->length; }

void MarkWorldInfoSetting() {
  MWGlobalCon* con = CurrentConnection;
  if (!con) return;
  // The bit stays with the connection: ClientMsgWorldInfo hands infoNumber6 back with the world's
  // other details.
  con->infoNumber6 |= 0x01;
  con->LocationChanged();
}

}  // namespace

// Reasons 4, 5 and 9 share one static string, so the next call for one of them overwrites the
// text. Null stands for a reason without a text, such as 12.
const char* ClientCloseReasonText(uint16_t reason) {
  static std::string built;
  switch (reason) {
    case 0: return "Connection closed.";
    case 1: return "Connection died.";
    case 2: return "Wendrake killing connection.";
    case 3: return "Another connection has been made using your login key.  This session has been terminated.";
    case 4:
      built = "Wendrake is too far out of date. Go to " + PageAnchor(QorvaPage("download-page", kDownloadPageDefault)) +
              " to update your installation.";
      return built.c_str();
    case 5:
      built = "Mirrowen is too far out of date. Go to " + PageAnchor(QorvaPage("download-page", kDownloadPageDefault)) +
              " to update your installation.";
      return built.c_str();
    case 6: return "Your key is corrupt.  To restore it, you must try again while connected to the Internet.";
    case 7: return "Your key has expired.  To renew it, you must try again while connected to the Internet.";
    case 8: return "Connection timed out.";
    case 9:
      built =
          "Failed to get a security certificate from QORVA Central.  The host for this game may be overloaded or "
          "have a poor connection to the QORVA hub.  Try connecting to a different server if one is available, or "
          "try to connect again later.  If this problem persists, please contact QORVA Support at " +
          QorvaPage("support-page", kSupportPageDefault) + ".";
      return built.c_str();
    case 10: return "Access denied.";
    case 11: return "Wendrake killing connection due to network read error.";
    default: return nullptr;
  }
}

void ClientDefaultWorldInfoSink(const ClientWorldInfo& i) {
  MWGlobalCon* con = CurrentConnection;
  if (!con) return;
  con->SetWorldInfo(i.title, i.text1, i.channel, i.text2, i.worldId, i.hubPath, i.number1, i.hubWorldId, i.number2,
                    i.number3, i.number4, i.number5, i.text3, i.infoVersion, i.number6);
}

void ClientDefaultOfferLinkSink(const char* text, Url* url) {
  if (CurrentConnection) CurrentConnection->OfferLink(text, url);
}

// The texts in info belong to the calling handler and end with it, so a replacement must copy what
// it keeps.
void (*ClientWorldInfoSink)(const ClientWorldInfo& info) = ClientDefaultWorldInfoSink;
void (*ClientOfferLinkSink)(const char* text, Url* url) = ClientDefaultOfferLinkSink;
void (*ClientLinkShutdownSink)() = ClientLinkShutdown;

// The caller frees the returned path. Null means that there is no directory or no usable name.
char* ClientKeyBackupPath(const char* keyName) {
  const char* dir = KeyInfoDir();
  if (!dir || !keyName) return nullptr;
  // At most 30 characters of the name are used; a name of 40 loses its last 10.
  std::string name(keyName, 0, 30);
  CanonicalKeyName(name.data());
  // The canonical form is written in place and may be shorter, so the string is cut at its
  // terminator before the suffix is added.
  name.resize(strlen(name.c_str()));
  if (name.empty()) return nullptr;
  name += ".keyblock";
  return PathJoin(dir, name.c_str());
}

// ---- output ----

void ClientMsgTextOutput(NetMsg* msg) {
  uint32_t cur = 0;
  FrontEndShowWorldText(msg->GetString(cur), "");
}

void ClientMsgControlText(NetMsg* msg) {
  uint32_t cur = 0;
  // The reads are separate statements because C++ does not fix the order in which a call's
  // arguments are evaluated; two reads inside the call could swap the texts.
  const char* text = msg->GetString(cur);
  const char* control = msg->GetString(cur);
  FrontEndShowWorldText(text, control);
}

void ClientMsgTargetText(NetMsg* msg) {
  uint32_t cur = 0;
  ClientValue target = ClientReadServerValue(*msg, cur, nullptr);
  FrontEndOutputToTarget(target, msg->GetString(cur));
}

void ClientMsgClearOutput(NetMsg* msg) {
  uint32_t cur = 0;
  FrontEndClearOutput(msg->GetString(cur));
}

void ClientMsgWinClone(NetMsg* msg) {
  uint32_t cur = 0;
  const char* window = msg->GetString(cur);
  const char* clone = msg->GetString(cur);
  FrontEndWinClone(window, clone);
}

void ClientMsgWinShow(NetMsg* msg) {
  uint32_t cur = 0;
  const char* window = msg->GetString(cur);
  // show stays 0 when the message ends after the window's name.
  uint8_t show = 0;
  if (MoreBytes(msg, cur)) msg->GetByte(show, cur);
  FrontEndWinShow(window, show);
}

void ClientMsgBrowse(NetMsg* msg) {
  uint32_t cur = 0;
  PlainText html, options;
  html.Read(msg, cur);
  options.Read(msg, cur);
  uint8_t flags = 0;
  if (MoreBytes(msg, cur)) msg->GetByte(flags, cur);
  const char* page = html.Get();
  // With bit 0x01 an empty page becomes null, which lets the front end tell it from a page that is
  // merely empty.
  if ((flags & 0x01) && !*page) page = nullptr;
  FrontEndBrowse(page, options.Get());
}

void ClientMsgRefusal(NetMsg* msg) {
  uint32_t cur = 0;
  FrontEndShowRefusal(msg->GetString(cur));
}

void ClientMsgWinSet(NetMsg* msg) {
  uint32_t cur = 0;
  const char* control = msg->GetString(cur);
  const char* params = msg->GetString(cur);
  SkinParam* records = nullptr;
  int count = 0;
  ParseParamList(params, &records, &count);
  FrontEndWinSet(control, records, count);
  // The records are freed as soon as the call returns, so the front end cannot keep pointers to
  // them.
  FreeParamList(records, count);
}

// Every path sends exactly one reply carrying the request number, even when there is nothing to
// report, so the world's question does not stay open.
void ClientMsgWinGet(NetMsg* msg) {
  uint32_t cur = 0;
  const char* control = msg->GetString(cur);
  const char* names = msg->GetString(cur);
  uint32_t request = 0;
  msg->GetLong(request, cur);
  uint8_t exists = 0;
  if (MoreBytes(msg, cur)) msg->GetByte(exists, cur);
  if (exists) {
    const char* answer = FrontEndWinExists(control);
    ClientSendWinGetReply(answer ? answer : "", request);
    return;
  }
  SkinParam* records = nullptr;
  int count = 0;
  ParseParamList(names, &records, &count);
  // Only the names count. Values that came along are cleared, so they cannot be sent back as if
  // the front end had supplied them.
  for (int i = 0; i < count; i++) records[i].value.SetText(nullptr);
  FrontEndWinGet(control, records, count);
  // A single parameter is answered with its bare escaped value, several with a parameter string
  // built from all records.
  if (count == 1) {
    StringEditor text;
    text.AppendQZEscaped(records[0].value.Text(), false, true);
    const char* answer = text.Terminate();
    ClientSendWinGetReply(answer ? answer : "", request);
  } else if (count > 1) {
    char* answer = BuildParamString(records, count);
    ClientSendWinGetReply(answer ? answer : "", request);
    free(answer);
  } else {
    ClientSendWinGetReply("", request);
  }
  FreeParamList(records, count);
}

void ClientMsgSkin(NetMsg* msg) {
  uint32_t cur = 0;
  // An empty body has no name to read; it loads with null name and parameters and no flags.
  if (msg->length == 0) {
    FrontEndLoadSkin(nullptr, nullptr, 0);
    return;
  }
  const char* name = msg->GetString(cur);
  const char* params = nullptr;
  uint16_t flags = 0;
  if (MoreBytes(msg, cur)) params = msg->GetString(cur);
  if (MoreBytes(msg, cur)) msg->GetShort(flags, cur);
  if (flags) MarkWorldInfoSetting();
  // Empty texts are passed as null, so an empty name acts like the message without a body.
  FrontEndLoadSkin(*name ? name : nullptr, params && *params ? params : nullptr, flags);
}

void ClientMsgClientSetting(NetMsg* msg) {
  uint32_t cur = 0;
  uint16_t setting = 0;
  msg->GetShort(setting, cur);
  // Setting 0 is passed on too, but does not mark the connection.
  if (setting) MarkWorldInfoSetting();
  FrontEndClientSetting(setting);
}

// ---- prompts and pages ----

void ClientMsgInputPrompt(NetMsg* msg) {
  uint32_t cur = 0;
  PlainText title, answer, message;
  title.Read(msg, cur);
  answer.Read(msg, cur);
  message.Read(msg, cur);
  PromptArgDefinition def{};
  // Below setup version 309 the types take two bytes. Reading four there would shift the list
  // kind, the range and the prompt number.
  if (setupVersion < 309) {
    uint16_t types = 0;
    msg->GetShort(types, cur);
    def.types = types;
  } else {
    msg->GetLong(def.types, cur);
  }
  // The world writes the list kind before the range (its telnet side reads them so too),
  // unlike a verb's argument definitions.
  msg->GetByte(def.listKind, cur);
  msg->GetByte(def.range, cur);
  uint32_t prompt = 0;
  msg->GetLong(prompt, cur);
  // The console takes the message before the answer, the reverse of the order in which they were
  // read.
  ConsoleInputPrompt(title.Get(), message.Get(), answer.Get(), prompt, &def);
}

void ClientMsgAlert(NetMsg* msg) {
  uint32_t cur = 0, prompt = 0;
  msg->GetLong(prompt, cur);
  PlainText message, title, choices[3];
  message.Read(msg, cur);
  title.Read(msg, cur);
  uint16_t sent = 0;
  msg->GetShort(sent, cur);
  // Only three choices are shown; any further ones are not read.
  const char* list[3] = {"", "", ""};
  uint16_t count = 0;
  // count ends behind the last choice that has a text, and gaps before it are kept: "Yes", "",
  // "No" gives 3, while "Ok", "", "" gives 1. The pointers in list refer to choices, which lives
  // until the prompt call has returned.
  for (uint16_t i = 0; i < sent && i < 3; i++) {
    list[i] = choices[i].Read(msg, cur) ? choices[i].Get() : "";
    if (*list[i]) count = (uint16_t)(i + 1);
  }
  ConsoleAlertPrompt(message.Get(), title.Get(), list, count, prompt);
}

void ClientMsgPromptsWithdrawn(NetMsg* msg) {
  uint32_t cur = 0, prompt = 0;
  uint8_t kind = 0;
  msg->GetLong(prompt, cur);
  // Without the kind byte no prompt is dropped, and kinds other than 0 and 1 are ignored.
  if (!msg->GetByte(kind, cur)) return;
  if (kind == 0 || kind == 1) ConsoleDropPrompts(prompt, kind == 1);
}

void ClientMsgPageRequest(NetMsg* msg) {
  uint32_t cur = 0, request = 0;
  msg->GetLong(request, cur);
  std::string text = msg->GetString(cur);
  uint16_t count = 0;
  msg->GetShort(count, cur);
  // Every name takes at least its NUL: a count past the body ends with the body. The console
  // keeps the first of the names with one canonical key form.
  std::vector<std::string> names;
  for (uint16_t i = 0; i < count && MoreBytes(msg, cur); i++) names.push_back(msg->GetString(cur));
  bool summon = false, email = false;
  std::string subject;
  bool hasSubject = false;
  if (MoreBytes(msg, cur)) {
    ParamList params;
    params.ParseUrlParams(msg->GetString(cur));
    const char* s = params.Get("summon", nullptr);
    const char* e = params.Get("email", nullptr);
    const char* sub = params.Get("subject", nullptr);
    // The option is on when it is present with a value other than "0"; absent or "0" means off.
    summon = s && strcmp(s, "0") != 0;
    email = e && strcmp(e, "0") != 0;
    if (sub) {
      subject = sub;
      // Keeps an empty subject distinct from none, which is passed on as null.
      hasSubject = true;
    }
  }
  std::vector<const char*> list;
  // The pointers are taken only after names is complete, because a growing vector moves its
  // strings.
  for (const std::string& n : names) list.push_back(n.c_str());
  ConsoleConfirmMessage(text.c_str(), list.empty() ? nullptr : list.data(), (uint16_t)list.size(), summon, email,
                        hasSubject ? subject.c_str() : nullptr, request);
}

void ClientMsgWorldPrompt(NetMsg* msg) {
  uint32_t cur = 0;
  std::string name = msg->GetString(cur);
  std::string prefix = msg->GetString(cur);
  SetWorldPrompt(name.c_str(), prefix.c_str());
}

// ---- the world connection ----

// Read in the world server's layout: three texts, two hub numbers, the hub status id, the world
// flag, the status text and the visibility byte, the channel, the protocol version, the build and
// platform numbers, the session hash and the compiled version. The hub path stays the one the
// client resolved from the address it opened itself; no resource cache is fetched for it.
void ClientMsgWorldInfo(NetMsg* msg) {
  uint32_t cur = 0;
  MWGlobalCon* con = CurrentConnection;
  PlainText title, text1, text2, status, channel, text3;
  ClientWorldInfo info{};
  // The default for a message that ends before the flag. A flag that is sent is inverted: 0 gives
  // 1, anything else 0.
  info.number2 = 1;
  title.Read(msg, cur);
  text1.Read(msg, cur);
  // Set only once the channel was reached. A shorter message leaves the version fields below at
  // their defaults.
  bool complete = false;
  if (MoreBytes(msg, cur)) {
    text2.Read(msg, cur);
    msg->GetLong(info.worldId, cur);
    msg->GetLong(info.number1, cur);
    if (MoreBytes(msg, cur)) msg->GetLong(info.hubWorldId, cur);
    if (MoreBytes(msg, cur)) {
      uint8_t flag = 0;
      msg->GetByte(flag, cur);
      info.number2 = flag ? 0 : 1;
    }
    if (MoreBytes(msg, cur)) status.Read(msg, cur);
    if (MoreBytes(msg, cur)) {
      uint8_t visibility = 0;
      // The value is not used, but it must be read so that the cursor reaches the channel.
      msg->GetByte(visibility, cur);
    }
    if (MoreBytes(msg, cur)) {
      channel.Read(msg, cur);
      complete = true;
    }
  }
  // The version already known stands unless the message carries one at its end.
  info.infoVersion = infoVersion;
  if (complete && MoreBytes(msg, cur)) {
    msg->GetLong(info.number3, cur);
    uint32_t build = 0, platform = 0;
    msg->GetLong(build, cur);
    msg->GetLong(platform, cur);
    // Numbers out of range become 0: build 3 and platform 12 both do, while build 2 and platform 9
    // are kept.
    info.number4 = build < 3 ? build : 0;
    info.number5 = platform < 10 ? platform : 0;
    if (MoreBytes(msg, cur)) text3.Read(msg, cur);
    if (MoreBytes(msg, cur)) msg->GetLong(info.infoVersion, cur);
  }
  if (setupVersion < 362) FrontEndLoadSkin(nullptr, nullptr, 0);
  info.title = title.text;
  info.text1 = text1.text;
  info.text2 = text2.text;
  // Only a missing channel becomes "default"; an empty one stays empty. The other texts stay null
  // when missing.
  info.channel = channel.text ? channel.text : "default";
  info.text3 = text3.text;
  // A copy: the connection replaces its own hub path with the one it is given.
  std::string hubPath = con && con->hubPath ? con->hubPath : "";
  info.hubPath = con && con->hubPath ? hubPath.c_str() : nullptr;
  info.number6 = con ? con->infoNumber6 : 0;
  ClientWorldInfoSink(info);
}

void ClientMsgOfferedAddress(NetMsg* msg) {
  // The body is taken by its length because it need not end with a NUL. The next line then cuts
  // the text at the first NUL, if it has one.
  std::string text(reinterpret_cast<const char*>(msg->body), msg->length);
  text.resize(strlen(text.c_str()));
  Url url;
  url.Parse(text.c_str());
  ClientOfferLinkSink(text.c_str(), &url);
}

void ClientMsgReportWorld(NetMsg*) { ConsoleReportLocation(); }

void ClientMsgScript(NetMsg* msg) {
  uint32_t cur = 0;
  // The script runs from a copy of its text, so it does not depend on the message while it runs.
  std::string text = msg->GetString(cur);
  ClientRunScript(nullptr, text.c_str(), false, true);
}

// No shutdown is asked for here; the same connection object goes through Connected again. That
// comes last, after the old world's state is reset and the front end has been told.
void ClientMsgWorldRestart(NetMsg*) {
  ClientResetWorld();
  ClientLinkDropSequence();
  FrontEndNewWorld();
  ClientPrintStatus("Reconnecting...\n");
  ConsoleSetState(4);
  if (CurrentConnection) CurrentConnection->Connected();
}

// Before the key block is emptied its text is kept in a file of the user's own (mode 0600): the
// world's say-so alone does not lose a stored key.
static void EmptyKeyBlockWithBackup() {
  UserKeyStore& keys = TheKeyStore();
  const char* host = HostedWorldKeyName();
  std::string name = host && *host ? host : "";
  // The hosted world's key name goes first, then the open key's; 0xFFFF means that no key is open.
  // Without a name no block is touched.
  if (name.empty() && keys.currentKey != 0xFFFF) {
    const char* open = keys.KeyName(keys.currentKey);
    if (open) name = open;
  }
  if (name.empty()) return;
  char* text = nullptr;
  FILE* file = KeyFile::Open("rt");
  bool read = file && KeyFile::ReadKey(file, name.c_str(), &text);
  if (file) fclose(file);
  if (read && text) {
    char* path = ClientKeyBackupPath(name.c_str());
    // Stays false when there is no path or the write fails, and then the block is left as it is.
    bool kept = false;
    if (path) {
      MakeDirs(path);
      kept = ReplaceFileContents(path, text, strlen(text), 0600);
    }
    free(path);
    free(text);
    if (!kept) {
      // Without a copy the block stays as it is.
      BugPrintf("could not keep a copy of key %s; its block is not emptied\n", name.c_str());
      return;
    }
  } else {
    // text may be null here, which free accepts.
    free(text);
  }
  keys.EmptyBlock(name.c_str());
}

void ClientMsgClose(NetMsg* msg) {
  uint32_t cur = 0;
  uint16_t reason = 0;
  msg->GetShort(reason, cur);
  MWGlobalCon* con = CurrentConnection;
  const char* text = ClientCloseReasonText(reason);
  // For an unknown reason the link is shut down with a general line of output, and the
  // connection's reconnect fields keep their values.
  if (!text) {
    FrontEndOutputText("Server closing connection.\n", 1);
    ClientLinkShutdownSink();
    return;
  }
  bool quiet = CurrentClientState && CurrentClientState->shutdown;
  // An ordinary close, reason 0, goes unreported when this side asked for it or when an offer came
  // during connecting. During the client's own shutdown no reason is shown.
  bool shown = !quiet && !(reason == 0 && con && (con->closingByRequest || con->offerDuringConnect));
  if (shown) {
    // The text may lie in the static string that the next built reason overwrites, so it is copied
    // for the three uses below.
    std::string copy = text;
    FrontEndOutputText(copy.c_str(), 1);
    FrontEndOutputText("\n", 1);
    FrontEndCommand(copy.c_str(), 1);
    FrontEndCommand("<lock>", 0);
  }
  if (reason == 6) EmptyKeyBlockWithBackup();
  if (reason == 11) {
    // Only reason 11 can ask for a new connection, and only if the link had worked before. For
    // reason 3, say, linkWorked becomes 0 and closingByRequest 1. These fields are set before the
    // shutdown below, so that it finds them in place.
    if (con && con->linkWorked) con->reconnectWanted = 1;
  } else if (con) {
    con->linkWorked = 0;
    con->closingByRequest = 1;
  }
  ClientLinkShutdownSink();
}

// Ends the link without any output and leaves the connection's fields as they are, unlike
// ClientMsgClose.
void ClientMsgGoodbye(NetMsg*) { ClientLinkShutdownSink(); }
