/*
 * Turns lines of text, whether typed or made by the program, into actions according to one global
 * state: key prompt, address prompt, password entry, world input and so on. ConsoleInput tries the
 * @ and $ shorthands first, then the dot commands, then the handler of the current state. Handlers
 * move on through ConsoleSetState, which redraws the prompt and, on reaching the address prompt,
 * runs an address that was queued earlier. ConsoleConnect, WorldConnected, ConsolePlayerMob and
 * ConnectFailed carry a connection from address to world input and back. Apart from the state
 * itself, shared data sits in the MWGlobalCon that CurrentConnection points to, and most entry
 * points do nothing when that is null.
 */
#include "libvorn/client/console.h"
#include "libvorn/client/cmdparser.h"

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/frontend.h"
#include "libvorn/client/csend.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/mwglobalcon.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "libvorn/client/clientworld.h"
#include "libvorn/client/clink.h"
#include "libvorn/client/clientflags.h"
#include "libvorn/client/clientoptions.h"
#include "libvorn/client/hublink.h"
#include "libvorn/client/keystore.h"
#include "libvorn/client/prompts.h"
#include "libvorn/net/keyfile.h"
#include "libvorn/utils/cmdwords.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/url.h"

// Indexed by ConsoleState, so the rows must stay in the order of the kConsole state constants.
// ConsoleRecordHistory neither stores nor shows a line while the current row's echo is 0.
ConsoleStateRow ConsoleStateTable[kConsoleStateCount] = {
    {"Key", 1, 0},      {"URL", 1, 0},          {"Password", 0, 0},     {"", 1, 1},
    {"", 1, 0},         {"Old password", 0, 0}, {"New password", 0, 0}, {"Password", 0, 0},
    {"Hub", 1, 0},      {"", 1, 1},             {"telnet", 1, 1},       {"Password", 0, 0},
    {"Password", 0, 0}, {"irc", 1, 1},          {"Debug", 1, 0},        {"Logging In", 1, 0},
};
// Indexes ConsoleStateTable without a further check, so ConsoleSetState tests the range before it
// writes here.
uint8_t ConsoleState = kConsoleKeyPrompt;

// Runs parallel to kGeneralCommandHelp and to the GeneralCommand enum, so a new command needs its
// place in all three. Where a typed word matches several entries, the earliest one wins.
const char* const kGeneralCommands[9] = {".configure", ".hub", ".debug", ".key", ".url",
                                         ".ping",      ".prompt", ".resume", ".quit"};
const char* const kGeneralCommandHelp[9] = {
    "option value",
    "(switch to the QORVA hub command prompt--$ is shorthand)",
    "(world debugging commands)",
    "(login to a different key--@ is shorthand)",
    "address (connect to specified address)",
    "(test your connection to the current world)",
    "",
    "",
    "(exit the program)"};
// The first four match the KeyCommand enum. The two dotted entries have no enumerator:
// ConsoleKeyCommand handles them as 4 and 5, and ConsoleKeyHelp leaves them to the general list it
// prints afterwards.
const char* const kKeyCommands[6] = {"create-key", "download-key", "resume",
                                     "roving-key", ".configure",   ".quit"};
const char* const kKeyCommandHelp[6] = {"... (create a new key)",
                                        "key domain (download a key)",
                                        "(resume playing if connected)",
                                        "key domain (login using a key that is not stored locally)",
                                        "",
                                        ""};

namespace {

enum GeneralCommand { kCmdConfigure, kCmdHub, kCmdDebug, kCmdKey, kCmdUrl, kCmdPing, kCmdPrompt, kCmdResume, kCmdQuit };
enum KeyCommand { kKeyCreate, kKeyDownload, kKeyResume, kKeyRoving };

// The history slots are indexed modulo this number, so it must not exceed the length of the
// history array in MWGlobalCon.
constexpr int kHistorySlots = 20;

void ConsoleShutdownOf(MWGlobalCon* c);

// Copies before it frees, so text may point into the very field being replaced. A null text clears
// the field.
void SetText(char** field, const char* text) {
  char* copy = text ? strdup(text) : nullptr;
  free(*field);
  *field = copy;
}

std::string FirstWord(const char* text) {
  char* w = CopyFirstWord(text ? text : "");
  std::string s = w ? w : "";
  free(w);
  return s;
}

// The result points into text itself, so it lives only as long as the caller's line does.
const char* Rest(const char* text) { return text ? NextWord(text) : ""; }

bool WorldLinkUp(MWGlobalCon* c) { return c->connected && CurrentClientLink; }

// "!" followed by k more "!" and a text T: the first history slot from the k-th newest on that
// begins with T. False after "not in history\n" (the line is dropped).
bool ExpandHistory(MWGlobalCon* c, std::string* line) {
  if (line->empty() || (*line)[0] != '!') return true;
  size_t k = 1;
  while (k < line->size() && (*line)[k] == '!') ++k;
  // Example: "!!sa" gives k = 2, prefix "sa" and age 1, so the search starts at the second newest
  // line. A bare "!" has an empty prefix and takes the newest line that is not empty.
  std::string prefix = line->substr(k);
  size_t age = k - 1;
  for (int examined = 0; age < kHistorySlots && examined < kHistorySlots; ++age, ++examined) {
    // kHistorySlots is added first because age is unsigned: with historyNewest 0 and age 1 the
    // index is 19, where a plain subtraction would wrap around to a wrong slot.
    const char* slot = c->history[(c->historyNewest + kHistorySlots - age) % kHistorySlots];
    if (slot && *slot && !strncmp(slot, prefix.c_str(), prefix.size())) {
      *line = slot;
      return true;
    }
  }
  ClientPrintf("not in history\n");
  return false;
}

// Case counts here, so "HTTP:" does not start with "http:".
bool StartsWith(const std::string& s, const char* p) { return !strncmp(s.c_str(), p, strlen(p)); }

// State 1: n dots pick the n-th newest address recorded for the open key; the n - 1 newer
// entries of that key leave the history.
void ConnectFromHistory(MWGlobalCon* c, const std::string& dots) {
  UserKeyStore& keys = TheKeyStore();
  size_t n = dots.size(), seen = 0;
  UrlHistoryItem* chosen = nullptr;
  // The list is newest first, since ConsoleRememberUrl puts new entries at its head. Entries of
  // other keys are passed over without being counted: with "..", the second entry of the current
  // key is chosen.
  for (UrlHistoryItem* item = c->urlHistory; item && !chosen; item = item->next)
    if (item->keyIndex == keys.currentKey && ++seen == n) chosen = item;
  if (!chosen) {
    ClientPrintf("No history for %s %s\n", keys.KeyName(keys.currentKey), dots.c_str());
    return;
  }
  // p holds the address of the link to the current item, so unlinking works the same at the head
  // as further down. The loop must end, because chosen was found in this same list.
  for (UrlHistoryItem** p = &c->urlHistory; *p != chosen;) {
    UrlHistoryItem* item = *p;
    if (item->keyIndex == keys.currentKey) {
      *p = item->next;
      free(item->keyName), free(item->address), free(item->title);
      delete item;
    } else {
      p = &item->next;
    }
  }
  // The address is copied so that connecting does not depend on the history entry staying in
  // place.
  std::string address = chosen->address ? chosen->address : "";
  ConsoleConnect(address.c_str());
}

// The password change of states 5 and 6 and the unlock of state 2.
void HandlePasswordLine(MWGlobalCon* c, const char* line) {
  UserKeyStore& keys = TheKeyStore();
  switch (ConsoleState) {
    case kConsoleKeyPassword:
      // A hub login in progress takes the line first, so hubLoginKey must be null whenever the
      // password of a local key is wanted. The state is left as it is here.
      if (c->hubLoginKey) {
        HubLinkRovingLogin(c->hubLoginKey, c->hubLoginDomain ? c->hubLoginDomain : "tessik", line,
                           keys.cryptLevel);
        return;
      }
      // An empty line is the way into a password change, so it is never tried as a password.
      if (!*line) {
        ClientPrintf("changing password\n");
        ConsoleSetState(kConsoleOldPassword);
        return;
      }
      if (keys.Unlock(line)) {
        ConsoleSetState(kConsoleUrlPrompt);
      } else {
        std::string relay = std::string("Incorrect password for key ") + keys.KeyName(keys.currentKey);
        PagerRelayText(relay.c_str(), "", 0);
      }
      return;
    case kConsoleOldPassword:
      if (!*line) {
        ClientPrintf("aborting change\n");
        ConsoleSetState(kConsoleKeyPassword);
      } else if (keys.Unlock(line)) {
        // The old password has to unlock the key before a new one is asked for; on failure the
        // state stays and the next line is another try.
        ConsoleSetState(kConsoleNewPassword);
      }
      return;
    case kConsoleNewPassword:
      if (!*line) {
        FreeSecret(c->newPasswordFirst);
        c->newPasswordFirst = nullptr;
        ClientPrintf("aborting change\n");
        ConsoleSetState(kConsoleKeyPassword);
        return;
      }
      // The new password is asked for twice in the same state: newPasswordFirst is null before the
      // first entry and holds it until the second is compared. Each way out frees and nulls it, so
      // after a mismatch the next line counts as a first entry again.
      if (!c->newPasswordFirst) {
        c->newPasswordFirst = strdup(line);
        ClientPrintf("retype new password to verify\n");
        return;
      }
      if (!strcmp(c->newPasswordFirst, line)) {
        FreeSecret(c->newPasswordFirst);
        c->newPasswordFirst = nullptr;
        keys.SetPassword(line);
        ConsoleSetState(kConsoleUrlPrompt);
        return;
      }
      FreeSecret(c->newPasswordFirst);
      c->newPasswordFirst = nullptr;
      ClientPrintf("New passwords do not match; try again.\n");
      return;
    default: return;
  }
}

void AnswerHeadPrompt(const char* line, int option1) {
  ConsolePrompt* head = HeadPrompt();
  if (!head) return;
  if (ConsoleAnswerPrompt(line, option1)) return;
  // The head is fetched again so that nothing relies on the pointer taken before
  // ConsoleAnswerPrompt ran. An answer that was not taken goes to the prompt's parser if it has
  // one; otherwise the question is shown again.
  head = HeadPrompt();
  if (!head) return;
  if (head->parsesAnswer)
    ConsolePromptInput(line, head->promptId);
  else if (head->message && *head->message)
    ClientPrintf("%s\n", head->message);
}

// Step 4 of a line: the handler of the current state.
void HandleByState(MWGlobalCon* c, std::string line, bool recordHistory, int option1, int option2) {
  switch (ConsoleState) {
    case kConsoleKeyPrompt:
      // False means that StartHubKeyLogin queued the word as an address instead of starting a
      // login. That path sets no state of its own, so the hold is lifted and the prompt redrawn
      // here.
      if (!ConsoleKeyCommand(line.c_str())) {
        c->suppressPrompt = 0;
        ConsoleRefreshPrompt();
      }
      return;
    case kConsoleUrlPrompt: {
      if (line.empty()) return;
      static const char* const kCurrent[1] = {"current"};
      if (FindFirstMatchingName(FirstWord(line.c_str()).c_str(), kCurrent, 1) == 0) return;
      // The line is known not to be empty here, so ConnectFromHistory gets at least one dot.
      if (line.find_first_not_of('.') == std::string::npos) {
        ConnectFromHistory(c, line);
        return;
      }
      ConsoleConnect(line.c_str());
      return;
    }
    case kConsoleKeyPassword:
    case kConsoleOldPassword:
    case kConsoleNewPassword: HandlePasswordLine(c, line.c_str()); return;
    case kConsoleConnecting:
    case kConsoleLoggingIn:
      if (MatchCommandPatternTail(line.c_str(), "cancel")) {
        ClientLinkClose();
        HubLinkCancelLogin();
        // Closing the link can already have brought the console to another state, through
        // ConnectFailed for instance, and that state must not be overwritten.
        if (ConsoleState == kConsoleConnecting || ConsoleState == kConsoleLoggingIn) ConsoleSetState(kConsoleUrlPrompt);
      }
      return;
    case kConsoleReservedPassword: ConsoleSetState(c->savedState); return;
    case kConsoleHubPrompt: ConsoleHubCommand(line.c_str()); return;
    case kConsolePromptAnswer: AnswerHeadPrompt(line.c_str(), option1); return;
    case kConsoleTelnetPassword:
      // The state is left before the line is sent, so it covers a single line;
      // kConsoleTelnetHidden below stays until something else changes it.
      ConsoleSetState(kConsoleTelnetInput);
      ClientSendTextLine(line.c_str());
      return;
    case kConsoleTelnetHidden: ClientSendTextLine(line.c_str()); return;
    case kConsoleDebugPrompt: ConsoleDebugCommand(line.c_str()); return;
    case kConsoleWorldInput:
    case kConsoleTelnetInput:
    case kConsoleIrcInput:
      // History is expanded before the address tests, so a recalled line that is an address is
      // opened as one instead of being run as a command.
      if (!ExpandHistory(c, &line)) return;
      if (StartsWith(line, "http:") || StartsWith(line, "https:") || StartsWith(line, "file:") ||
          StartsWith(line, "mailto:")) {
        ConsoleOpenUrl(line.c_str(), 0);
      } else if (StartsWith(line, "qorva://") || StartsWith(line, "telnet:") || StartsWith(line, "irc:")) {
        ConsoleAcceptUrl(line.c_str());
      } else {
        RunCommandLine(line.c_str(), recordHistory, option1, option2);
      }
      return;
    default: return;
  }
}

void RunGeneralCommand(MWGlobalCon* c, int command, const std::string& line, bool recordHistory,
                       int option1, int option2) {
  std::string rest = Rest(line.c_str());
  // Only the text after the command word is recorded, not the command itself.
  if (recordHistory) ConsoleRecordHistory(rest.c_str());
  switch (command) {
    case kCmdConfigure: {
      if (rest.empty()) {
        ListStoredClientOptions();
        return;
      }
      // Splits at the first blank and skips the blanks that follow: "a   b c" gives name "a" and
      // value "b c". A name followed by blanks alone gets an empty value, and a name with no blank
      // after it changes nothing.
      size_t blank = rest.find(' ');
      if (blank == std::string::npos) return;
      std::string name = rest.substr(0, blank);
      size_t value = rest.find_first_not_of(' ', blank);
      ConfigureClientOption(name.c_str(), value == std::string::npos ? "" : rest.c_str() + value);
      return;
    }
    case kCmdHub:
      // 0xFFFF is the key index for no open key; it must be ruled out before the key is asked for
      // its hub user id.
      if (TheKeyStore().currentKey == 0xFFFF)
        ClientPrintf("You must open a key first to access QORVA hub.\n");
      else if (OpenKeyHubUserId() == 0xFFFFFFFFu)
        ClientPrintf("This key does not have access to QORVA Hub.\n");
      else if (!rest.empty())
        ConsoleHubCommand(rest.c_str());
      else
        ConsoleSetState(kConsoleHubPrompt);
      return;
    case kCmdDebug:
      if (!rest.empty())
        ConsoleDebugCommand(rest.c_str());
      else
        ConsoleSetState(kConsoleDebugPrompt);
      return;
    case kCmdKey:
      if (!rest.empty())
        ConsoleKeyCommand(rest.c_str());
      else
        ConsoleSetState(kConsoleKeyPrompt);
      return;
    case kCmdUrl: ConsoleOpenUrl(rest.c_str(), 0); return;
    case kCmdPing:
      if (!WorldLinkUp(c))
        ClientPrintStatus("You are not connected to a world.\n");
      else
        ClientSendPing();
      return;
    case kCmdPrompt:
      if (!HeadPrompt())
        BugPrintf("Unexpected dialogue input\n");
      else
        AnswerHeadPrompt(rest.c_str(), option1);
      return;
    case kCmdResume:
      // World input only shows a waiting prompt again, and a prompt being answered is left for the
      // saved state. In other states the whole line goes to the state's own handler, which decides
      // what resuming means there.
      if (ConsoleInWorldState()) {
        if (HeadPrompt()) ConsoleShowHeadPrompt();
      } else if (ConsoleState == kConsolePromptAnswer) {
        ConsoleSetState(c->savedState);
      } else {
        HandleByState(c, line, recordHistory, option1, option2);
      }
      return;
    case kCmdQuit: ClientBeginShutdown(); return;
    default: return;
  }
}

// Both ends of a hub key login: the key name, the domain ("tessik" when missing or an address)
// and an address to queue. False when the single word was queued as an address instead.
bool StartHubKeyLogin(MWGlobalCon* c, const char* rest) {
  free(c->hubLoginKey);
  free(c->hubLoginDomain);
  c->hubLoginKey = c->hubLoginDomain = nullptr;
  std::string first = FirstWord(rest);
  const char* after = Rest(rest);
  Url probe;
  // Only a line that the user did not type can be taken as an address here. A typed single word is
  // a key name even if it would parse as an address.
  if (!*after && !c->typedByUser && !first.empty() && probe.ParseStrict(first.c_str())) {
    ConsoleQueueUrl(first.c_str(), 0);
    return false;
  }
  c->hubLoginKey = strdup(first.c_str());
  std::string second = FirstWord(after);
  const char* address = nullptr;
  Url probe2;
  // With "k addr" the second word parses as an address, so the domain is "tessik" and the rest of
  // the line is queued. With "k dom addr" the domain is "dom" and the text from the third word on
  // is queued.
  if (second.empty() || probe2.ParseStrict(second.c_str())) {
    c->hubLoginDomain = strdup("tessik");
    if (!second.empty()) address = after;
  } else {
    c->hubLoginDomain = strdup(second.c_str());
    if (*Rest(after)) address = Rest(after);
  }
  if (address) ConsoleQueueUrl(address, 0);
  ConsoleSetState(kConsoleKeyPassword);
  return true;
}

// Takes the address of the head, so the caller's list is left empty, not dangling. The strings
// come from strdup and the items from new, hence free for the one and delete for the other.
void FreeUrlHistoryList(UrlHistoryItem** list) {
  while (*list) {
    UrlHistoryItem* item = *list;
    *list = item->next;
    free(item->keyName), free(item->address), free(item->title);
    delete item;
  }
}

}  // namespace

// ---- The console object ----

Linker::Linker() : timer(this, &Linker::Ping) {}
// Each timer tick adds one dot to the "Connecting to" line, from ConsoleConnect until the
// connection succeeds or fails.
void Linker::Ping() { FrontEndStatusText("."); }

MWGlobalCon::MWGlobalCon()
    : savedState(kConsoleKeyPrompt), suppressPrompt(0), typedByUser(0),
      history{}, historyNewest(0), inputPrefix(nullptr), defaultPrefix(nullptr),
      worldPromptName(nullptr), lastUrl(nullptr), pendingUrl(nullptr), urlHistory(nullptr),
      newPasswordFirst(nullptr), echoCommands(0), telnetLocalEcho(0), hubLoginKey(nullptr),
      hubLoginDomain(nullptr) {}

// The timer is stopped first, so no tick comes in while the object is taken apart. The cleanup is
// given this object explicitly, since CurrentConnection need not point to it at this moment.
MWGlobalCon::~MWGlobalCon() {
  linker.timer.Stop();
  ConsoleShutdownOf(this);
}


// ---- Input ----

void ConsoleSetState(uint32_t newState) {
  MWGlobalCon* c = CurrentConnection;
  if (!c || newState >= kConsoleStateCount) return;
  ConsoleState = newState;
  // While the prompt is held the state still changes, but nothing is drawn and a queued address
  // stays queued.
  if (c->suppressPrompt) return;
  ConsoleRefreshPrompt();
  // This runs a whole input line from inside the state change, so the console may be in yet
  // another state when the function returns. Callers must not count on newState still being
  // current.
  if (ConsoleState == kConsoleUrlPrompt && c->pendingUrl) ConsoleRunPendingUrl();
}

void ConsoleSetPromptHeld(bool held) {
  if (MWGlobalCon* c = CurrentConnection) c->suppressPrompt = held ? 1 : 0;
}

void ConsoleRunPendingUrl() {
  MWGlobalCon* c = CurrentConnection;
  if (!c || ConsoleState != kConsoleUrlPrompt || !c->pendingUrl) return;
  // The address is detached before it runs. ConsoleInput can lead back to the address prompt or to
  // ConsoleQueueUrl, which would otherwise run the same text again or free it while it is in use.
  char* address = c->pendingUrl;
  c->pendingUrl = nullptr;
  ConsoleInput(address, false, 0, 0);
  free(address);
}

void ConsoleRecordHistory(const char* line) {
  MWGlobalCon* c = CurrentConnection;
  if (!c || !line) return;
  // Hidden input (passwords) is never recorded or shown.
  if (!ConsoleStateTable[ConsoleState].echo) return;
  // Lines that begin with "!" are not stored, so a recall never finds itself. The slots form a
  // ring: after slot 19 the next line goes to slot 0 and replaces what was there.
  if (ConsoleInWorldState() && *line && *line != '!') {
    c->historyNewest = (uint8_t)((c->historyNewest + 1) % kHistorySlots);
    SetText(&c->history[c->historyNewest], line);
  }
  // With echoCommands on, lines are shown except at telnet input without local echo. With it off,
  // only IRC input is shown.
  bool echo = c->echoCommands ? !(ConsoleState == kConsoleTelnetInput && !c->telnetLocalEcho)
                              : ConsoleState == kConsoleIrcInput;
  if (!echo) return;
  StringEditor text;
  // The line is escaped so that characters such as "<" appear as typed and are not read as markup.
  text.AppendHtmlEscaped(line);
  text.Append("\n");
  FrontEndEchoCommand(text.Terminate());
}

bool ConsoleInput(const char* input, bool recordHistory, int option1, int option2) {
  MWGlobalCon* c = CurrentConnection;
  if (!input || !c) return true;
  std::string line = input;
  // An empty line stands for the context that the current state offers, if there is one.
  if (line.empty())
    if (const char* context = ConsoleContextInline()) line = context;
  // While a prompt is being answered, a leading @ or $ is part of the answer. The dot commands
  // below are still recognized there.
  if (ConsoleState != kConsolePromptAnswer && !line.empty() && (line[0] == '@' || line[0] == '$')) {
    if (recordHistory) ConsoleRecordHistory(line.c_str());
    if (line.size() > 1) {
      if (line[0] == '@')
        ConsoleKeyCommand(line.c_str() + 1);
      else
        ConsoleHubCommand(line.c_str() + 1);
    }
  } else {
    std::string word = FirstWord(line.c_str());
    int command = FindFirstMatchingName(word.c_str(), kGeneralCommands, 9);
    if (command >= 0)
      RunGeneralCommand(c, command, line, recordHistory, option1, option2);
    else
      HandleByState(c, line, recordHistory, option1, option2);
  }
  // The line may have held a password, so this copy is overwritten before its memory is released.
  // explicit_bzero is used because the compiler may drop a plain memset on a buffer that is about
  // to die.
  if (!line.empty()) explicit_bzero(line.data(), line.size());
  return true;
}

bool ConsoleEnterLine(const char* line) { return ConsoleInput(line, false, 0, 0); }

bool ConsoleHistoryLine(std::string* line) {
  return CurrentConnection && ExpandHistory(CurrentConnection, line);
}

void ConsoleServerScriptLine(const char* line) {
  if (!line || !CurrentConnection || !ConsoleInWorldState()) return;
  // World commands only: the console's own dot commands are not matched for such a line.
  RunCommandLine(line, false, 0, 1);
}

bool ConsoleTypedLine(const char* line, int option1, int option2) {
  MWGlobalCon* c = CurrentConnection;
  if (!line || !c) return true;
  uint32_t s = ConsoleState;
  // Read before the line runs, since handling it can change the state.
  bool record = ConsoleStateTable[s].echo == 1 && ConsoleInWorldState();
  if (s == kConsoleHubPrompt && c->echoCommands) ConsoleRecordHistory(line);
  char* copy = strdup(line);
  // Set only while this line is handled; StartHubKeyLogin uses it to tell typed key names from
  // addresses supplied by the program.
  c->typedByUser = 1;
  bool taken = ConsoleInput(copy, record, option1, option2);
  // CurrentConnection is read again because the line may have ended the connection object that c
  // points to.
  if (MWGlobalCon* still = CurrentConnection) still->typedByUser = 0;
  FreeSecret(copy);
  return taken;
}

void ConsoleQueueUrl(const char* address, uint32_t flags) {
  MWGlobalCon* c = CurrentConnection;
  if (!c) return;
  free(c->pendingUrl);
  // There is a single slot: a new address replaces the waiting one, and a null or empty address
  // just clears it. It is filled before any state change below, so that reaching the address
  // prompt finds it.
  c->pendingUrl = address && *address ? strdup(address) : nullptr;
  // Bit 0 of flags keeps the hub join from being reset.
  if (!(flags & 1)) HubLinkJoin(nullptr);
  uint32_t s = ConsoleState;
  if (s == kConsoleHubPrompt || s == kConsolePromptAnswer || s == kConsoleDebugPrompt)
    ConsoleInput(".resume", false, 0, 0);
  else if (s == kConsoleConnecting || s == kConsoleLoggingIn)
    ConsoleInput("cancel", false, 0, 0);
  // Read again because the lines above can move the console. After "cancel" the address prompt may
  // already have run the queued address; the state is then kConsoleConnecting and neither branch
  // below applies.
  s = ConsoleState;
  // The range test depends on the numeric order of the state constants. Marking the close as
  // requested keeps ConnectFailed from reporting it as a failure.
  if (s == kConsoleWorldInput || (s >= kConsoleTelnetInput && s <= kConsoleIrcInput)) {
    // The pending address runs when the close brings the console to state 1.
    c->closingByRequest = 1;
    ClientLinkRequestClose();
  } else if (s == kConsoleUrlPrompt) {
    ConsoleRunPendingUrl();
  }
}

// ---- Prefixes and the world prompt ----

namespace {
const char kAltPrefix[] = ".alt ";
const char kSayPrefix[] = "say ";
const char kSayQuotePrefix[] = "say \"";
// Case is ignored, but the trailing blank or quote counts: "say" without its blank is not the say
// prefix.
bool PrefixIs(const char* p) {
  MWGlobalCon* c = CurrentConnection;
  return c && c->inputPrefix && !strcasecmp(c->inputPrefix, p);
}
}  // namespace

void SetInputPrefix(const char* text) {
  if (MWGlobalCon* c = CurrentConnection) SetText(&c->inputPrefix, text);
}

void SetAltPrefix(bool on) {
  if (on) {
    if (!PrefixIs(kAltPrefix)) SetInputPrefix(kAltPrefix);
  } else if (PrefixIs(kAltPrefix)) {
    SetInputPrefix(nullptr);
  }
}

// Both forms count as the say prefix, so switching on leaves an existing "say " alone instead of
// adding the quote.
void SetSayPrefix(bool on) {
  bool is = IsSayPrefix();
  if (on && !is)
    SetInputPrefix(kSayQuotePrefix);
  else if (!on && is)
    SetInputPrefix(nullptr);
}

bool IsAltPrefix() { return PrefixIs(kAltPrefix); }
bool IsSayPrefix() { return PrefixIs(kSayPrefix) || PrefixIs(kSayQuotePrefix); }

const char* CurrentInputPrefix() {
  MWGlobalCon* c = CurrentConnection;
  if (!c) return nullptr;
  return c->inputPrefix ? c->inputPrefix : c->defaultPrefix;
}

void SetWorldPrompt(const char* promptName, const char* prefix) {
  MWGlobalCon* c = CurrentConnection;
  if (!c) return;
  SetText(&c->worldPromptName, promptName && *promptName ? promptName : nullptr);
  const char* p = prefix && *prefix ? prefix : nullptr;
  // Only a changed default replaces the user's own prefix. If the default is "say " and the user
  // has set ".alt ", sending "say " again keeps ".alt ", while sending an empty prefix clears
  // both.
  if (StrCmpNull(p, c->defaultPrefix) != 0) {
    SetText(&c->defaultPrefix, p);
    SetText(&c->inputPrefix, p);
  }
  ConsoleShowPrompt(true);
}

// A name set by the world comes first, then the display name of the player's mob. The result is
// borrowed and must not be freed.
const char* WorldPromptName() {
  MWGlobalCon* c = CurrentConnection;
  if (!c) return nullptr;
  if (c->worldPromptName) return c->worldPromptName;
  return ClientPlayerMob != kClientNone ? ClientMobDisplayName(ClientPlayerMob) : nullptr;
}

const char* ConsoleStateContext(uint8_t s) {
  MWGlobalCon* c = CurrentConnection;
  if (!c) return nullptr;
  switch (s) {
    case kConsoleKeyPrompt: {
      UserKeyStore& keys = TheKeyStore();
      // The names are refreshed first so that the offered key comes from the current list.
      keys.Refresh();
      return keys.nameCount ? keys.names[0] : nullptr;
    }
    case kConsoleUrlPrompt: return c->lastUrl;
    case kConsoleWorldInput:
    case kConsoleTelnetInput: return CurrentInputPrefix();
    case kConsolePromptAnswer: return ServerPromptText();
    case kConsoleIrcInput: return IrcPromptPrefix();
    default: return nullptr;
  }
}

namespace {
// Reached from both ConsoleShutdown and the destructor, so each freed field is set to null and a
// second pass finds nothing left to free.
void ConsoleShutdownOf(MWGlobalCon* c) {
  FreeKnownNames();
  FreeFriends();
  FreeUrlHistoryList(&c->urlHistory);
  free(c->pendingUrl);
  c->pendingUrl = nullptr;
  for (char*& slot : c->history) {
    free(slot);
    slot = nullptr;
  }
  c->historyNewest = 0;
  char** texts[] = {&c->defaultPrefix, &c->worldPromptName, &c->lastUrl, &c->inputPrefix,
                    &c->hubLoginKey, &c->hubLoginDomain};
  for (char** t : texts) {
    free(*t);
    *t = nullptr;
  }
  FreeSecret(c->newPasswordFirst);
  c->newPasswordFirst = nullptr;
  FreeNamedViews();
  ClientClearIdLists();
}
}  // namespace

void FreeUrlHistory() {
  if (MWGlobalCon* c = CurrentConnection) FreeUrlHistoryList(&c->urlHistory);
}

const UrlHistoryItem* UrlHistoryEntry(uint32_t index) {
  MWGlobalCon* c = CurrentConnection;
  UrlHistoryItem* item = c ? c->urlHistory : nullptr;
  // Index 0 is the newest entry; an index past the end runs off the list and gives null.
  for (; item && index; --index) item = item->next;
  return item;
}

// The strings handed out still belong to the history entry and are valid only until it is changed
// or freed. Null output pointers are skipped.
bool UrlHistoryInfo(uint32_t index, const char** address, const char** title, const char** keyName) {
  const UrlHistoryItem* item = UrlHistoryEntry(index);
  if (!item) return false;
  if (address) *address = item->address;
  if (title) *title = item->title;
  if (keyName) *keyName = item->keyName;
  return true;
}

void ConsoleShutdown() {
  if (MWGlobalCon* c = CurrentConnection) {
    // Queuing a null address drops a waiting one and starts leaving the current world, before the
    // data behind the console is freed.
    ConsoleQueueUrl(nullptr, 0);
    ConsoleShutdownOf(c);
  }
}

// ---- Command tables ----

int FindFirstMatchingName(const char* typed, const char* const* names, int count) {
  if (!typed || !*typed) return -1;
  bool dotted = *typed == '.';
  for (int i = 0; i < count; ++i) {
    // A dotted name matches only a word typed with its dot. "quit" at the key prompt is therefore
    // not ".quit" and goes on to be looked up as a key name.
    if (names[i][0] == '.' && !dotted) continue;
    if (MatchCommandPatternTail(typed, names[i])) return i;
  }
  return -1;
}

void ConsoleKeyHelp(const char* text) {
  if (!text || !*text) {
    ClientPrintf("Key prompt commands:\n");
    ClientPrintf("key_name [URL]   (open key--URL is optional)\n");
    for (int i = kKeyCreate; i <= kKeyRoving; ++i)
      ClientPrintf("%-10s %s\n", EscapeCommandWord(kKeyCommands[i]), kKeyCommandHelp[i]);
    ConsoleGeneralHelp("");
    return;
  }
  int i = FindFirstMatchingName(text, kKeyCommands, 6);
  if (i >= 0)
    ClientPrintf("%s %s\n", EscapeCommandWord(kKeyCommands[i]), kKeyCommandHelp[i]);
  else
    ClientPrintf("key_name [URL]");
}

bool ConsoleGeneralHelp(const char* text) {
  if (!text || !*text) {
    for (int i = 0; i < 9; ++i) ClientPrintf("%s %s\n", kGeneralCommands[i], kGeneralCommandHelp[i]);
    return true;
  }
  if (*text == '@') {
    ConsoleKeyHelp(text + 1);
    return true;
  }
  if (*text == '$') {
    ConsoleHubHelp(text + 1);
    return true;
  }
  int i = FindFirstMatchingName(FirstWord(text).c_str(), kGeneralCommands, 9);
  // False tells the caller that the word is no general command; nothing has been printed in that
  // case.
  if (i < 0) return false;
  const char* rest = Rest(text);
  if (*rest) {
    switch (i) {
      case kCmdConfigure: ShowClientOption(FindClientOption(rest)); return true;
      case kCmdHub: ConsoleHubHelp(rest); return true;
      case kCmdDebug: ConsoleDebugHelp(rest); return true;
      case kCmdKey: ConsoleKeyHelp(rest); return true;
      default: break;
    }
  }
  ClientPrintf("%s %s\n", kGeneralCommands[i], kGeneralCommandHelp[i]);
  return true;
}

bool ConsoleKeyCommand(const char* line) {
  MWGlobalCon* c = CurrentConnection;
  if (!c || !line) return true;
  UserKeyStore& keys = TheKeyStore();
  std::string word = FirstWord(line);
  const char* rest = Rest(line);
  switch (FindFirstMatchingName(word.c_str(), kKeyCommands, 6)) {
    case kKeyResume:
      // Going back to the saved state needs both a live link and a player mob; otherwise the line
      // is taken without effect.
      if (WorldLinkUp(c) && ClientPlayerMob != kClientNone) ConsoleSetState(c->savedState);
      return true;
    case kKeyCreate:
    case 4:
    case 5: return true;
    case kKeyDownload:
      // retainKey tells the two hub logins apart: 1 for a downloaded key, 0 for a roving one. It
      // is set before the login starts.
      keys.retainKey = 1;
      return StartHubKeyLogin(c, rest);
    case kKeyRoving:
      keys.retainKey = 0;
      return StartHubKeyLogin(c, rest);
    default: break;
  }
  uint16_t index = FindUserKeys(word.c_str());
  // No local key has this name, so the whole line, not just the rest, becomes a hub login with its
  // first word as the key name.
  if (index == 0xFFFF) return StartHubKeyLogin(c, line);
  // A leftover hub login has to go before a local key is opened, or HandlePasswordLine would send
  // the next password to the hub instead of unlocking this key.
  free(c->hubLoginKey);
  free(c->hubLoginDomain);
  c->hubLoginKey = c->hubLoginDomain = nullptr;
  bool open = keys.Open(index);
  // The empty password is tried only on an opened key that has none. If it unlocks the key, the
  // user goes straight to choosing a new password.
  bool unlocked = open && !keys.HasPassword() && keys.Unlock("");
  ConsoleSetState(unlocked ? kConsoleNewPassword : kConsoleKeyPassword);
  // Queued after the state change: at the address prompt ConsoleQueueUrl would run the address at
  // once, before the new key's password has been dealt with.
  if (*rest) ConsoleQueueUrl(rest, 0);
  return true;
}

// The front end's key operations, entered as console lines: a password that leaves the console
// asking for it again fails.
bool KeySwitchCommand(uint16_t key, const char* password, void*) {
  UserKeyStore& keys = TheKeyStore();
  if (key == 0xFFFF || !*keys.KeyName(key)) return false;
  std::string line = std::string("@") + keys.KeyName(key);
  ConsoleEnterLine(line.c_str());
  // No password was asked for, as with a key that has none; the current key then tells whether the
  // switch took place.
  if (ConsoleState != kConsoleKeyPassword) return keys.currentKey == key;
  ConsoleEnterLine(password ? password : "");
  if (ConsoleState == kConsoleKeyPassword) {
    ConsoleSetState(kConsoleKeyPrompt);
    return false;
  }
  return true;
}

bool KeyCommand(const char* name, const char* text, const char* password, bool download, void*) {
  std::string line = std::string(download ? "@download-key " : "@roving-key ") + (name ? name : "") + " " +
                     (text ? text : "");
  ConsoleEnterLine(line.c_str());
  // Any other state means that no login is waiting for a password, so the password must not be
  // entered as an ordinary line.
  if (ConsoleState != kConsoleKeyPassword) return false;
  ConsoleEnterLine(password ? password : "");
  // True says that the password was entered, not that the hub has accepted it.
  return true;
}

// ---- Connections ----

namespace {

std::string ConnectingText(Url& u, const char* typed) {
  char* composed = u.Compose();
  std::string text = composed ? composed : "";
  free(composed);
  size_t scheme = text.find("://");
  // A world address typed without a scheme is shown as typed, not with the scheme the parse
  // gave it.
  if (u.type == kUrlWorld && scheme != std::string::npos && !strstr(typed, "://"))
    return text.substr(scheme + 3);
  if (scheme == std::string::npos) return text;
  std::string rest = text.substr(scheme + 3);
  // For a world file only the last path part is shown, so "dir/a.x" becomes "a.x". For kUrlOther
  // only the part before the first slash is shown, so "h/p/q" becomes "h".
  if (u.type == kUrlWorldFile) {
    size_t slash = rest.find_last_of("/\\");
    return slash == std::string::npos ? rest : rest.substr(slash + 1);
  }
  if (u.type == kUrlOther) {
    size_t slash = rest.find_first_of("/\\");
    return slash == std::string::npos ? rest : rest.substr(0, slash);
  }
  if (u.type != kUrlWorld && rest.size() > 4) return rest;
  return text;
}

}  // namespace

void ConsoleConnectFailedFeedback() {
  MWGlobalCon* c = CurrentConnection;
  // A running timer marks an attempt whose status line is still open. Stopping it below means that
  // "failed" is printed once for each attempt.
  if (!c || !c->linker.timer.IsRunning()) return;
  c->linker.timer.Stop();
  ClientPrintStatus("failed\n");
  if (FrontEndCommand("<c> failed", 0))
    FrontEndCommand("<lock>", 0);
  else
    FrontEndShowClient(1);
}

void ConsoleConnect(const char* address) {
  MWGlobalCon* c = CurrentConnection;
  if (!c) return;
  Url u;
  // The address is checked before the world is reset, so a bad one leaves the current world's data
  // alone.
  if (!address || !u.Parse(address) || !u.host) {
    ConsoleConnectFailedFeedback();
    ClientPrintf("Invalid network address.\n");
    return;
  }
  ClientResetWorld();
  FrontEndNewWorld();
  std::string status = "Connecting to " + ConnectingText(u, address) + "...";
  ClientPrintStatus("%s", status.c_str());
  PagerRelayText(status.c_str(), "", 0);
  // Set before Connect, so that a result reported by WorldConnected or ConnectFailed has the last
  // word on the state.
  ConsoleSetState(kConsoleConnecting);
  if (!c->linker.timer.IsRunning()) c->linker.timer.Start(1, 0, 0);
  c->Connect(&u);
}

void MWGlobalCon::WorldConnected() {
  closingByRequest = 0;
  if (linker.timer.IsRunning()) {
    linker.timer.Stop();
    ClientPrintStatus("connected\n");
  }
  // ConsolePlayerMob looks for this saved state to know that a login is still to be completed.
  savedState = kConsoleLoggingIn;
  ConsoleSetState(kConsoleLoggingIn);
  ClientSendHello();
  RunConnectionScript("qorva.qzs");
}

void MWGlobalCon::ConnectFailed(const char* message) {
  std::string text = message ? message : "";
  bool report = true;
  // With the timer running, the feedback already prints "failed", so an empty message needs no
  // further report. Without it, an empty message gets the default text.
  if (linker.timer.IsRunning()) {
    ConsoleConnectFailedFeedback();
    if (text.empty()) report = false;
  } else if (text.empty()) {
    text = "Connection failed.";
  }
  if (report && !closingByRequest) {
    FrontEndOutputText((text + "\n").c_str(), 1);
    FrontEndCommand("Connection failed.", 0);
    if (reconnectWanted) {
      reconnectWanted = 0;
      FrontEndAutoReconnect();
    }
  }
  // Cleared before the console returns to the address prompt: a queued address may start a new
  // connection there, and a failure of that one must be reported.
  closingByRequest = 0;
  reconnectWanted = 0;
  linkWorked = 0;
  // A parse waiting for this link's answer never gets it: it and its waiter go unrun.
  DropPendingCmdParser();
  ConsoleDropServerPrompts();
  ClientClearWorldTables();
  FrontEndWorldCleared();
  // During shutdown the tables are cleared, but no new prompt, front end connection or queued
  // address is started.
  if (CurrentClientState && CurrentClientState->shutdown) return;
  FrontEndNewConnection(nullptr, infoVersion);
  HubLinkReportWorldExit();
  savedState = kConsoleUrlPrompt;
  // Prompts still waiting keep the console where it is, and their return state is redirected
  // because the world they would return to is gone. Without any, the state change here also runs
  // an address left by ConsoleQueueUrl.
  if (HeadPrompt())
    SetAllPromptsSavedState(kConsoleUrlPrompt);
  else
    ConsoleSetState(kConsoleUrlPrompt);
  FrontEndConnectionClosed();
}

void ConsolePlayerMob(uint32_t mob) {
  MWGlobalCon* c = CurrentConnection;
  if (!c) return;
  ClientPlayerMob = mob;
  ClientEnsureMob(mob);
  // The steps below complete a login and run once for each connection: the first call moves
  // savedState on from kConsoleLoggingIn, so later calls only update the mob.
  if (c->savedState != kConsoleLoggingIn) return;
  c->savedState = kConsoleWorldInput;
  ConsoleSetState(kConsoleWorldInput);
  StatPanelsShowPlayer();
  ClientSendPreferences();
  if (ClientNetDelay.delay != 1) ClientSetNetworkDelay(ClientNetDelay.delay);
  ClientSendLoginDone();
  ConsoleRememberUrl();
  ConsoleReportLocation();
}

void ConsoleRememberUrl() {
  MWGlobalCon* c = CurrentConnection;
  if (!c) return;
  const char* composed = c->ComposedAddress();
  std::string address = composed ? composed : "";
  // The configuration is written only when the address differs from the last one, so reconnecting
  // to the same world saves nothing.
  if (StrCmpNull(address.c_str(), c->lastUrl) != 0) {
    SetText(&c->lastUrl, address.c_str());
    SetConfigValue("last-url", address.c_str(), kConfigMirrowen);
    SaveConfig();
  }
  UserKeyStore& keys = TheKeyStore();
  const char* keyName = keys.KeyName(keys.currentKey);
  for (UrlHistoryItem* item = c->urlHistory; item; item = item->next) {
    if (item->keyIndex != keys.currentKey) continue;
    // Only the newest entry of the current key is compared. Visiting A twice in a row keeps one
    // entry and refreshes its title; visiting A, B, A makes three.
    if (!StrCmpNull(item->keyName, keyName) && !StrCmpNull(item->address, address.c_str())) {
      if (StrCmpNull(item->title, c->title) != 0) SetText(&item->title, c->title);
      FrontEndRecentWorldsChanged();
      return;
    }
    break;
  }
  // The new entry owns its copies and links to the old head, which keeps the list newest first as
  // ConnectFromHistory and UrlHistoryEntry expect.
  UrlHistoryItem* item = new UrlHistoryItem{keys.currentKey, strdup(keyName), strdup(address.c_str()),
                                            c->title ? strdup(c->title) : nullptr, c->urlHistory};
  c->urlHistory = item;
  FrontEndRecentWorldsChanged();
}
