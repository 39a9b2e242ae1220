// The hub link's pager side in the client: joining a person in the world they are on, the pager
// listings for the front end and the console, pages sent and received, and the notice of newer
// versions of installed worlds.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/client/chublink.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/console.h"
#include "libvorn/client/csend.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/frontend.h"
#include "libvorn/client/hublink.h"
#include "libvorn/client/mwglobalcon.h"
#include "libvorn/client/prompts.h"
#include "libvorn/net/keyfile.h"
#include "libvorn/utils/cmdwords.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/strbag.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/url.h"

namespace {

// Carries a request to join a friend from the typed name to an opened world address, and moves
// pages, pager lists and upgrade notices between the hub link, the front end and the console. Join
// keeps its target and a wait state in the link. When it has to ask something first, the answer
// callbacks change that state and Event_RefreshPager tries Join again on a later refresh. A page
// is copied for the hub, and PageSentAnswer frees that copy. Upgrade checks compare stored
// installation parameters with the hub's entries and go to the front end first, then to the
// console as links.
constexpr int kNameLimit = 30;
constexpr uint8_t kQuestionFlags = 0x71;
const char* const kYesNo[] = {"Yes", "No"};
constexpr char kSystemRelease[] = "Tessik.QORVA.MacOSX";

// True from the moment Event_RefreshPager asks its join question until JoinNowAnswer runs, so that
// repeated refreshes do not stack up the same question.
bool JoinQuestionOpen = false;
// Set with the first upgrade line printed on the console. It keeps the heading to one print and
// makes later calls of Event_CheckForUpgrades return at once.
bool UpgradeNoticePrinted = false;

// The canonical key form of the first 30 characters of a name.
std::string CanonicalName(const char* name) {
  // A null name becomes an empty string, and a longer one is cut to 30 bytes, so two names that
  // differ only after byte 30 count as the same person here.
  std::string cut(name ? name : "", 0, std::min<size_t>(name ? strlen(name) : 0, kNameLimit));
  // CanonicalKeyName rewrites its argument in place, hence the writable buffer with its own
  // terminator.
  std::vector<char> buffer(cut.begin(), cut.end());
  buffer.push_back(0);
  CanonicalKeyName(buffer.data());
  return buffer.data();
}

void SetText(char** field, const char* value) {
  // The copy is made before the old text is freed, so value may point at the very text that field
  // holds. A null value clears the field.
  char* copy = value ? strdup(value) : nullptr;
  free(*field);
  *field = copy;
}

std::string Escaped(const char* text) {
  StringEditor e;
  e.AppendHtmlEscaped(text ? text : "");
  const char* t = e.Terminate();
  return t ? t : "";
}

// snprintf into a string (formats stay literals at the call).
#define FORMATTED(...)                          \
  ([&] {                                        \
    char buffer_[512];                          \
    snprintf(buffer_, sizeof buffer_, __VA_ARGS__); \
    return std::string(buffer_);                \
  }())

// A notice from the client (no choices, not a server prompt).
void Notice(const std::string& text, const char* title) { ConsoleAlertPrompt(text.c_str(), title, nullptr, 0, 0xFFFFFFFFu); }

bool IsYes(const char* answer) { return answer && MatchCommandPatternTail(answer, "yes"); }

// Both sides are compared in canonical form, so a friend stored under another spelling of the same
// key is still found. The set is walked from start to end for this.
bool FriendSetHas(Bag& set, const std::string& canonical) {
  for (BagItem* it = BagFirst(set); it; it = BagNext(set, it)) {
    const char* name = static_cast<StrBagItem*>(it)->name;
    if (name && CanonicalName(name) == canonical) return true;
  }
  return false;
}

// Only addresses of worlds on the network are opened for a join: another user's location must not
// run a file of this machine.
bool IsNetworkWorldAddress(const char* address) {
  Url url;
  if (!address || !url.Parse(address)) return false;
  return url.type == kUrlWorld || url.type == kUrlTelnet || url.type == kUrlIrc;
}

// Yes sets state 2 before the pager is enabled, so a refresh that follows finds the join waiting
// and repeats it. Any other answer leaves the target stored but nothing waiting.
void ActivatePagerAnswer(const char* answer, void*) {
  CTessikClient* link = ClientHubLink();
  if (!link || !IsYes(answer)) return;
  link->joinState = 2;
  SetConfig("pager", "on", kConfigPager, kConfigUser, false);
  SaveConfig();
  link->SetPagerEnabled(true);
}

void AddFriendAnswer(const char* answer, void*) {
  CTessikClient* link = ClientHubLink();
  if (!link) return;
  if (IsYes(answer) && link->joinTarget) {
    // State 1 waits for the name to show up in friendNames; Event_RefreshPager then calls Join
    // again with the same target.
    link->joinState = 1;
    link->EditKeyList(link->joinTarget, 0);
    return;
  }
  ClientPrintf("Canceled joining %s.\n", link->joinTarget ? link->joinTarget : "");
}

void JoinNowAnswer(const char* answer, void*) {
  // Cleared before the link is checked, so the question can be asked again even if the link went
  // away while it was open.
  JoinQuestionOpen = false;
  CTessikClient* link = ClientHubLink();
  if (!link) return;
  if (answer && !strcasecmp(answer, "Yes") && link->joinTarget) {
    StringEditor address;
    address.Append("qorva://");
    address.AppendKeyChars(link->joinTarget);
    const char* text = address.Terminate();
    ConsoleOpenUrl(text ? text : "", 0);
    return;
  }
  // A refusal drops the target as well, which stops the next refresh from finding the same friend
  // and asking once more.
  link->Join(nullptr);
}

// One page on its way: the record handed over (owned by the completion).
void PageSentAnswer(int8_t result, const char* reply, void* data) {
  PageRecord* record = static_cast<PageRecord*>(data);
  if (!record) return;
  // Recipients become known names only when the positive result equals the number of recipients;
  // with three recipients, a result of 2 adds none of them.
  if (result > 0 && result == (int8_t)record->count)
    for (uint16_t i = 0; i < record->count; ++i) AddKnownName(record->recipients[i]);
  // A record with request -1 was not sent on behalf of a request and gets no message. The result
  // travels as an unsigned byte, so -1 arrives as 255.
  if (record->request != -1) ClientSendMessage95((uint16_t)(uint8_t)result, (uint32_t)record->request);
  // The front end sees negative results as 0: for -1 the byte is 0xFF, its 0x80 bit is set and the
  // status becomes 0, while 3 stays 3.
  uint8_t status = (uint8_t)result & 0x80 ? 0 : (uint8_t)result;
  FrontEndPageSent(record->text, record->count, record->recipients, status, reply ? reply : "");
  // FreePageRecord releases only what the record holds; the record itself came from calloc in
  // HubLinkSendPageRecord and is freed separately.
  FreePageRecord(record);
  free(record);
}

// One entry of the upgrade check: the stored installation against the hub's information.
bool OfferUpgrade(const char* name, const char* value) {
  // True is returned only when a line was printed on the console. A missing hub entry, parameters
  // that do not parse, an installed version that is not older, and a front end that took the offer
  // all give false.
  ConfigEntry* hub = GetConfig(name, kConfigHub, kConfigAny);
  ParamList mine, theirs;
  if (!hub || mine.ParseUrlParams(value ? value : "") <= 0 || theirs.ParseUrlParams(hub->value ? hub->value : "") <= 0)
    return false;
  long installed = mine.GetInt("version", 0);
  long newest = theirs.GetInt("version", 0);
  if (installed >= newest) return false;
  // The title falls back from the stored installation to the hub's entry and then to the plain
  // name.
  std::string title = mine.Get("title", theirs.Get("title", name));
  std::string type = mine.Get("type", "");
  if (type.empty() && mine.Get("file", nullptr)) {
    // Without a stored type the file's ending decides, ignoring case: castle.QZB gives game,
    // castle.txt gives demo. The length test keeps the pointer from starting before the text when
    // the name has fewer than four characters.
    std::string file = mine.Get("file", "");
    type = file.size() >= 4 && !strcasecmp(file.c_str() + file.size() - 4, ".qzb") ? "game" : "demo";
  }
  std::string info = theirs.Get("info", "");
  if (FrontEndWorldUpgrade(name, title.c_str(), type.c_str(), (float)installed, (float)newest, info.c_str()))
    return false;
  if (!UpgradeNoticePrinted) {
    ClientPrintStatus("New version alert!  Upgrade from QORVA Hub:\n");
    UpgradeNoticePrinted = true;
  }
  std::string line = Escaped(title.c_str()) + " [<a href=qorva://" + Escaped(name) + "##upgrade>upgrade</a>]";
  if (!info.empty()) line += " [<a href='" + Escaped(info.c_str()) + "'>information</a>]";
  // The system entry gets no uninstall link, only worlds do.
  if (strcasecmp(name, kSystemRelease)) line += " [<a href=qorva://" + Escaped(name) + "##uninstall>uninstall</a>]";
  ClientPrintStatus("%s\n", line.c_str());
  return true;
}

}  // namespace

void ResetClientHubFlags() {
  JoinQuestionOpen = false;
  UpgradeNoticePrinted = false;
}

// ---- Join ----

void CTessikClient::Join(const char* name) {
  std::string canonical = CanonicalName(name);
  // Joining the stored target again keeps both texts and only resets the wait. That is the path
  // the retries in Event_RefreshPager take.
  if (name && joinTarget && !strcmp(name, joinTarget)) {
    joinState = 0;
  } else {
    SetText(&joinTarget, name);
    SetText(&canonicalJoinTarget, name ? canonical.c_str() : nullptr);
    joinState = 0;
    if (!name) return;
  }
  if (!name) return;
  bool joined = false, known = false, refused = false;
  // One person can have several entries. The first one in another world with a network address
  // ends the search by opening it; an address of another kind is remembered as refused and the
  // search goes on, and an entry in the current world counts as joined.
  for (PagerEntry* e = friendsList; e; e = e->next) {
    if (!e->canonicalName || canonical != e->canonicalName) continue;
    known = true;
    if (e->at && *e->at && e->worldId != location.worldId) {
      if (IsNetworkWorldAddress(e->at)) {
        ConsoleOpenUrl(e->at, 1);
        return;
      }
      refused = true;
      continue;
    }
    if (e->at && *e->at) joined = true;
  }
  // A friend without a pager entry is still known, which avoids offering to add someone who is
  // already on the list.
  if (!known) known = FriendSetHas(friendNames, canonical);
  if (CurrentConnection) CurrentConnection->Abort("");
  int n = kNameLimit;
  // The order of these cases matters: the pager has to be on and online before joined or known is
  // looked at, because without it the lists say little about the person. State 2 is set only where
  // the pager is enabled but not yet online.
  if (refused && !joined) {
    Notice(FORMATTED("%.*s is not accessible.", n, name), "Cannot Join");
  } else if (IsPagerEnabled() && !IsPagerOnline()) {
    joinState = 2;
    Notice(FORMATTED("You must be online to join %.*s.", n, name), "Cannot Join");
  } else if (!IsPagerEnabled()) {
    ConsoleLocalPrompt("Activate Pager?",
                       FORMATTED("You must be online to join %.*s.  Would you like to turn your pager on now?", n, name)
                           .c_str(),
                       kYesNo, 2, "Yes", kQuestionFlags, ActivatePagerAnswer, nullptr);
  } else if (joined) {
    Notice(FORMATTED("You have already joined %.*s!", n, name), "Joining");
  } else if (!known) {
    ConsoleLocalPrompt(FORMATTED("Joining %.*s", n, name).c_str(),
                       FORMATTED("Add %.*s to your pager friend list?", n, name).c_str(), kYesNo, 2, "Yes",
                       kQuestionFlags, AddFriendAnswer, nullptr);
  } else {
    Notice(FORMATTED("%.*s is not accessible.", n, name), "Cannot Join");
  }
}

void HubLinkJoin(const char* name) {
  if (CTessikClient* link = ClientHubLink()) link->Join(name);
}

// ---- Pager lists ----

void CTessikClient::Event_RefreshPager() {
  bool lurkers = !strcmp(GetConfigValue("show-lurkers", "off", kConfigPager), "on");
  std::vector<const char*> names, statuses, further, addresses, worlds, extras;
  const PagerEntry* before = nullptr;
  PagerEntry* joinEntry = nullptr;
  for (PagerEntry* e = friendsList; e; e = e->next) {
    // Only neighbours with the same name are folded together: Ann, Ann, Bob, Ann is listed as Ann,
    // Bob, Ann. The previous entry is remembered even when the filter below drops it.
    bool repeat = before && e->name && before->name && !strcmp(e->name, before->name);
    before = e;
    if (repeat) continue;
    // Unless show-lurkers is on, people outside friendNames are skipped here, and so they cannot
    // become joinEntry either.
    if (!lurkers && !StrBagFind(friendNames, e->name)) continue;
    // The vectors borrow the entries' texts, so the lists must stay unchanged until
    // FrontEndRefreshPager returns. Missing texts become empty strings, which keeps the six
    // columns the same length.
    names.push_back(e->name ? e->name : "");
    statuses.push_back(e->status ? e->status : "");
    further.push_back(e->description ? e->description : "");
    addresses.push_back(e->at ? e->at : "");
    worlds.push_back(e->world ? e->world : "");
    extras.push_back(e->host ? e->host : "");
    if (canonicalJoinTarget && e->canonicalName && !strcmp(e->canonicalName, canonicalJoinTarget)) joinEntry = e;
  }
  // Asked while the connection is idle, or is up on another world than the friend's.
  MWGlobalCon* c = CurrentConnection;
  bool mayAsk = c && !c->connecting &&
                (!c->connected || (joinEntry && joinEntry->worldId != (int32_t)c->worldId));
  if (joinEntry && joinEntry->world && *joinEntry->world && mayAsk && !JoinQuestionOpen) {
    JoinQuestionOpen = true;
    // The question takes over the join, so the wait is cleared and neither retry at the end of
    // this method runs.
    joinState = 0;
    std::string who = joinTarget ? joinTarget : "";
    ConsoleLocalPrompt(FORMATTED("Join %.*s", kNameLimit, who.c_str()).c_str(),
                       FORMATTED("Join %.*s in %s?", kNameLimit, who.c_str(), joinEntry->world).c_str(), kYesNo, 2,
                       "Yes", kQuestionFlags, JoinNowAnswer, nullptr);
  }
  // These two lists hold the stored names whether or not the people are online; the columns above
  // come from the pager entries.
  std::vector<const char*> friendList, secondList;
  for (BagItem* it = BagFirst(friendNames); it; it = BagNext(friendNames, it))
    friendList.push_back(static_cast<StrBagItem*>(it)->name);
  for (BagItem* it = BagFirst(coFriendNames); it; it = BagNext(coFriendNames, it))
    secondList.push_back(static_cast<StrBagItem*>(it)->name);
  FrontEndRefreshPager(names.data(), statuses.data(), further.data(), addresses.data(), worlds.data(), extras.data(),
                       (uint16_t)names.size(), friendList.data(), (uint16_t)friendList.size(), secondList.data(),
                       (uint16_t)secondList.size());
  // Handles a join that waited for the friend to be added, and also a waiting pager join whose
  // target is already a friend.
  if (joinState != 0 && joinTarget && canonicalJoinTarget && FriendSetHas(friendNames, canonicalJoinTarget)) {
    // Join gets a copy of its own, so its argument does not depend on the field it may replace.
    // The state is cleared first because Join can set 2 again, and clearing it afterwards would
    // lose that wait.
    std::string target = joinTarget;
    joinState = 0;
    Join(target.c_str());
  }
  // A target that is not a friend is retried too, since Join itself then offers to add the person
  // once the pager is online.
  if (joinState == 2 && joinTarget) {
    std::string target = joinTarget;
    joinState = 0;
    Join(target.c_str());
  }
}

void PrintPagerPeople() {
  CTessikClient* link = ClientHubLink();
  if (!link) return;
  bool lurkers = !strcmp(GetConfigValue("show-lurkers", "off", kConfigPager), "on");
  for (PagerEntry* e = link->friendsList; e; e = e->next) {
    if (!lurkers && !StrBagFind(link->friendNames, e->name)) continue;
    // Names, statuses and addresses come from other people, so each is escaped before it goes into
    // the markup of the line. A full line reads as name, status in brackets, then the world and
    // its host as one link.
    std::string line = Escaped(e->name);
    if (e->status && *e->status) line += " [" + Escaped(e->status) + "]";
    if (e->at && *e->at) {
      line += " <a href='" + Escaped(e->at) + "'>" + Escaped(e->world);
      if (e->host && *e->host) line += " [" + Escaped(e->host) + "]";
      line += "</a>";
    } else {
      line += " [online]";
    }
    ClientPrintf("%s\n", line.c_str());
  }
  std::string offline;
  for (BagItem* it = BagFirst(link->friendNames); it; it = BagNext(link->friendNames, it)) {
    const char* name = static_cast<StrBagItem*>(it)->name;
    // Friends without a pager entry on show are gathered into one comma-separated line, which is
    // left out when nobody is offline.
    if (!name || link->IsFriendOnline(name)) continue;
    if (!offline.empty()) offline += ", ";
    offline += Escaped(name);
  }
  if (!offline.empty()) ClientPrintf("Offline: %s\n", offline.c_str());
}

void PrintPagerWorlds() {
  CTessikClient* link = ClientHubLink();
  if (!link) return;
  for (PagerEntry* e = link->worldsList; e; e = e->next) {
    std::string line;
    bool linked = e->at && *e->at;
    if (linked) line += " <a href='" + Escaped(e->at) + "'>";
    line += Escaped(e->world ? e->world : e->name);
    if (e->host && *e->host) line += " [" + Escaped(e->host) + "]";
    if (linked) line += "</a>";
    ClientPrintf("%s\n", line.c_str());
  }
  std::string offline;
  for (PagerEntry* g = link->gamesList; g; g = g->next) {
    bool live = false;
    // A game is offline when no entry of worldsList has its id; the walk stops at the first match.
    for (PagerEntry* w = link->worldsList; w && !live; w = w->next) live = w->id == g->id;
    if (live) continue;
    if (!offline.empty()) offline += ", ";
    offline += Escaped(g->world ? g->world : g->name);
  }
  if (!offline.empty()) ClientPrintf("Offline: %s\n", offline.c_str());
}

// ---- Pages ----

void InitPageRecord(PageRecord* record, const char* text, const char* const* recipients, uint16_t count, bool summon,
                    bool email, const char* subject, const char* location) {
  *record = PageRecord{};
  // The old contents are overwritten and not freed, so the record must be new or already emptied
  // by FreePageRecord. Text and subject are never left null by a null argument, while a null
  // location stays null.
  record->text = strdup(text ? text : "");
  // At least one slot is requested even for no recipients, so a null result means that memory ran
  // out. The count then becomes 0, which keeps later loops away from the missing array.
  record->recipients = static_cast<char**>(calloc(count ? count : 1, sizeof(char*)));
  for (uint16_t i = 0; record->recipients && i < count; ++i) record->recipients[i] = strdup(recipients[i]);
  record->count = record->recipients ? count : 0;
  record->summon = summon;
  record->email = email;
  record->subject = strdup(subject ? subject : "");
  record->location = location ? strdup(location) : nullptr;
  record->request = -1;
}

// Frees the contents and not the record. The reset at the end leaves null pointers, so a second
// call has nothing to free.
void FreePageRecord(PageRecord* record) {
  free(record->text);
  for (uint16_t i = 0; record->recipients && i < record->count; ++i) free(record->recipients[i]);
  free(record->recipients);
  free(record->subject);
  free(record->location);
  *record = PageRecord{};
}

// While set, this function receives the page in place of the hub, and its result is returned to
// the sender.
bool (*HubLinkPageCapture)(PageRecord* record) = nullptr;

bool HubLinkSendPageRecord(PageRecord* record) {
  if (HubLinkPageCapture) return HubLinkPageCapture(record);
  CTessikClient* link = ClientHubLink();
  if (!link || !record) return false;
  // The caller keeps its record: the completion owns a copy.
  PageRecord* copy = static_cast<PageRecord*>(calloc(1, sizeof(PageRecord)));
  if (!copy) {
    ReportOutOfMemory();
    return false;
  }
  InitPageRecord(copy, record->text, record->recipients, record->count, record->summon, record->email,
                 record->subject, record->location);
  // InitPageRecord has just set the copy's request to -1, so the caller's number must be carried
  // over afterwards, or PageSentAnswer would not report back.
  copy->request = record->request;
  // Bit 1 marks a summon and bit 2 an email; a page that is both carries 3.
  uint8_t flag = (uint8_t)((record->summon ? 1 : 0) | (record->email ? 2 : 0));
  // The texts passed are those of the copy, which lives until PageSentAnswer frees it. The return
  // value below therefore says that the page was handed over, not that it was delivered.
  link->SendPage(copy->text, copy->location, copy->recipients, copy->count, flag, copy->subject, PageSentAnswer,
                 copy);
  return true;
}

void HubLinkPage(const char* name, const char* text) {
  if (!name) return;
  PageRecord record;
  InitPageRecord(&record, text, &name, 1, false, false, nullptr, nullptr);
  HubLinkSendPageRecord(&record);
  // This record can be released at once, because HubLinkSendPageRecord works from its own copy.
  FreePageRecord(&record);
}

void CTessikClient::HandlePage(const char* sender, const char* message, const char* link, uint32_t stamp) {
  std::string found;
  // A page without a link gets one only if the sender has an entry in a world other than the
  // current one. The link names the sender and not the world's address; otherwise it stays empty.
  if ((!link || !*link) && sender) {
    std::string canonical = CanonicalName(sender);
    for (PagerEntry* e = friendsList; e; e = e->next) {
      if (e->canonicalName && canonical == e->canonicalName && e->at && *e->at && e->worldId != location.worldId) {
        StringEditor address;
        address.Append("qorva://");
        address.AppendKeyChars(sender);
        const char* t = address.Terminate();
        // The text is copied into found because the editor ends with this block, while the front
        // end needs the link further down.
        found = t ? t : "";
        break;
      }
    }
  }
  FrontEndPageReceived(sender ? sender : "", message ? message : "", link && *link ? link : found.c_str(), stamp);
}

// ---- Upgrades ----

void CTessikClient::Event_CheckForUpgrades() {
  if (UpgradeNoticePrinted) return;
  ConfigEntry* system = GetConfig(kSystemRelease, kConfigRelease, kConfigSystem);
  std::string systemValue;
  if (system && system->value) {
    systemValue = system->value;
  } else {
    char value[96];
    // The first run stores version 493 for the system, so later checks have something to compare.
    // A hub entry with version 500 then leads to an offer, and one with 493 does not.
    snprintf(value, sizeof value, "version=%ld;title=QORVA+System+Upgrade", 493L);
    SetConfig(kSystemRelease, value, kConfigRelease, kConfigSystem, false);
    SaveConfig();
    systemValue = value;
  }
  OfferUpgrade(kSystemRelease, systemValue.c_str());
  Config& config = TheConfig();
  // The entries are copied out before the first offer, so the walk through the settings is over by
  // the time the front end is called.
  std::vector<std::pair<std::string, std::string>> installed;
  for (ConfigEntry* e = config.NextEntry(nullptr, kConfigMyHub, kConfigUser); e;
       e = config.NextEntry(e, kConfigMyHub, kConfigUser))
    if (!e->deleted && e->name) installed.emplace_back(e->name, e->value ? e->value : "");
  for (const auto& entry : installed) OfferUpgrade(entry.first.c_str(), entry.second.c_str());
}
