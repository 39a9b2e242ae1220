// The pager host's own operations: construction, the list types, pages, logout, and the front-end
// operations that pass straight to the engine or the key file.
#include "testpager/pager/vornpager.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>
#include <string>

#include "libvorn/net/hubstate.h"
#include "libvorn/net/keyfile.h"
#include "libvorn/net/proxypager.h"
#include "libvorn/utils/callback.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/streditor.h"
#include "testpager/pager/vornpagerengine.h"
#include "testpager/pager/vornpagerport.h"

namespace {

// Frees the strings but not the array that holds them, because some callers pass an array embedded
// in a struct and others a separately allocated one they free themselves. Null entries are fine,
// since free ignores them.
void FreeTexts(char** texts, int count) {
  for (int i = 0; i < count; ++i) free(texts[i]);
}

// A page on its way: copies of what PageSent_PIO reports once the hub answered.
struct PageRecord {
  // SendPage allocates the record and passes it along as the callback's data; OnPageSent deletes
  // it. Because it owns its strings, the answer may arrive after SendPage's arguments are gone.
  VornPager* pager = nullptr;
  std::string text, extra;
  std::vector<std::string> names;
  uint8_t flag = 0;
};

void OnPageSent(int8_t result, const char* reply, void* data) {
  auto* record = static_cast<PageRecord*>(data);
  // These pointers borrow from record->names, so the record has to outlive the hook call and is
  // deleted last.
  std::vector<const char*> names;
  for (const std::string& n : record->names) names.push_back(n.c_str());
  // A result with bit 7 set is negative as int8_t and is reported as 0: -3 is 0xFD, so the hook
  // gets 0, while 5 stays 5.
  int shown = (static_cast<uint8_t>(result) & 0x80) ? 0 : result;
  if (record->pager)
    record->pager->PageSent_PIO(record->text.c_str(), static_cast<uint16_t>(names.size()),
                                names.empty() ? nullptr : names.data(), shown, reply);
  delete record;
}

// Runs with the pager that InstallWorld stored as user data. Only result 0 prints here, with a
// null text printed as an empty one; other results pass silently.
void OnInstallDone(ClassyCallback* cb) {
  auto* pager = static_cast<VornPager*>(cb->userData);
  if (cb->result == 0 && pager) pager->Print_PIO(cb->text ? cb->text : "");
}

// Null stays null, so a reader of the copied lists can still tell a missing text from an empty
// one.
char* Copy(const char* text) { return text ? StrDup(text) : nullptr; }

}  // namespace

// Frees what the list owns, not the list struct, which stays with the caller. Resetting the
// pointer and count makes a second call harmless and lets the list be filled again.
void ClearInstallations(PagerInstallationList* list) {
  if (!list) return;
  for (int i = 0; i < list->count; ++i) {
    PagerInstallation& e = list->items[i];
    free(e.hubPath);
    free(e.title);
    free(e.type);
    free(e.infoAddress);
    free(e.description);
  }
  free(list->items);
  list->items = nullptr;
  list->count = 0;
}

void ClearLocalPrograms(PagerLocalProgramList* list) {
  if (!list) return;
  for (int i = 0; i < list->count; ++i) FreeTexts(list->items[i].texts, 6);
  free(list->items);
  list->items = nullptr;
  list->count = 0;
}

void ClearHubLists(PagerHubLists* lists) {
  if (!lists) return;
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < lists->entryCount[k]; ++i) FreeTexts(lists->entries[k][i].texts, 8);
    // The entries come from new[] in GetHubLists, whereas the name arrays come from calloc, so
    // each needs its own release: delete[] here, free below.
    delete[] lists->entries[k];
    lists->entries[k] = nullptr;
    lists->entryCount[k] = 0;
    FreeTexts(lists->names[k], lists->nameCount[k]);
    free(lists->names[k]);
    lists->names[k] = nullptr;
    lists->nameCount[k] = 0;
  }
}

void ClearKeyNames(PagerKeyNames* list) {
  if (!list) return;
  FreeTexts(list->names, list->count);
  free(list->names);
  list->names = nullptr;
  list->count = 0;
}

VornPager::VornPager() { engine = new VornPagerEngine(this); }

// The engine was constructed with a pointer to this object, so it goes first, while the pager's
// own members are still intact.
VornPager::~VornPager() {
  delete engine;
  engine = nullptr;
  free(pendingAddress);
  free(openingPath);
}

void VornPager::Login(const char* accountName, const char* name, const char* passwordText,
                      PwordCryptLevel level, uint8_t keepFlag) {
  // Cleared at the start of each login made through this method, so that a flag left by an earlier
  // login does not carry over. The key-file and web id logins do the same.
  engine->rovingFallbackUsed = 0;
  engine->Login(accountName, name, passwordText, level, keepFlag);
}

void VornPager::LoginWithKeyFile(const char* accountName, const char* passwordText,
                                 PwordCryptLevel level) {
  engine->rovingFallbackUsed = 0;
  engine->LoginWithKeyFile(accountName, passwordText, level);
}

void VornPager::RequestWebIdLogin(const char* id) {
  engine->rovingFallbackUsed = 0;
  engine->RequestWebIdLogin(id);
}

void VornPager::RequestRovingLogin(const char* accountName, const char* name,
                                   const char* passwordText, uint32_t number) {
  // The qualified name runs TessikClient's version directly, even where the engine has a method of
  // the same name. Unlike the other login operations, this one leaves rovingFallbackUsed as it is.
  engine->TessikClient::RequestRovingLogin(accountName, name, passwordText, number);
}

void VornPager::Logout(bool quitting) {
  if (quitting) {
    DeleteConfig(kProxySetting, kConfigPager);
    SaveConfig();
  }
  engine->GoOffline();
}

void VornPager::OpenPagerPort() { engine->OpenPagerPort(); }

void VornPager::SavePagerPort() { engine->port->SavePort(); }

void VornPager::ResendPagerSettings() {
  engine->SendPagerState(0, 0);
  engine->ApplyPagerSettings();
}

const char* VornPager::PagerStatusText() const { return engine->awayText; }
const char* VornPager::CurrentAccount() const { return engine->account; }
const char* VornPager::HubNewsText() const { return engine->newsText; }
void VornPager::ResetSession() { engine->ResetSession(); }

void VornPager::SetPagerStatusText(const char* text) {
  // An empty text and a null one both reach the engine as null, so it sees a single form of "no
  // status text".
  engine->SetPagerAwayText(text && *text ? text : nullptr);
}

void VornPager::SendPage(const char* text, const char* const* names, uint16_t count,
                         const char* extraText, uint8_t flag, const char* furtherText) {
  auto* record = new PageRecord;
  record->pager = this;
  record->text = text ? text : "";
  record->extra = extraText ? extraText : "";
  record->flag = flag;
  std::set<std::string> seen;
  // A null names array counts as no recipients whatever count says, and null entries inside it are
  // skipped.
  for (uint16_t i = 0; names && i < count; ++i) {
    if (!names[i]) continue;
    StringEditor key;
    key.AppendCanonicalKey(names[i]);
    const char* k = key.Terminate();
    // The set holds canonical keys, but the record keeps the spelling given first. Three names
    // whose keys are a, b, a leave two names, and two is also the count sent to the hub and later
    // reported to PageSent_PIO.
    if (!seen.insert(k ? k : "").second) continue;
    record->names.push_back(names[i]);
  }
  // Collected only once record->names is complete: a later push_back could move the strings and
  // leave earlier c_str pointers dangling.
  std::vector<const char*> kept;
  for (const std::string& n : record->names) kept.push_back(n.c_str());
  engine->TessikClient::SendPage(text, extraText, kept.empty() ? nullptr : kept.data(),
                                 static_cast<uint16_t>(kept.size()), flag, furtherText,
                                 OnPageSent, record);
}

void VornPager::InstallWorld(const char* hubPath) {
  engine->TessikClient::InstallWorld(hubPath, new ClassyCallback(OnInstallDone, engine, this));
}

void VornPager::UninstallWorld(const char* hubPath) { engine->TessikClient::UninstallWorld(hubPath); }
void VornPager::AbortDownloads() { engine->AbortTransfers(); }
// The second argument selects the operation: 0 adds and 1 removes. The key list uses the same two
// codes and also takes 2 and 3.
void VornPager::AddGame(const char* name) { engine->EditGameList(name, 0); }
void VornPager::RemoveGame(const char* name) { engine->EditGameList(name, 1); }
void VornPager::AddKey(const char* name) { engine->EditKeyList(name, 0); }
void VornPager::RemoveKey(const char* name) { engine->EditKeyList(name, 1); }
void VornPager::KeyListAction2(const char* name) { engine->EditKeyList(name, 2); }
void VornPager::KeyListAction3(const char* name) { engine->EditKeyList(name, 3); }
void VornPager::SendRequest165(uint8_t value) { engine->SendGuildRequest(value); }
void VornPager::SendRequest193(const char* text) { engine->SendListCommand(text, 1); }
void VornPager::SendRequest193Off(const char* text) { engine->SendListCommand(text, 0); }
void VornPager::SendRequest218() { engine->RequestPagerSessionInfo(); }
// The leading :: is required; without it the name would find this member and the call would
// recurse without end.
const char* VornPager::GetHubInfoText() const { return ::GetHubInfoText(); }

void VornPager::GetHubLists(PagerHubLists* lists, const char* originKey) {
  (void)originKey;   // the hub link's entries carry no origin key: every entry is copied
  if (!lists) return;
  // Releases the previous contents first, so the same struct can be passed again and again; it
  // must therefore be initialized before its first use.
  ClearHubLists(lists);
  PagerEntry* sources[3] = {engine->friendsList, engine->worldsList, engine->gamesList};
  for (int k = 0; k < 3; ++k) {
    int n = 0;
    for (PagerEntry* e = sources[k]; e; e = e->next) ++n;
    if (n == 0) continue;
    lists->entries[k] = new PagerHubEntry[n];
    lists->entryCount[k] = n;
    int i = 0;
    for (PagerEntry* e = sources[k]; e; e = e->next, ++i) {
      PagerHubEntry& out = lists->entries[k][i];
      // The order here and in numbers below is the one documented at PagerHubEntry; readers index
      // by position, so both places must change together.
      const char* texts[8] = {e->name,  e->canonicalName, e->description, e->at,
                              e->world, e->status,        e->host,        e->play};
      for (int t = 0; t < 8; ++t) out.texts[t] = Copy(texts[t]);
      const int32_t numbers[6] = {e->id, e->worldId, e->players, e->watchers, e->waiters, e->guild};
      memcpy(out.numbers, numbers, sizeof numbers);
    }
  }
  Bag* sets[3] = {&engine->friendNames, &engine->coFriendNames, &engine->foeNames};
  for (int k = 0; k < 3; ++k) {
    int n = 0;
    for (BagItem* it = BagFirst(*sets[k]); it; it = BagNext(*sets[k], it)) ++n;
    if (n == 0) continue;
    lists->names[k] = static_cast<char**>(calloc(static_cast<size_t>(n), sizeof(char*)));
    // When the allocation fails, nameCount stays 0, so the list reads as empty and ClearHubLists
    // has nothing to walk. The count otherwise grows with each stored name.
    if (!lists->names[k]) continue;
    for (BagItem* it = BagFirst(*sets[k]); it; it = BagNext(*sets[k], it))
      lists->names[k][lists->nameCount[k]++] = Copy(static_cast<StrBagItem*>(it)->name);
  }
}

void VornPager::ListKeyNames(PagerKeyNames* list) {
  if (!list) return;
  ClearKeyNames(list);
  FILE* f = KeyFile::Open("rt");
  // The list was cleared above, so a key file that cannot be opened yields an empty list rather
  // than old names.
  if (!f) return;
  list->count = KeyFile::ListNames(f, &list->names);
  fclose(f);
}

int VornPager::GetKeyCryptLevel(const char* keyName) {
  FILE* f = KeyFile::Open("rt");
  char* text = nullptr;
  // The short-circuit keeps ReadKey from being called without an open file. The default level
  // below changes only if reading and parsing both succeed.
  bool read = f && KeyFile::ReadKey(f, keyName, &text);
  if (f) fclose(f);
  int level = kPwordMd5;
  KeyText key;
  if (read && text && key.ParseText(text, static_cast<int32_t>(strlen(text)))) level = key.cryptLevel;
  free(text);
  return level;
}

bool VornPager::RemoveKeyFromFile(const char* keyName, bool whole) {
  FILE* f = KeyFile::Open("r+t");
  if (!f) return false;
  // The result of the chosen KeyFile operation is passed on, so false can also come from a file
  // that did open.
  bool done = whole ? KeyFile::Remove(f, keyName) : KeyFile::EmptyBlock(f, keyName);
  fclose(f);
  return done;
}

// Compares the canonical forms, the same form SendPage uses to drop duplicates. Null is treated as
// an empty name, so two nulls are equal.
bool VornPager::SameKeyName(const char* a, const char* b) {
  StringEditor ka, kb;
  ka.AppendCanonicalKey(a ? a : "");
  kb.AppendCanonicalKey(b ? b : "");
  const char* ta = ka.Terminate();
  const char* tb = kb.Terminate();
  return strcmp(ta ? ta : "", tb ? tb : "") == 0;
}

void VornPager::ListLocalPrograms(PagerLocalProgramList* list) {
  if (!list) return;
  ClearLocalPrograms(list);
  ServerSocket& listener = engine->port->listener;
  // Done before the counting pass, so that counting and copying work on the same set of clients.
  listener.ReapClosed();
  int n = 0;
  for (uint16_t slot = 0; slot < listener.slotCount; ++slot) {
    ProxyPagerSClient* c = engine->port->GetClient(slot);
    // A slot may have no client, or one whose first text is still missing or empty; neither is
    // listed. The copying loop must apply the same test, since n sizes the array.
    if (c && c->location.texts[0] && *c->location.texts[0]) ++n;
  }
  if (n == 0) return;
  list->items = static_cast<PagerLocalProgram*>(calloc(static_cast<size_t>(n), sizeof(PagerLocalProgram)));
  if (!list->items) return;
  // The bound on list->count keeps the copy inside the n entries allocated.
  for (uint16_t slot = 0; slot < listener.slotCount && list->count < n; ++slot) {
    ProxyPagerSClient* c = engine->port->GetClient(slot);
    if (!c || !c->location.texts[0] || !*c->location.texts[0]) continue;
    PagerLocalProgram& out = list->items[list->count++];
    for (int t = 0; t < 6; ++t) out.texts[t] = Copy(c->location.texts[t]);
    // This is the port slot, not the position in the list: if only slots 1 and 3 qualify,
    // items[1].index is 3. NotifyLocalProgram and SendUIAction pass such an index on to the port.
    out.index = slot;
    out.number = c->location.number1;
  }
}

void VornPager::NotifyLocalProgram(uint16_t index) { engine->port->ShowSysDialogOn(index); }

void VornPager::SendUIAction(uint16_t index, uint32_t a, uint32_t b, const char* text) {
  engine->port->SendUIAction(index, a, b, text);
}

void VornPager::SendUIActionCode(uint16_t index) { SendUIAction(index, 0, 0, nullptr); }
